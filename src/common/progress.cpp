/*
 * Draws and redraws one status line on standard error. The Progress made at the start carries the
 * clock times and flags through each later call, so nothing is drawn when it is not shown, and the
 * closing newline comes only after a drawing.
 */
#include "common/progress.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

std::string duration_text(double seconds) {
    // Rounded before the unit is chosen, so 59.6 seconds reads "1 min 00 s", not "60 s".
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s", s);
    }
    return text;
}

}  // namespace

Progress start_progress(bool wanted, const std::string &unit) {
    Progress p;
    p.shown = wanted && bsb_platform::is_terminal(stderr);
    p.unit = unit;
    p.start = p.last = std::chrono::steady_clock::now();
    return p;
}

void show_progress(Progress &p, int64_t done, int64_t total) {
    if (!p.shown) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - p.last < kInterval && done < total) {
        return;
    }
    p.last = now;
    const double elapsed = std::chrono::duration<double>(now - p.start).count();
    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    // A quarter done after 10 s leaves 10 * 0.75 / 0.25 = 30 s; with nothing done the division
    // would be by zero.
    const std::string left = done > 0 ? duration_text(elapsed * (1.0 - share) / share) + " left" : "";
    std::fprintf(stderr, "\r%lld of %lld %s, %.0f%%, %s\033[K", static_cast<long long>(done),
                 static_cast<long long>(total), p.unit.c_str(), share * 100.0, left.c_str());
    p.drawn = true;
}

void end_progress(Progress &p) {
    if (p.drawn) {
        std::fputc('\n', stderr);
        p.drawn = false;
    }
}
