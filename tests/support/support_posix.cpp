// Running the built programs as processes on Linux and other Unix systems.
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

// The program's output goes to files rather than pipes, so one that writes a lot cannot block
// while the parent sits in waitpid. The files are read only after it has ended, and the scratch
// folder goes when `io` leaves scope, after the result is filled.
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_path,
              const std::string &stdout_path) {
    const TempDir io;
    const std::string out_path = stdout_path.empty() ? io.file("stdout") : stdout_path;
    const std::string err_path = io.file("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. 127 is what a shell gives for a command not found, and
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    // A program ended by signal 11 gives 139, as a shell would report it.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = stdout_path.empty() ? read_file(out_path) : "";
    r.err = read_file(err_path);
    return r;
}

FILE *scratch_stream() { return std::tmpfile(); }

std::string host_path(const std::string &path) { return path; }

RunResult run_host_shell(const std::string &command) { return run("/bin/sh", {"-c", command}); }

std::string text_of(const std::string &output) { return output; }

void set_environment(const char *name, const char *value) {
    if (*value == '\0') {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

}  // namespace testing_support
