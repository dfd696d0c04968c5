// What both programs do around the conversion: opening inputs and outputs or the standard
// streams, checked writes, reporting a failed call, and keeping an output off an input.
#pragma once

#include "bsb.h"
#include "common/aside.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure that ends the conversion: its message, whole lines, written once where the
// program (or the Python module) stops. `system` marks a file or stream that could not be
// used, with the system's reason.
struct Failure {
    std::string message;
    bool system = false;
};

[[noreturn]] void fail(std::string message);

// "path: reason" for the failed call's errno.
[[noreturn]] void fail_errno(const std::string &path);

// Makes `buffer` hold `count` elements, or fails with "Cannot allocate N bytes for WHAT":
// a picture or chart too large for memory is named, not reported as anything else.
template <class T>
void allocate(std::vector<T> &buffer, size_t count, const char *what) {
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc &) {
        fail("Cannot allocate " + std::to_string(static_cast<unsigned long long>(count) * sizeof(T)) + " bytes for " +
             what + "\n");
    } catch (const std::length_error &) {
        fail("Cannot allocate " + std::to_string(static_cast<unsigned long long>(count) * sizeof(T)) + " bytes for " +
             what + "\n");
    }
}

// The same for what a file holds or is given: "FILE: cannot allocate N bytes for WHAT".
template <class T>
void allocate(std::vector<T> &buffer, size_t count, const std::string &file, const char *what) {
    try {
        allocate(buffer, count, what);
    } catch (const Failure &) {
        fail(file + ": cannot allocate " + std::to_string(static_cast<unsigned long long>(count) * sizeof(T)) +
             " bytes for " + what + "\n");
    }
}

// Thrown where the writer learns of a stop that it must finish itself (Windows, an MBTiles
// file): unwinding removes the temporaries, then run_program ends the program as the stop does.
struct Stopped {};

// Runs a program's job and gives its exit status: a Failure is written to standard error
// and gives 1, and so does memory that ran out ("SUBJECT: out of memory", the file the job
// works on; "Out of memory" without one).
int run_program(const std::function<int()> &job, const std::string &subject = {});

// The version of the build, as --version prints it.
const char *program_version();

// On Windows the command line as UTF-8, in place of the system code page's. First thing in
// every main.
void utf8_command_line(int &argc, char **&argv);

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// "-" names standard input or output, as in the netpbm tools.
bool is_standard_stream(const char *path);

// "path: reason" for the failed call's errno, on standard error.
void report_errno(const char *path);

// An input as a stream that can be sought and read twice: the file, or a copy of standard
// input, a pipe or a device in an anonymous temporary file. A directory is refused with a
// Failure.
File open_input(const char *path);

// Opens the chart named on the command line through the library (a ".NO1" name decoded, a
// pipe spooled), or standard input spooled for "-". False after the library's report.
bool open_chart(const char *path, BSBImage &image);

// Where a program writes its result. Every write is checked: the first that fails is a
// Failure "path: reason" ("standard output" for "-"). A regular file (or a new path) is
// written aside, under a temporary name beside it, and renamed over it by finish_output: a
// failure, or a stop (SIGINT, SIGTERM, SIGHUP, Ctrl-C), removes the temporary and leaves an
// existing file as it was. Devices, pipes and standard output are written directly.
struct Output {
    FILE *fp = nullptr;
    std::string label;
    int shift = 0;      // added to every byte written (a ".NO1" chart)
    AsideOutput aside;  // the temporary that a named file is written to
    File file;          // a named output's stream, closed before the temporary is removed
};

enum class OutputWay { kAside, kDirect };

// Creates the output (aside, or directly: a device, a pipe, or kDirect for a file inside a
// temporary folder), or takes standard output for "-". Failures name `label` (the path when
// it is empty).
Output open_output(const char *path, OutputWay way = OutputWay::kAside, const std::string &label = "");

void write_output(Output &out, const void *data, size_t len);

// Closes a named output and renames it into place, or flushes standard output, checked.
void finish_output(Output &out);

[[noreturn]] void output_failed(const Output &out);

// Whether two paths name the same file (device and inode). "-" names no file.
bool same_file(const char *a, const char *b);

// The text in upper case (ASCII letters): palette tags, formats and names taken in any case.
std::string upper_case(std::string text);

// The --threads option's value, or a report and false.
bool thread_option(const char *program, const char *value, int &threads);
