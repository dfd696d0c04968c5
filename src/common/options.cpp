/*
 * Walks the arguments once, left to right, sorting them into files and options checked against the
 * program's table. The first --help, --version or mistake ends the walk with an exit status;
 * reaching the end returns nothing, and the caller goes on with the filled line.
 */
#include "common/options.h"

#include "common/cli.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// What goes to standard output for --help or --version must arrive too.
int finish_standard_output() {
    // Buffered output may fail only when flushed, and ferror still remembers a write that failed
    // earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        report_errno("standard output");
        return 1;
    }
    return 0;
}

int refuse(const ProgramText &program, const std::string &what) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", program.name, what.c_str(), program.name);
    return 1;
}

const KnownOption *find_known(std::span<const KnownOption> known, std::string_view name) {
    for (const KnownOption &option : known) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<int> parse_command_line(int argc, char **argv, const ProgramText &program,
                                      std::span<const KnownOption> known, CommandLine &line) {
    line = {};
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The size test lets "-" and an empty argument through as files; after "--" even "-x" is
        // one.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            line.files.push_back(argv[i]);  // "-" too: a standard stream
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(program.usage, stdout);
            std::fputs(program.about, stdout);
            return finish_standard_output();
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program.name, program_version());
            return finish_standard_output();
        }
        // Only the first "=" splits: "--a=b=c" gives "--a" the value "b=c". Without one, equals is
        // npos and substr takes the whole argument.
        const size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const KnownOption *option = arg.rfind("--", 0) == 0 ? find_known(known, name) : nullptr;
        if (option == nullptr) {
            return refuse(program, "unknown option " + std::string(name));
        }
        GivenOption given{std::string(name), ""};
        if (equals != std::string_view::npos) {
            if (!option->has_value) {
                return refuse(program, std::string(name) + " takes no value");
            }
            given.value = std::string(arg.substr(equals + 1));
        } else if (option->has_value) {
            if (i + 1 >= argc) {
                return refuse(program, std::string(name) + " needs a value");
            }
            // The next argument is taken whatever it looks like, even "--" or "--help", and
            // stepping i keeps it from being parsed again.
            given.value = argv[++i];
        }
        line.options.push_back(std::move(given));
    }
    return std::nullopt;
}

int usage_failure(const char *usage) {
    std::fputs(usage, stderr);
    return 1;
}
