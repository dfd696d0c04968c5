// The command line as GNU programs and the image tools take it, one parser for every
// program: options before, between or after the files, "--opt=value" or "--opt value",
// "--" ends the options, "-" is a file (a standard stream); --help and --version anywhere
// before "--".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

struct KnownOption {
    const char *name;  // "--colors"
    bool has_value = false;
};

struct ProgramText {
    const char *name;   // "chartpack"
    const char *usage;  // "Usage:\n\t...\n", the form without options
    const char *about;  // what --help prints after the usage
};

struct GivenOption {
    std::string name;
    std::string value;  // empty for a flag
};

struct CommandLine {
    std::vector<GivenOption> options;  // in the order given
    std::vector<const char *> files;
};

// Parses the arguments after the program's name. Returns the status to end with when the
// command line is settled already: --help or --version printed (0, or 1 when standard
// output cannot take them), or an unknown option, a value missing or one given to a flag
// (1, the message naming it and --help). Else nothing, and `line` holds what was given.
std::optional<int> parse_command_line(int argc, char **argv, const ProgramText &program,
                                      std::span<const KnownOption> known, CommandLine &line);

// A wrong number of files: `usage` on standard error; the status to end with, 1.
int usage_failure(const char *usage);
