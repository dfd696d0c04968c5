// What both programs do around the conversion: opening files or the standard streams,
// reporting a failed call, and keeping an output off an input.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// "-" names standard input or output, as in the netpbm tools.
bool is_standard_stream(const char *path);

// "path: reason" for the failed call's errno.
void report_errno(const char *path);

// Standard input copied to an anonymous temporary file, at its first byte, so that it can
// be sought and read twice; null after a report.
File spool_standard_input();

// Whether two paths name the same file (device and inode). "-" names no file.
bool same_file(const char *a, const char *b);

// Settles what the command line asks before any conversion: --help or -h, or --version, as
// the only argument prints to standard output and ends with status 0; any other count than
// `arguments` prints the usage to standard error and ends with status 1. Returns the status
// to end with, or nothing when the conversion is to go on.
std::optional<int> check_command_line(int argc, char **argv, int arguments, const char *name, const char *usage,
                                      const char *about);
