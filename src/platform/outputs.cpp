#include "platform/outputs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/syscall.h>

#include <climits>
#include <csignal>
#endif

namespace bsb_platform {

namespace {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

constexpr int kPlaces = 16;        // temporaries written at once: one an output, and a few in Python
constexpr size_t kPathMax = 4096;  // the longest path kept for a stop, with its end

// A temporary that a stop removes. `armed` is what the handler reads: the path is written in
// full before it is set, and it is cleared before the place is given to another.
struct Watched {
    std::atomic<int> armed{0};
    bool taken = false;  // under the registry's lock
    bool folder = false;
#ifndef _WIN32
    pthread_t writer{};  // the thread that writes a folder, on which a stop is handled
#endif
    PathChar path[kPathMax] = {};
};

#ifndef _WIN32
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGABRT};
constexpr int kSignalCount = static_cast<int>(sizeof kStopSignals / sizeof kStopSignals[0]);
#endif

// The temporaries being written and the handlers that remove them. The one mutable global of
// the project: a signal handler can reach nothing else. The handlers are installed while a
// temporary is watched (a signal whose action was not the default, as under nohup or in
// Python, is left as it was) and taken away when none is.
struct Registry {
    std::mutex lock;  // watch and forget; never taken by a handler
    int watching = 0;
    Watched places[kPlaces];
#ifdef _WIN32
    SRWLOCK writing = SRWLOCK_INIT;  // shared by writes in progress, the stop's alone
    std::atomic<bool> stop{false};
#else
    struct sigaction previous[kSignalCount] = {};
    bool installed[kSignalCount] = {};
#endif
};

static_assert(std::atomic<int>::is_always_lock_free, "a handler reads the places without a lock");

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): what the stop handler reads
Registry registry;

// A name beside `target`: its folder, then "." NAME "." and six letters or digits.
std::string aside_name(const std::string &target, unsigned attempt) {
    size_t base = target.find_last_of('/');
#ifdef _WIN32
    const size_t back = target.find_last_of("\\:");
    if (back != std::string::npos && (base == std::string::npos || back > base)) {
        base = back;
    }
    uint64_t seed = GetCurrentProcessId();
#else
    uint64_t seed = static_cast<uint64_t>(getpid());
#endif
    base = base == std::string::npos ? 0 : base + 1;
    seed = seed * 0x9E3779B97F4A7C15ULL ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (uint64_t{attempt} << 40U) ^ reinterpret_cast<uintptr_t>(&attempt);
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string name = target.substr(0, base) + "." + target.substr(base) + ".";
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 31U;  // splitmix's finish, so that close seeds give far names
        seed *= 0xBF58476D1CE4E5B9ULL;
        seed ^= seed >> 29U;
        name += kLetters[seed % (sizeof kLetters - 1)];
    }
    return name;
}

void forget_temporary(int place);

}  // namespace

#ifdef _WIN32

namespace {

wchar_t *to_wide(const std::string &text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (n <= 0) {
        return nullptr;
    }
    auto *wide = static_cast<wchar_t *>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (wide != nullptr) {
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide, n);
    }
    return wide;
}

struct Wide {
    wchar_t *text;
    explicit Wide(const std::string &utf8) : text(to_wide(utf8)) {}
    ~Wide() { std::free(text); }
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
};

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        default:
            return EIO;
    }
}

bool remove_tree(const std::wstring &folder) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
                continue;
            }
            const std::wstring inside = folder + L"\\" + found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(inside);
            } else {
                DeleteFileW(inside.c_str());
            }
        } while (FindNextFileW(h, &found) != 0);
        FindClose(h);
    }
    return RemoveDirectoryW(folder.c_str()) != 0;
}

// Ctrl-C, Ctrl-Break, a closed console: on a thread of the system's, while the program runs
// on. Once no write is in progress, every temporary that can be removed is; the program then
// ends as the console's stop ends it. A file that SQLite holds open cannot be removed from
// here: the writer is told, unwinds (which removes it) and ends the program.
BOOL WINAPI on_console_stop(DWORD /*event*/) {
    AcquireSRWLockExclusive(&registry.writing);
    bool all_removed = true;
    for (Watched &w : registry.places) {
        if (w.armed.load() != 0) {
            const bool removed = w.folder ? remove_tree(w.path) : DeleteFileW(w.path) != 0;
            all_removed = all_removed && removed;
        }
    }
    if (all_removed) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    registry.stop.store(true);
    ReleaseSRWLockExclusive(&registry.writing);
    Sleep(INFINITE);
    return TRUE;
}

void install_handlers() { SetConsoleCtrlHandler(on_console_stop, TRUE); }
void remove_handlers() { SetConsoleCtrlHandler(on_console_stop, FALSE); }

bool keep_path(Watched &w, const std::string &path) {
    const Wide wide(path);
    if (wide.text == nullptr || std::wcslen(wide.text) >= kPathMax) {
        return false;
    }
    std::wcscpy(w.path, wide.text);
    return true;
}

bool is_disk_file(const std::string &path, bool &exists) {
    exists = false;
    const Wide wide(path);
    if (wide.text == nullptr) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.text, 0, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    exists = disk;
    return disk;
}

}  // namespace

bool writes_aside(const char *path) {
    bool exists = false;
    return *path != '\0' && is_disk_file(path, exists);
}

std::string aside_target(const char *path) {
    std::string target = path;
    while (target.size() > 1 && (target.back() == '/' || target.back() == '\\')) {
        target.pop_back();
    }
    return target;
}

namespace {

// Creates the temporary: a file, or a folder. False with errno set.
bool create_temporary(const std::string &name, bool folder, FILE **fp) {
    const Wide wide(name);
    if (wide.text == nullptr) {
        errno = ENOENT;
        return false;
    }
    if (folder) {
        if (CreateDirectoryW(wide.text, nullptr) == 0) {
            errno = errno_of(GetLastError());
            return false;
        }
        return true;
    }
    // Shared for deletion, so that the console's stop can remove it while it is open.
    HANDLE h = CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    *fp = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (*fp == nullptr) {
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
        DeleteFileW(wide.text);
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool refuses_writing(const std::string &target) {
    const Wide wide(target);
    const DWORD attributes = wide.text != nullptr ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void take_mode(const std::string & /*target*/, const std::string & /*temporary*/, bool /*folder*/, FILE * /*fp*/) {}

struct CreationGuard {  // the console's stop waits while a temporary is made and watched
    CreationGuard() { AcquireSRWLockShared(&registry.writing); }
    ~CreationGuard() { ReleaseSRWLockShared(&registry.writing); }
    CreationGuard(const CreationGuard &) = delete;
    CreationGuard &operator=(const CreationGuard &) = delete;
};

}  // namespace

bool commit_aside(const std::string &temporary, const std::string &target, bool folder, int place) {
    const Wide from(temporary);
    const Wide to(target);
    bool moved = from.text != nullptr && to.text != nullptr;
    if (moved && folder) {
        const DWORD attributes = GetFileAttributesW(to.text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(to.text);  // empty, or the move below fails
        }
    }
    moved = moved && MoveFileExW(from.text, to.text, folder ? 0 : MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        errno = errno_of(GetLastError());
        return false;
    }
    forget_temporary(place);
    return true;
}

void remove_aside(const std::string &temporary, bool folder, int place) {
    const Wide wide(temporary);
    if (wide.text != nullptr) {
        if (folder) {
            remove_tree(wide.text);
        } else {
            DeleteFileW(wide.text);
        }
    }
    forget_temporary(place);
}

WriteInProgress::WriteInProgress() { AcquireSRWLockShared(&registry.writing); }
WriteInProgress::~WriteInProgress() { ReleaseSRWLockShared(&registry.writing); }

bool stop_requested() { return registry.stop.load(std::memory_order_relaxed); }

void end_as_stopped() { ExitProcess(STATUS_CONTROL_C_EXIT); }

#else

namespace {

// Removes the folder `name` in `parent` with everything in it. In a signal handler too:
// through system calls alone (Linux's getdents64 in place of readdir, which allocates), since
// the stop may come in the middle of a malloc. The tiles' folders are three deep.
bool remove_tree_at(int parent, const char *name, int depth) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        bool removed_any = true;
        while (removed_any) {  // entries removed while listing may hide others: list again
            removed_any = false;
            lseek(fd, 0, SEEK_SET);
            alignas(8) char buffer[2048];
            long n = 0;
            while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < n;) {
                    const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                    at += entry->d_reclen;
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                        continue;
                    }
                    if (unlinkat(fd, entry->d_name, 0) == 0) {
                        removed_any = true;
                    } else if ((errno == EISDIR || errno == EPERM) && depth < 8) {
                        removed_any = remove_tree_at(fd, entry->d_name, depth + 1) || removed_any;
                    }
                }
            }
        }
        close(fd);
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// SIGINT and the rest: removes every watched temporary, then ends the program as the signal
// does by default. Only unlink, rmdir and the calls of remove_tree_at, on paths kept in
// advance. A stop that comes to another thread than a folder's writer is sent on to the
// writer, so that no tile is added to the folder after it has been removed.
extern "C" void on_stop(int signal_number) {
    const int saved = errno;
    for (const Watched &w : registry.places) {
        if (w.armed.load() != 0 && w.folder && pthread_equal(w.writer, pthread_self()) == 0) {
            pthread_kill(w.writer, signal_number);
            errno = saved;
            return;
        }
    }
    for (const Watched &w : registry.places) {
        if (w.armed.load() != 0) {
            if (w.folder) {
                remove_tree_at(AT_FDCWD, w.path, 0);
            } else {
                unlink(w.path);
            }
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // blocked until the handler returns, then ends the program
    errno = saved;
}

void install_handlers() {
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    for (const int s : kStopSignals) {
        sigaddset(&stop.sa_mask, s);  // one stop at a time
    }
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction &previous = registry.previous[i];
        registry.installed[i] = sigaction(kStopSignals[i], nullptr, &previous) == 0 &&
                                (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL &&
                                sigaction(kStopSignals[i], &stop, nullptr) == 0;
    }
}

void remove_handlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (registry.installed[i]) {
            sigaction(kStopSignals[i], &registry.previous[i], nullptr);
            registry.installed[i] = false;
        }
    }
}

bool keep_path(Watched &w, const std::string &path) {
    if (path.size() >= kPathMax) {
        return false;
    }
    std::memcpy(w.path, path.c_str(), path.size() + 1);
    w.writer = pthread_self();
    return true;
}

// Creates the temporary: a file, or a folder. False with errno set.
bool create_temporary(const std::string &name, bool folder, FILE **fp) {
    if (folder) {
        return mkdir(name.c_str(), 0777) == 0;  // the umask applies, as to any new folder
    }
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    *fp = fdopen(fd, "wb");
    if (*fp == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(name.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool refuses_writing(const std::string &target) {
    struct stat st {};
    return stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0;
}

// A replaced file or folder keeps its mode, and its owner and group where the user may give
// them (root; a group of the user's); a new one has what the umask left.
void take_mode(const std::string &target, const std::string &temporary, bool folder, FILE *fp) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        if (folder) {
            [[maybe_unused]] const int owned = chown(temporary.c_str(), st.st_uid, st.st_gid);
            chmod(temporary.c_str(), st.st_mode & 07777);
        } else {
            [[maybe_unused]] const int owned = fchown(fileno(fp), st.st_uid, st.st_gid);
            fchmod(fileno(fp), st.st_mode & 07777);
        }
    }
}

// Signals wait while a temporary is made and watched, so that none is made and not removed.
struct CreationGuard {
    sigset_t previous{};
    CreationGuard() {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int s : kStopSignals) {
            sigaddset(&stops, s);
        }
        pthread_sigmask(SIG_BLOCK, &stops, &previous);
    }
    ~CreationGuard() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    CreationGuard(const CreationGuard &) = delete;
    CreationGuard &operator=(const CreationGuard &) = delete;
};

}  // namespace

bool writes_aside(const char *path) {
    // The system's own names (/dev/stdout, /proc/self/fd/1) stand for what is open already.
    if (*path == '\0' || std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0) {
        return false;
    }
    struct stat st {};
    if (stat(path, &st) == 0) {
        return S_ISREG(st.st_mode);
    }
    return errno == ENOENT;
}

std::string aside_target(const char *path) {
    std::string target = path;
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    // A link's file is replaced, not the link; a folder named "." or ".." is named by its path.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
        char real[PATH_MAX];
        if (realpath(target.c_str(), real) != nullptr) {
            target = real;
        }
    }
    return target;
}

bool commit_aside(const std::string &temporary, const std::string &target, bool /*folder*/, int place) {
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return false;
    }
    forget_temporary(place);
    return true;
}

void remove_aside(const std::string &temporary, bool folder, int place) {
    if (folder) {
        remove_tree_at(AT_FDCWD, temporary.c_str(), 0);
    } else {
        unlink(temporary.c_str());
    }
    forget_temporary(place);
}

WriteInProgress::WriteInProgress() = default;
WriteInProgress::~WriteInProgress() = default;

bool stop_requested() { return false; }

void end_as_stopped() {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    std::_Exit(130);
}

#endif

namespace {

void forget_temporary(int place) {
    if (place < 0) {
        return;
    }
    const std::lock_guard hold(registry.lock);
    Watched &w = registry.places[place];
    w.armed.store(0);
    w.taken = false;
    if (--registry.watching == 0) {
        remove_handlers();
    }
}

// Puts a temporary on the stop's list: its place, or -1.
int watch_temporary(const std::string &path, bool folder) {
    const std::lock_guard hold(registry.lock);
    for (int i = 0; i < kPlaces; ++i) {
        Watched &w = registry.places[i];
        if (!w.taken) {
            if (!keep_path(w, path)) {
                return -1;
            }
            w.taken = true;
            w.folder = folder;
            if (registry.watching++ == 0) {
                install_handlers();
            }
            w.armed.store(1);
            return i;
        }
    }
    return -1;
}

// Makes and watches a temporary beside `target`: another name while one is taken.
bool create_aside(const std::string &target, bool folder, std::string &temporary, int &place, FILE **fp) {
    if (refuses_writing(target)) {
        errno = EACCES;
        return false;
    }
    const CreationGuard guard;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = aside_name(target, attempt);
        if (create_temporary(name, folder, fp)) {
            take_mode(target, name, folder, fp != nullptr ? *fp : nullptr);
            temporary = name;
            place = watch_temporary(name, folder);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

FILE *create_aside_file(const std::string &target, std::string &temporary, int &place) {
    FILE *fp = nullptr;
    return create_aside(target, false, temporary, place, &fp) ? fp : nullptr;
}

bool make_aside_folder(const std::string &target, std::string &temporary, int &place) {
    return create_aside(target, true, temporary, place, nullptr);
}

}  // namespace bsb_platform
