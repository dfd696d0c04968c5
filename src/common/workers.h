// Rows made by worker threads and written in order by one writer, so that the output is the
// same for any number of threads. The conversion splits its rows into jobs; a job's result
// lives in one of a fixed number of slots, which bounds the memory whatever the chart's size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The number of threads to use: `requested` when it is not 0, else the environment's
// BSB_THREADS, else the machine's cores (at most kMaxDefaultThreads).
inline constexpr int kMaxThreads = 256;
inline constexpr int kMaxDefaultThreads = 16;
int thread_count(int requested);

// Reads a thread count from an option or the environment: 1 to kMaxThreads. False when the
// text is not such a number.
bool parse_thread_count(const char *text, int &threads);

// Runs `read(job, slot)`, `make(job, slot)` and `write(job, slot)` for jobs 0 to jobs - 1:
// `read` one job at a time in job order (on whichever worker took the job, for inputs that
// come as a stream), `make` on `threads` workers at once, and `write` on the calling thread
// in job order as each job is made. A slot (job % slots, slots at least 2) holds one job's
// result from its read to its write, and stays as it is until the next job's write has
// returned too, so that a write can look back at the job before it. When `write` returns
// false (or throws) no further job is written and no new one is made; run_in_order returns
// false then (or throws it again) once the workers are done. With one thread every job is
// read, made and written in turn on the calling thread.
// A read stage that does nothing: the workers then never wait for a turn.
struct NoRead {
    void operator()(int64_t /*job*/, int /*slot*/) const {}
};

template <class Read, class Make, class Write>
bool run_in_order(int64_t jobs, int threads, int slots, Read read, Make make, Write write) {
    constexpr bool ordered_read = !std::is_same_v<Read, NoRead>;
    if (threads <= 1) {
        for (int64_t job = 0; job < jobs; ++job) {
            const auto slot = static_cast<int>(job % slots);
            read(job, slot);
            make(job, slot);
            if (!write(job, slot)) {
                return false;
            }
        }
        return true;
    }
    std::mutex mutex;
    std::condition_variable made;   // a job's result is ready
    std::condition_variable freed;  // a slot can take a new job
    // The job whose turn it is to be read: one wait per slot, since a slot holds one job at a
    // time, so that a read wakes only the worker of the job after it.
    std::vector<std::condition_variable> read_turn(static_cast<size_t>(slots));
    std::vector<char> ready(static_cast<size_t>(slots), 0);
    int64_t next_job = 0;             // the next job to make
    int64_t next_read = 0;            // the next job to read
    int64_t next_write = 0;           // the next job to write; the one before it keeps its slot
    const int64_t ahead = slots - 1;  // jobs from next_write on that may be made
    bool stopped = false;
    auto worker = [&] {
        for (;;) {
            std::unique_lock lock(mutex);
            freed.wait(lock, [&] { return stopped || next_job >= jobs || next_job < next_write + ahead; });
            if (stopped || next_job >= jobs) {
                return;
            }
            const int64_t job = next_job++;
            const auto slot = static_cast<int>(job % slots);
            if constexpr (ordered_read) {
                read_turn[static_cast<size_t>(slot)].wait(lock, [&] { return next_read == job; });
                const bool go_on = !stopped;
                lock.unlock();
                if (go_on) {
                    read(job, slot);
                }
                lock.lock();
                ++next_read;
                read_turn[static_cast<size_t>(next_read % slots)].notify_all();
                if (!go_on) {
                    return;
                }
            }
            lock.unlock();
            make(job, slot);
            lock.lock();
            ready[static_cast<size_t>(slot)] = 1;
            made.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    bool complete = true;
    std::exception_ptr thrown;
    for (int64_t job = 0; job < jobs; ++job) {
        const auto slot = static_cast<int>(job % slots);
        {
            std::unique_lock lock(mutex);
            made.wait(lock, [&] { return ready[static_cast<size_t>(slot)] != 0; });
        }
        bool go_on = false;
        try {
            go_on = write(job, slot);
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard lock(mutex);
        ready[static_cast<size_t>(slot)] = 0;
        next_write = job + 1;
        if (!go_on) {
            stopped = true;
            complete = false;
            freed.notify_all();
            break;
        }
        freed.notify_one();  // one more job may be made
    }
    {
        std::lock_guard lock(mutex);
        stopped = true;
        freed.notify_all();
    }
    for (std::thread &t : pool) {
        t.join();
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    return complete;
}

// The same without a read stage.
template <class Make, class Write>
bool run_in_order(int64_t jobs, int threads, int slots, Make make, Write write) {
    return run_in_order(jobs, threads, slots, NoRead{}, make, write);
}
