/*
 * Tracks one temporary file or folder per AsideOutput until it is renamed into place or removed.
 * The create functions fill the record through bsb_platform; commit_aside and discard_aside empty
 * it again. A non-empty temporary is the sign that something is left to remove, so discard_aside
 * can be called in any state, and the create functions, move assignment and the destructor all
 * rely on that.
 */
#include "common/aside.h"

#include "common/cli.h"
#include "platform/outputs.h"
#include "platform/platform.h"

#include <utility>

// exchange leaves the source with an empty temporary and place -1, so its destructor removes
// nothing; a plain string move would not promise an empty source.
AsideOutput::AsideOutput(AsideOutput &&other) noexcept
    : target(std::move(other.target)),
      temporary(std::exchange(other.temporary, {})),
      folder(other.folder),
      place(std::exchange(other.place, -1)) {}

AsideOutput &AsideOutput::operator=(AsideOutput &&other) noexcept {
    if (this != &other) {
        // Removes what this record still holds before its name is overwritten and lost. The
        // self-assignment test keeps a record from deleting its own temporary.
        discard_aside(*this);
        target = std::move(other.target);
        temporary = std::exchange(other.temporary, {});
        folder = other.folder;
        place = std::exchange(other.place, -1);
    }
    return *this;
}

AsideOutput::~AsideOutput() { discard_aside(*this); }

bool written_aside(const char *path) { return !is_standard_stream(path) && bsb_platform::writes_aside(path); }

FILE *create_aside_file(const char *path, const std::string &label, AsideOutput &aside) {
    discard_aside(aside);
    aside.target = bsb_platform::aside_target(path);
    aside.folder = false;
    FILE *fp = bsb_platform::create_aside_file(aside.target, aside.temporary, aside.place);
    if (fp == nullptr) {
        fail_errno(label);
    }
    return fp;
}

void make_aside_folder(const std::string &path, AsideOutput &aside) {
    discard_aside(aside);
    aside.target = bsb_platform::aside_target(path.c_str());
    aside.folder = true;
    if (!bsb_platform::make_aside_folder(aside.target, aside.temporary, aside.place)) {
        fail_errno(path);
    }
}

void commit_aside(AsideOutput &aside, const std::string &label) {
    if (!bsb_platform::commit_aside(aside.temporary, aside.target, aside.folder, aside.place)) {
        fail_errno(label);  // the destructor removes the temporary
    }
    // After the rename the temporary's name is no longer ours, and clearing it keeps the
    // destructor from trying to remove it.
    aside.temporary.clear();
    aside.place = -1;
}

void discard_aside(AsideOutput &aside) {
    if (!aside.temporary.empty()) {
        bsb_platform::remove_aside(aside.temporary, aside.folder, aside.place);
        aside.temporary.clear();
        aside.place = -1;
    }
}
