// What both programs do around the conversion: opening inputs and outputs or the standard
// streams, checked writes, reporting a failed call, and keeping an output off an input.
#pragma once

#include "bsb.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// "-" names standard input or output, as in the netpbm tools.
bool is_standard_stream(const char *path);

// "path: reason" for the failed call's errno.
void report_errno(const char *path);

// An input as a stream that can be sought and read twice: the file, or a copy of standard
// input, a pipe or a device in an anonymous temporary file. A directory is refused. Null
// after a report.
File open_input(const char *path);

// Opens the chart named on the command line through the library (a ".NO1" name decoded, a
// pipe spooled), or standard input spooled for "-". False after the library's report.
bool open_chart(const char *path, BSBImage &image);

// Where a program writes its result. Every write is checked: the first that fails reports
// "path: reason" ("standard output" for "-") and ends the program with status 1, leaving
// what was written so far.
struct Output {
    FILE *fp = nullptr;
    std::string label;
    bool owned = false;  // a named file, closed by finish_output
    int shift = 0;       // added to every byte written (a ".NO1" chart)
};

// Creates or empties the output, or takes standard output for "-"; exits after a report.
Output open_output(const char *path);

void write_output(Output &out, const void *data, size_t len);

// Closes a named output or flushes standard output, checked.
void finish_output(Output &out);

[[noreturn]] void output_failed(const Output &out);

// Whether two paths name the same file (device and inode). "-" names no file.
bool same_file(const char *a, const char *b);

// Options come before a program's arguments. When the first argument is `name` and a value
// follows it, takes both and returns the value; else takes nothing and returns null (an
// option without its value is then a wrong argument count).
const char *take_option(int &argc, char **&argv, const char *name);

// The --threads option's value, or a report and false.
bool thread_option(const char *program, const char *value, int &threads);

// Settles what the command line asks before any conversion: --help or -h, or --version, as
// the only argument prints to standard output and ends with status 0 (1 when that output
// cannot be written); any other count than `arguments` prints the usage to standard error
// and ends with status 1. Returns the status to end with, or nothing when the conversion is
// to go on.
std::optional<int> check_command_line(int argc, char **argv, int arguments, const char *name, const char *usage,
                                      const char *about);
