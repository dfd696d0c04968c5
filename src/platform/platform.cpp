/*
 * Gives the rest of the program one set of file calls over two systems: a Windows half that turns
 * UTF-8 paths into UTF-16 for the wide calls, and a POSIX half that passes bytes straight through.
 * The shared code at the end rests on whichever half is built: open_seekable turns a folder away,
 * hands back a regular file as it is, and sends anything else through copy_to_tmpfile into a
 * nameless temporary. Positional reads and writes go to the descriptor below the stream, so what
 * the stream still buffers must be flushed before them. Standard error can be diverted and later
 * restored through the descriptor kept in between.
 */
#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#include <cwchar>
#include <string>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#endif

namespace bsb_platform {

namespace {

#ifdef _WIN32

// UTF-8 to UTF-16 for the system's wide calls; empty when the text is not UTF-8.
wchar_t *widen(const char *text) {
    // A length of -1 makes the count include the ending null, so "ab" gives n = 3 and the result
    // needs no terminator added. The strict flag makes malformed UTF-8 fail with 0 instead of
    // being replaced, which would name another file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) {
        return nullptr;
    }
    // The caller frees the result. Null is passed to free without harm, which is why callers free
    // without checking.
    auto *wide = static_cast<wchar_t *>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (wide != nullptr) {
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n);
    }
    return wide;
}

// The way back from widen, also ending in a null and freed by whoever takes it. When the
// conversion fails, n is 0 and one byte is still allocated, so the result is an empty string
// rather than null.
char *narrow(const wchar_t *wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(n > 0 ? n : 1)));
    if (text != nullptr) {
        text[0] = '\0';
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, n, nullptr, nullptr);
    }
    return text;
}

// A directory cannot be opened as a stream on Windows: tell it before opening.
bool names_directory(const char *path) {
    wchar_t *wide = widen(path);
    if (wide == nullptr) {
        // A path that is not UTF-8 counts as no folder here; open_file then refuses it with
        // EINVAL.
        return false;
    }
    struct _stat64 st {};
    const bool directory = _wstat64(wide, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
    std::free(wide);
    return directory;
}

// Leaves is_directory false because names_directory has already turned folders away before the
// stream was opened.
bool is_regular(FILE *fp, bool &is_directory) {
    struct _stat64 st {};
    is_directory = false;
    return _fstat64(_fileno(fp), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

#else

// POSIX can open a folder for reading, so is_regular finds it with fstat on the open stream, which
// spares a second look at the path.
bool names_directory(const char * /*path*/) { return false; }  // told after opening

bool is_regular(FILE *fp, bool &is_directory) {
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0) {
        is_directory = false;
        return false;
    }
    is_directory = S_ISDIR(st.st_mode);
    return S_ISREG(st.st_mode);
}

#endif

}  // namespace

#ifdef _WIN32

// The argv that main receives is in the ANSI code page, so the arguments are taken again from the
// wide command line. On failure argc and argv stay as they were; they are set together only at the
// end.
void utf8_arguments(int &argc, char **&argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    // Kept for the life of the process, as the system's own argv is.
    auto **utf8 = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (utf8 == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        utf8[i] = narrow(wide[i]);
    }
    LocalFree(wide);
    argc = count;
    argv = utf8;
}

FILE *open_file(const char *path, const char *mode) {
    wchar_t *wide_path = widen(path);
    wchar_t *wide_mode = widen(mode);
    FILE *fp = nullptr;
    if (wide_path == nullptr || wide_mode == nullptr) {
        // widen leaves errno alone when it refuses a text, so it is set here for callers that
        // report it.
        errno = EINVAL;
    } else {
        fp = _wfopen(wide_path, wide_mode);
    }
    std::free(wide_path);
    std::free(wide_mode);
    return fp;
}

void binary_stream(FILE *fp) { _setmode(_fileno(fp), _O_BINARY); }

// GetTempFileNameW with 0 as its number picks an unused name and creates the file, and the open
// below then truncates that file. GetTempPathW gives 0 on failure and the size it needs when the
// buffer is too small, hence both tests of length.
FILE *temporary_file() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"bsb", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    // T: kept in memory where it can be, D: deleted when closed
    return _wfopen(name, L"w+bTD");
}

size_t read_at(FILE *fp, int64_t offset, void *data, size_t size) {
    // The handle still belongs to the stream's descriptor and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    auto *bytes = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        // The position is split in two 32-bit halves: 0x180000000 gives Offset 0x80000000 and
        // OffsetHigh 1.
        const auto position = static_cast<uint64_t>(offset) + got;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // A DWORD cannot hold every size_t, so one call asks for 1 GiB at most: 2.5 GiB are read
        // as 1, 1 and 0.5.
        const DWORD want = size - got > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size - got);
        DWORD n = 0;
        if (ReadFile(handle, bytes + got, want, &n, &at) == 0 || n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// The counterpart of read_at, with the same split position and 1 GiB limit. A result below size
// means that a write failed, and the bytes before it are already in the file.
size_t write_at(FILE *fp, int64_t offset, const void *data, size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const auto position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = size - done > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size - done);
        DWORD n = 0;
        if (WriteFile(handle, bytes + done, want, &n, &at) == 0 || n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

int64_t file_size(FILE *fp) {
    struct _stat64 st {};
    return _fstat64(_fileno(fp), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int seek(FILE *fp, int64_t offset, int whence) { return _fseeki64(fp, offset, whence); }

int64_t tell(FILE *fp) { return _ftelli64(fp); }

bool same_file(const char *a, const char *b) {
    wchar_t *wide_a = widen(a);
    wchar_t *wide_b = widen(b);
    bool same = false;
    if (wide_a != nullptr && wide_b != nullptr) {
        // No access rights are asked for, as only the file's identity is read, and full sharing
        // lets this work while another handle has the file open. FILE_FLAG_BACKUP_SEMANTICS is
        // what lets CreateFileW open a folder.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE ha = CreateFileW(wide_a, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        HANDLE hb = CreateFileW(wide_b, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION ia{};
        BY_HANDLE_FILE_INFORMATION ib{};
        // Volume serial and file index together identify a file, so two spellings or hard links of
        // one file compare equal. Both handles stay open until the comparison is done, since an
        // index may be reused once its file is gone.
        same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(ha, &ia) != 0 &&
               GetFileInformationByHandle(hb, &ib) != 0 && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
        if (ha != INVALID_HANDLE_VALUE) {
            CloseHandle(ha);
        }
        if (hb != INVALID_HANDLE_VALUE) {
            CloseHandle(hb);
        }
    }
    std::free(wide_a);
    std::free(wide_b);
    return same;
}

PathKind path_kind(const char *path) {
    wchar_t *wide = widen(path);
    PathKind kind = PathKind::kMissing;
    const DWORD attributes = wide != nullptr ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        kind = PathKind::kOther;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = PathKind::kEmptyDirectory;
            std::wstring pattern = std::wstring(wide) + L"\\*";
            WIN32_FIND_DATAW found{};
            HANDLE h = FindFirstFileW(pattern.c_str(), &found);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    // "." and ".." are listed in an empty folder too; the first other name settles
                    // the answer and ends the loop.
                    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
                        kind = PathKind::kDirectory;
                    }
                } while (kind == PathKind::kEmptyDirectory && FindNextFileW(h, &found) != 0);
                FindClose(h);
            }
        }
    }
    std::free(wide);
    return kind;
}

bool make_directory(const char *path) {
    wchar_t *wide = widen(path);
    const bool made =
        wide != nullptr && (CreateDirectoryW(wide, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS);
    std::free(wide);
    if (!made) {
        // Win32 calls set no errno, so one value stands for whatever the cause was.
        errno = EACCES;
    }
    return made;
}

// The flag gives the move what rename does on POSIX: an existing file at the target is replaced.
// Without it the move would fail there.
bool replace_file(const char *from, const char *to) {
    wchar_t *wide_from = widen(from);
    wchar_t *wide_to = widen(to);
    const bool moved =
        wide_from != nullptr && wide_to != nullptr && MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0;
    std::free(wide_from);
    std::free(wide_to);
    if (!moved) {
        errno = EACCES;
    }
    return moved;
}

bool remove_file(const char *path) {
    wchar_t *wide = widen(path);
    const bool removed = wide != nullptr && _wremove(wide) == 0;
    std::free(wide);
    return removed;
}

bool is_terminal(FILE *fp) { return _isatty(_fileno(fp)) != 0; }

#else

PathKind path_kind(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return PathKind::kMissing;
    }
    if (!S_ISDIR(st.st_mode)) {
        return PathKind::kOther;
    }
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        return PathKind::kDirectory;  // cannot be looked into: not to be written over
    }
    PathKind kind = PathKind::kEmptyDirectory;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            kind = PathKind::kDirectory;
            break;
        }
    }
    closedir(dir);
    return kind;
}

// A folder that is there already counts as made, so callers can create a path's folders one by one
// without testing each.
bool make_directory(const char *path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool replace_file(const char *from, const char *to) { return std::rename(from, to) == 0; }

bool remove_file(const char *path) { return std::remove(path) == 0; }

bool is_terminal(FILE *fp) { return isatty(fileno(fp)) != 0; }

void utf8_arguments(int & /*argc*/, char **& /*argv*/) {}  // arguments are bytes already

FILE *open_file(const char *path, const char *mode) { return std::fopen(path, mode); }

void binary_stream(FILE * /*fp*/) {}  // no line ends are translated

namespace {

// The folder TMPDIR names, else /tmp (std::tmpfile heeds no TMPDIR).
std::string temporary_folder() {
    const char *given = std::getenv("TMPDIR");
    return given != nullptr && *given != '\0' ? given : "/tmp";
}

// A file without a name in `folder`: O_TMPFILE where the file system has it, else one made
// and unlinked at once. Either way nothing is left behind, whatever ends the program.
int anonymous_file(const std::string &folder) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these three errors lead to the named file below: the file system or the kernel does not
    // know O_TMPFILE. Others, such as a missing folder or no permission, would stop mkostemp as
    // well and are returned as they are.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
#endif
    std::string name = folder + "/.bsb-XXXXXX";
    // mkostemp writes the chosen letters over the X's, so it needs the string's own buffer, and
    // unlink then uses the finished name.
    const int made = mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0) {
        unlink(name.c_str());
    }
    return made;
}

}  // namespace

FILE *temporary_file() {
    const int fd = anonymous_file(temporary_folder());
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w+b");
    if (fp == nullptr) {
        // The stream did not take the descriptor over, so it is closed here; close may change
        // errno, and the caller needs fdopen's reason.
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return fp;
}

size_t read_at(FILE *fp, int64_t offset, void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n =
            pread(fileno(fp), bytes + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        // A signal that arrives before any byte was moved is no error, so the same range is asked
        // for again. A short count goes round the loop too; only the end of the file or a real
        // error stops it.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

// Loops as read_at does, since pwrite may take fewer bytes than offered. It leaves the
// descriptor's own position where it was.
size_t write_at(FILE *fp, int64_t offset, const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pwrite(fileno(fp), bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t file_size(FILE *fp) {
    struct stat st {};
    return fstat(fileno(fp), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int seek(FILE *fp, int64_t offset, int whence) { return fseeko(fp, static_cast<off_t>(offset), whence); }

int64_t tell(FILE *fp) { return static_cast<int64_t>(ftello(fp)); }

// Device and inode together identify a file. stat follows links, so a link and its target are the
// same file; a path that cannot be examined equals nothing, not even itself.
bool same_file(const char *a, const char *b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif

// Reads src from where it stands and leaves it open for the caller to close; the caller also owns
// the returned stream.
FILE *copy_to_tmpfile(FILE *src, int shift) {
    FILE *tmp = temporary_file();
    if (tmp == nullptr) {
        return nullptr;
    }
    unsigned char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, src)) > 0) {
        if (shift != 0) {
            for (size_t i = 0; i < n; ++i) {
                // The cast wraps the difference: byte 5 with a shift of 10 gives -5, stored as
                // 251.
                block[i] = static_cast<unsigned char>(block[i] - shift);
            }
        }
        if (std::fwrite(block, 1, n, tmp) != n) {
            std::fclose(tmp);
            return nullptr;
        }
    }
    // Flushing here brings out a late write failure, such as a full disk, while it can still be
    // reported, and puts all bytes in the file where read_at, which bypasses the stream's buffer,
    // can see them.
    if (std::fflush(tmp) != 0 || std::fseek(tmp, 0, SEEK_SET) != 0) {
        std::fclose(tmp);
        return nullptr;
    }
    return tmp;
}

FILE *open_seekable(const char *path, int shift, const char **failed) {
    *failed = path;
    if (names_directory(path)) {
        errno = EISDIR;
        return nullptr;
    }
    FILE *fp = open_file(path, "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    bool is_directory = false;
    // Only a regular file without a shift is used in place. A pipe cannot be sought, and shifted
    // bytes must be stored somewhere, so both go on to the copy.
    if (is_regular(fp, is_directory) && shift == 0) {
        return fp;
    }
    if (is_directory) {
        std::fclose(fp);
        errno = EISDIR;
        return nullptr;
    }
    FILE *copy = copy_to_tmpfile(fp, shift);
    // Closing the source may overwrite errno, which has to tell why the copy failed.
    const int saved = errno;
    std::fclose(fp);
    if (copy == nullptr) {
        *failed = "tmpfile()";
        errno = saved;
    }
    return copy;
}

// Works on the descriptor, so text that libraries write to standard error is diverted too, for the
// whole process. Returns a duplicate of the old descriptor for restore_standard_error, or -1 when
// nothing was diverted.
int divert_standard_error(FILE *to) {
    // Text buffered before the switch must still reach the old destination.
    std::fflush(stderr);
#ifdef _WIN32
    const int saved = _dup(_fileno(stderr));
    if (saved >= 0 && _dup2(_fileno(to), _fileno(stderr)) < 0) {
        _close(saved);
        return -1;
    }
#else
    const int saved = dup(fileno(stderr));
    if (saved >= 0 && dup2(fileno(to), fileno(stderr)) < 0) {
        close(saved);
        return -1;
    }
#endif
    return saved;
}

// Takes the value from divert_standard_error and closes it, so each value serves once; -1 does
// nothing, and callers need not test for it.
void restore_standard_error(int saved) {
    if (saved < 0) {
        return;
    }
    // What was written while diverted goes to the diverted file before the descriptor changes
    // back.
    std::fflush(stderr);
#ifdef _WIN32
    _dup2(saved, _fileno(stderr));
    _close(saved);
#else
    dup2(saved, fileno(stderr));
    close(saved);
#endif
}

}  // namespace bsb_platform
