/*
 * Carries a program's data from opened input to finished output, and turns what goes wrong into an
 * exit status. Helpers throw Failure through fail or fail_errno, and run_program catches it at the
 * top, prints the message and returns 1. An output goes through open_output, then any number of
 * write_output calls, then finish_output, which alone puts a file written aside into its place.
 */
#include "common/cli.h"

#include "common/workers.h"
#include "platform/outputs.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

void fail(std::string message) { throw Failure{std::move(message), false}; }

// Call it straight after the failed call: errno is read here, and another call in between could
// replace it.
void fail_errno(const std::string &path) { throw Failure{path + ": " + std::strerror(errno) + "\n", true}; }

// Exceptions other than these three pass through to the caller.
int run_program(const std::function<int()> &job, const std::string &subject) {
    try {
        return job();
    } catch (const Failure &failure) {
        std::fputs(failure.message.c_str(), stderr);
        return 1;
    } catch (const std::bad_alloc &) {
        std::fputs(subject.empty() ? "Out of memory\n" : (subject + ": out of memory\n").c_str(), stderr);
        return 1;
    } catch (const Stopped &) {
        bsb_platform::end_as_stopped();
    }
}

const char *program_version() { return BSB_VERSION; }

void utf8_command_line(int &argc, char **&argv) { bsb_platform::utf8_arguments(argc, argv); }

bool is_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

void report_errno(const char *path) { std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno)); }

File open_input(const char *path) {
    if (is_standard_stream(path)) {
        bsb_platform::binary_stream(stdin);
        File spool(bsb_platform::copy_to_tmpfile(stdin, 0));
        if (!spool) {
            fail_errno("tmpfile()");
        }
        return spool;
    }
    const char *failed = nullptr;
    File fp(bsb_platform::open_seekable(path, 0, &failed));
    if (!fp) {
        fail_errno(failed);
    }
    return fp;
}

bool open_chart(const char *path, BSBImage &image) {
    if (!is_standard_stream(path)) {
        return bsb_open_header(path, &image) == 1;
    }
    try {
        File spool = open_input(path);
        // release() gives the stream up, so the File does not close it when the block ends.
        return bsb_open_stream(spool.release(), &image) == 1;
    } catch (const Failure &failure) {
        // Reported here and turned into false, so that callers see one kind of result for a path
        // and for "-".
        std::fputs(failure.message.c_str(), stderr);
        return false;
    }
}

Output open_output(const char *path, OutputWay way, const std::string &label) {
    Output out;
    if (is_standard_stream(path)) {
        bsb_platform::binary_stream(stdout);
        out.fp = stdout;
        out.label = "standard output";
        return out;
    }
    out.label = label.empty() ? path : label;
    if (way == OutputWay::kAside && written_aside(path)) {
        out.file.reset(create_aside_file(path, out.label, out.aside));
    } else {
        out.file.reset(bsb_platform::open_file(path, "wb"));
        if (!out.file) {
            fail_errno(out.label);
        }
    }
    out.fp = out.file.get();
    return out;
}

void output_failed(const Output &out) { fail_errno(out.label); }

namespace {

void write_shifted(Output &out, const unsigned char *data, size_t len) {
    // The shifted bytes go into a local block because the caller's data is const; longer data
    // takes several rounds of up to 4096 bytes.
    unsigned char block[4096];
    while (len > 0) {
        const size_t n = std::min(len, sizeof block);
        for (size_t i = 0; i < n; ++i) {
            // The sum wraps at 256: with a shift of 9, 250 becomes 3.
            block[i] = static_cast<unsigned char>(data[i] + out.shift);
        }
        if (std::fwrite(block, 1, n, out.fp) != n) {
            output_failed(out);
        }
        data += n;
        len -= n;
    }
}

}  // namespace

void write_output(Output &out, const void *data, size_t len) {
    if (len == 0) {
        return;  // an empty chunk's data may be no buffer at all
    }
    if (out.shift != 0) {
        write_shifted(out, static_cast<const unsigned char *>(data), len);
    } else if (std::fwrite(data, 1, len, out.fp) != len) {
        output_failed(out);
    }
}

void finish_output(Output &out) {
    FILE *fp = out.fp;
    out.fp = nullptr;
    if (!out.file) {
        // ferror also catches an earlier error on the stream that a successful flush would not
        // show.
        if (std::fflush(fp) != 0 || std::ferror(fp) != 0) {
            fail_errno(out.label);
        }
        return;
    }
    // Buffered bytes may reach the disk only now, so the close is checked before the rename can
    // replace an existing file. release() comes first because fclose ends the stream even when it
    // fails, and the File must not close it again.
    if (std::fclose(out.file.release()) != 0) {
        fail_errno(out.label);  // the temporary goes with `out`
    }
    // Empty when the file was opened directly, which leaves nothing to rename.
    if (!out.aside.temporary.empty()) {
        commit_aside(out.aside, out.label);
    }
}

bool same_file(const char *a, const char *b) {
    if (is_standard_stream(a) || is_standard_stream(b)) {
        return false;
    }
    return bsb_platform::same_file(a, b);
}

std::string upper_case(std::string text) {
    for (char &c : text) {
        // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
        // above 127 can give as plain char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool thread_option(const char *program, const char *value, int &threads) {
    if (parse_thread_count(value, threads)) {
        return true;
    }
    std::fprintf(stderr, "%s: --threads takes a number from 1 to %d, not \"%s\"\n", program, kMaxThreads, value);
    return false;
}
