// Rows made by worker threads and written in order by one writer, so that the output is the
// same for any number of threads. The conversion splits its rows into jobs; a job's result
// lives in one of a fixed number of slots, which bounds the memory whatever the chart's size.
#pragma once

#include <algorithm>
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
// false no further job is written and no new one is made; run_in_order returns false then,
// once the workers are done. With one thread every job is read, made and written in turn on
// the calling thread.
//
// What `read`, `make` or `write` throws reaches the caller as with one thread, whatever the
// number of threads: the exception of job j is thrown again, once the workers are done, when
// the writer comes to job j, so the first failing job in job order wins. After a failure no
// worker takes a job past it.
// A read stage that does nothing: the workers then never wait for a turn.
struct NoRead {
    void operator()(int64_t /*job*/, int /*slot*/) const {}
};

namespace ordered_run {

// What the workers and the writer share: which job is next to be taken, read and written,
// and each slot's state. Every member is guarded by `mutex_`.
template <class Read, class Make>
class Crew {
  public:
    Crew(int64_t jobs, int slots, Read &read, Make &make)
        : slots_(slots),
          limit_(jobs),
          read_(read),
          make_(make),
          read_turn_(static_cast<size_t>(slots)),
          slot_(static_cast<size_t>(slots)) {}

    // A worker: takes jobs in order until none is left or the run stops.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            freed_.wait(lock, [&] { return stopped_ || next_job_ >= limit_ || next_job_ < next_write_ + slots_ - 1; });
            if (stopped_ || next_job_ >= limit_) {
                return;
            }
            const int64_t job = next_job_++;
            const int slot = static_cast<int>(job % slots_);
            std::exception_ptr failure;
            if constexpr (!std::is_same_v<Read, NoRead>) {
                if (!read_in_turn(lock, job, slot, failure)) {
                    return;
                }
            }
            if (job > limit_) {
                return;  // a job before it failed while it was read
            }
            if (!failure) {
                lock.unlock();
                failure = attempt(make_, job, slot);
                lock.lock();
            }
            finish(job, slot, failure);
        }
    }

    // The writer: waits for the job in `slot` to be made; its failure, if it failed.
    std::exception_ptr wait_made(int slot) {
        std::unique_lock lock(mutex_);
        made_.wait(lock, [&] { return slot_[static_cast<size_t>(slot)].ready; });
        return slot_[static_cast<size_t>(slot)].failure;
    }

    // The writer is done with `job`: its slot may take the job `slots` after it.
    void written(int64_t job, int slot) {
        const std::lock_guard lock(mutex_);
        slot_[static_cast<size_t>(slot)] = {};
        next_write_ = job + 1;
        freed_.notify_one();
    }

    // No further job is taken, read or made; the workers end once their jobs are done.
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        freed_.notify_all();
    }

  private:
    struct Slot {
        bool ready = false;          // made, or failed, and not yet written
        std::exception_ptr failure;  // what its read or make threw
    };

    template <class Stage>
    static std::exception_ptr attempt(Stage &stage, int64_t job, int slot) {
        try {
            stage(job, slot);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Waits for the jobs before `job` to be read, then reads it, unless the run stopped or an
    // earlier job failed: false then, and the worker ends (every later job is past the
    // failure too). A read that throws leaves its exception in `failure`. Either way the next
    // job's turn comes, so that no worker waits for a read that will never be.
    bool read_in_turn(std::unique_lock<std::mutex> &lock, int64_t job, int slot, std::exception_ptr &failure) {
        read_turn_[static_cast<size_t>(slot)].wait(lock, [&] { return next_read_ == job; });
        const bool go_on = !stopped_ && job < limit_;
        if (go_on) {
            lock.unlock();
            failure = attempt(read_, job, slot);
            lock.lock();
        }
        ++next_read_;
        read_turn_[static_cast<size_t>(next_read_ % slots_)].notify_all();
        return go_on;
    }

    // The job is made, or failed: its slot waits for the writer. A failure keeps every worker
    // from taking a job past it.
    void finish(int64_t job, int slot, std::exception_ptr failure) {
        if (failure) {
            limit_ = std::min(limit_, job);
            freed_.notify_all();
        }
        slot_[static_cast<size_t>(slot)] = {true, std::move(failure)};
        made_.notify_one();
    }

    const int slots_;
    int64_t limit_;  // no job from here on is taken: all of them, or the first that failed
    Read &read_;
    Make &make_;
    std::mutex mutex_;
    std::condition_variable made_;   // a job's result is ready
    std::condition_variable freed_;  // a slot can take a new job, or the run is ending
    // The job whose turn it is to be read: one wait per slot, since a slot holds one job at a
    // time, so that a read wakes only the worker of the job after it.
    std::vector<std::condition_variable> read_turn_;
    std::vector<Slot> slot_;
    int64_t next_job_ = 0;    // the next job to take
    int64_t next_read_ = 0;   // the next job to read
    int64_t next_write_ = 0;  // the next job to write; the one before it keeps its slot
    bool stopped_ = false;
};

// The calling thread's part: each job written in order as it is made, until a job failed, a
// write returned false or threw. Returns whether every job was written; `thrown` gets the
// failure the caller is to see.
template <class Read, class Make, class Write>
bool write_in_order(Crew<Read, Make> &crew, int64_t jobs, int slots, Write &write, std::exception_ptr &thrown) {
    for (int64_t job = 0; job < jobs; ++job) {
        const auto slot = static_cast<int>(job % slots);
        thrown = crew.wait_made(slot);
        if (thrown) {
            return false;
        }
        bool go_on = false;
        try {
            go_on = write(job, slot);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (!go_on) {
            return false;
        }
        crew.written(job, slot);
    }
    return true;
}

// The workers, stopped and joined however the run ends.
template <class Crew>
class Pool {
  public:
    Pool(Crew &crew, int threads) : crew_(crew) {
        threads_.reserve(static_cast<size_t>(threads));
        try {
            for (int t = 0; t < threads; ++t) {
                threads_.emplace_back([&crew] { crew.work(); });
            }
        } catch (...) {
            join();
            throw;
        }
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool() { join(); }

  private:
    void join() {
        crew_.stop();
        for (std::thread &t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

    Crew &crew_;
    std::vector<std::thread> threads_;
};

template <class Read, class Make, class Write>
bool one_thread(int64_t jobs, int slots, Read &read, Make &make, Write &write) {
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

}  // namespace ordered_run

template <class Read, class Make, class Write>
bool run_in_order(int64_t jobs, int threads, int slots, Read read, Make make, Write write) {
    if (threads <= 1) {
        return ordered_run::one_thread(jobs, slots, read, make, write);
    }
    ordered_run::Crew<Read, Make> crew(jobs, slots, read, make);
    std::exception_ptr thrown;
    bool complete = false;
    {
        ordered_run::Pool pool(crew, threads);
        complete = ordered_run::write_in_order(crew, jobs, slots, write, thrown);
    }  // the workers are done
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
