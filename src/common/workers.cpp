/*
 * Settles how many threads to use, from the request, the environment or the machine, in that
 * order.
 */
#include "common/workers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool parse_thread_count(const char *text, int &threads) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text too large for a long comes back as LONG_MAX or LONG_MIN, so the range test refuses it
    // too.
    if (end == text || *end != '\0' || value < 1 || value > kMaxThreads) {
        return false;
    }
    threads = static_cast<int>(value);
    return true;
}

int thread_count(int requested) {
    if (requested > 0) {
        return requested;
    }
    int threads = 0;
    if (const char *env = std::getenv("BSB_THREADS"); env != nullptr && parse_thread_count(env, threads)) {
        return threads;
    }
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxDefaultThreads);
}
