/*
 * Spools standard input, prints error lines and answers the command line before any work starts. A
 * failed spool comes back as a null File after one line on standard error. check_command_line
 * returns a status to end with, or an empty optional to go on.
 */
#include "cli.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

bool is_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

void report_errno(const char *path) { std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno)); }

File spool_standard_input() {
    File spool(std::tmpfile());
    if (!spool) {
        report_errno("tmpfile()");
        return spool;
    }
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        if (std::fwrite(block, 1, n, spool.get()) != n) {
            report_errno("tmpfile()");
            // Leaving here destroys spool, which closes the stream and with it deletes the
            // anonymous file.
            return nullptr;
        }
    }
    // The flush brings out a write error still held in the buffer; the seek makes the caller read
    // from the first byte.
    if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0) {
        report_errno("tmpfile()");
        return nullptr;
    }
    return spool;
}

bool same_file(const char *a, const char *b) {
    if (is_standard_stream(a) || is_standard_stream(b)) {
        return false;
    }
    std::error_code ec;
    // With ec given, nothing is thrown for a path that cannot be examined: an output that does not
    // exist yet gives false.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::optional<int> check_command_line(int argc, char **argv, int arguments, const char *name, const char *usage,
                                      const char *about) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        std::fputs(about, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, BSB_VERSION);
        return 0;
    }
    // argc also counts the program's name, so two arguments need argc 3.
    if (argc != arguments + 1) {
        std::fputs(usage, stderr);
        return 1;
    }
    return std::nullopt;
}
