// A progress line for long work, on standard error when it is a terminal: one line
// rewritten in place with what is done of how much, the percentage and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct Progress {
    bool shown = false;
    std::string unit;  // "tiles"
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
    bool drawn = false;
};

// Shown only when `wanted` and standard error is a terminal.
Progress start_progress(bool wanted, const std::string &unit);

// At most a few times a second, and always at the end.
void show_progress(Progress &p, int64_t done, int64_t total);

// Ends the line.
void end_progress(Progress &p);
