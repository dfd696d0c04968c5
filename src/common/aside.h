// An output written aside: under a temporary name beside its place, renamed over it only when
// whole, so that a failure or a stop leaves an existing output as it was and no new one.
#pragma once

#include <cstdio>
#include <string>

// The temporary a program is writing, removed when the record goes unless it was committed.
// On SIGINT, SIGTERM, SIGHUP (and the other stops platform/outputs.h lists) it is removed too.
struct AsideOutput {
    std::string target;     // where it ends: the output's path (a link followed)
    std::string temporary;  // beside it; empty once committed or removed
    bool folder = false;
    int place = -1;  // among the temporaries a stop removes

    AsideOutput() = default;
    AsideOutput(AsideOutput &&other) noexcept;
    AsideOutput &operator=(AsideOutput &&other) noexcept;
    AsideOutput(const AsideOutput &) = delete;
    AsideOutput &operator=(const AsideOutput &) = delete;
    ~AsideOutput();
};

// Whether an output named `path` is written aside: a regular file or a new path. Devices,
// pipes and folders are written directly, and standard output always is.
bool written_aside(const char *path);

// Creates the temporary file for `path`, open for binary writing. A Failure names `label`
// (the output as the user named it), never the temporary.
FILE *create_aside_file(const char *path, const std::string &label, AsideOutput &aside);

// Makes the temporary folder for the folder `path`, a Failure naming `path`.
void make_aside_folder(const std::string &path, AsideOutput &aside);

// Renames the whole temporary over its place; a Failure names `label`.
void commit_aside(AsideOutput &aside, const std::string &label);

// Removes the temporary now (a failure on the way).
void discard_aside(AsideOutput &aside);
