// One zlib stream compressed on many threads, as pigz makes one: the data comes in bands,
// each band is compressed on its own by a worker, primed with the last 32 KiB before it as
// its dictionary (so the ratio stays near one stream's) and ended with a sync flush (so the
// pieces join), the last band ended as the stream's end. The pieces are handed on in band
// order, the Adler-32 of the whole combined from the bands'. The bytes depend on the bands
// and the level only, never on the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Where the stream's bytes go, in order. May throw (a write that fails): the stream then
// stops.
using DeflateSink = std::function<void(const uint8_t *data, size_t size)>;

// zlib's level (0 to 9) for a band, from its bytes: worked out on the band's worker.
using BandLevel = std::function<int(const std::vector<uint8_t> &band)>;

struct DeflateBand;

struct DeflateBands {
    DeflateBands();
    DeflateBands(const DeflateBands &) = delete;
    DeflateBands &operator=(const DeflateBands &) = delete;
    ~DeflateBands();  // stops and joins the workers

    int level = 6;
    BandLevel level_of;
    DeflateSink sink;
    size_t in_flight = 2;             // bands held at once: memory stays bounded
    std::vector<uint8_t> dictionary;  // the last 32 KiB so far
    uint32_t adler = 1;               // of everything handed in
    bool header_written = false;
    std::deque<std::unique_ptr<DeflateBand>> bands;  // handed in, not yet written
    std::mutex mutex;
    std::condition_variable work;  // a band waits for a worker, or the workers are to stop
    std::condition_variable done;  // a band is compressed
    bool stopping = false;
    std::vector<std::thread> workers;
};

// Starts a stream on `threads` workers (1: on the calling thread), each band compressed at
// the level `level_of` gives it; `level` is the one the stream's header names.
void start_deflate_bands(DeflateBands &stream, int level, int threads, DeflateSink sink, BandLevel level_of);

// Hands in the next band, `last` for the final one; writes every band compressed by now.
void add_deflate_band(DeflateBands &stream, std::vector<uint8_t> band, bool last);

// Writes what is left, after the last band has been handed in.
void finish_deflate_bands(DeflateBands &stream);
