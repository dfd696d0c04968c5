// Running the built programs as processes on Windows (and under wine): arguments passed as
// UTF-16 with the quoting that the C runtime undoes, messages read back with LF line ends.
#include "support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

// The first call only counts the UTF-16 units and the second fills them in. The length is passed,
// so no terminating null is counted, and an empty string gives an empty result.
std::wstring wide(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as the C runtime splits a command line: quotes around it, backslashes doubled
// before a quote.
std::wstring quoted(const std::wstring &arg) {
    // Backslashes are counted, not copied, until the next character shows whether they must be
    // doubled. The argument a\"b holds one before a quote, so 1 * 2 + 1 = 3 are written and then
    // the quote, while the one in a\b stays single.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The handle is made inheritable, without which the started program could not use it as a standard
// stream. The caller closes it.
HANDLE open_handle(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// wine, with many programs starting at once, now and then fails to start one: a few tries
// before the test sees status -1.
bool start_process(std::wstring &command, STARTUPINFOW &startup, PROCESS_INFORMATION &process) {
    // CreateProcessW may write into the command line, hence the buffer that can be changed, and
    // its TRUE lets the program inherit the standard handles. Five failures take about a second in
    // all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) !=
            0) {
            return true;
        }
        std::fprintf(stderr, "CreateProcessW failed with error %lu\n", GetLastError());
        Sleep(200);
    }
    return false;
}

}  // namespace

RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_path,
              const std::string &stdout_path) {
    const TempDir io;
    const std::string out_path = stdout_path.empty() ? io.file("stdout") : stdout_path;
    const std::string err_path = io.file("stderr");
    std::wstring command = quoted(wide(program));
    for (const std::string &a : args) {
        command += L" " + quoted(wide(a));
    }
    HANDLE in = open_handle(stdin_path.empty() ? "NUL" : stdin_path, false);
    HANDLE out = open_handle(out_path, true);
    HANDLE err = open_handle(err_path, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    RunResult r;
    // If no try succeeds, the wait is skipped and the status keeps its -1; the files are still
    // closed and read below.
    if (start_process(command, startup, process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    r.out = stdout_path.empty() ? read_file(out_path) : "";
    // Only the messages get LF line ends. `out` keeps the program's exact bytes, as binary output
    // needs, so a test comparing text passes it through text_of itself.
    r.err = text_of(read_file(err_path));
    return r;
}

FILE *scratch_stream() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which is
    // then opened again by that name.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"bst", 0, name) == 0) {
        return nullptr;
    }
    // In the mode, D deletes the file when it is closed, T marks it as short-lived and b keeps
    // line ends untouched.
    return _wfopen(name, L"w+bTD");
}

void set_environment(const char *name, const char *value) { _putenv_s(name, value); }

std::string text_of(const std::string &output) {
    std::string text;
    for (size_t i = 0; i < output.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\r\n" becomes "a\r\n", and a CR alone or
        // at the very end stays.
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) {
            text += output[i];
        }
    }
    return text;
}

std::string host_path(const std::string &path) {
    // wine's own kernel32 export; absent on Windows itself, where the path is all there is
    using UnixName = char *(__cdecl *)(const wchar_t *);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (found == nullptr) {
        return path;
    }
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found));
    char *name = unix_name(wide(path).c_str());
    if (name == nullptr) {
        return path;
    }
    std::string result(name);
    // wine allocates the name on the process heap, so it is copied first and then given back with
    // HeapFree, not free.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

RunResult run_host_shell(const std::string &command) {
    const TempDir io;
    // The script sends the command's output to files, then writes its exit status under a
    // temporary name and renames it. The rename comes last, so once "status" exists it is complete
    // and the output files are too.
    write_file(io.file("command"), "(" + command + ") >'" + host_path(io.file("out")) + "' 2>'" +
                                       host_path(io.file("err")) + "'\necho $? >'" + host_path(io.file("status.new")) +
                                       "'\nmv '" + host_path(io.file("status.new")) + "' '" +
                                       host_path(io.file("status")) + "'\n");
    RunResult r;
    // Where the shell cannot be waited for, a zero here says no more than that it started; the
    // command's own status comes from the file.
    if (run("/bin/sh", {host_path(io.file("command"))}).status != 0) {
        return r;
    }
    for (int waited = 0; !file_exists(io.file("status")) && waited < 120000; waited += 20) {
        Sleep(20);
    }
    // When the time runs out there is no status file, and the result keeps status -1 and empty
    // texts.
    if (file_exists(io.file("status"))) {
        r.status = std::atoi(read_file(io.file("status")).c_str());
        r.out = read_file(io.file("out"));
        r.err = read_file(io.file("err"));
    }
    return r;
}

}  // namespace testing_support
