/*
 * Compresses bands of bytes in parallel and writes them out as one zlib stream. After
 * start_deflate_bands, one thread hands the bands in by order with add_deflate_band and ends with
 * finish_deflate_bands. Workers pick the first queued band under the mutex, compress it with the
 * mutex released and mark it done. The calling thread takes done bands off the front of the deque,
 * so it is the one that calls the sink, combines the checksums and writes header and trailer.
 */
#include "image/deflate_bands.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace {

constexpr size_t kWindow = 32768;  // deflate looks back this far: a band's dictionary

enum class BandState { kQueued, kRunning, kDone };

}  // namespace

struct DeflateBand {
    std::vector<uint8_t> input;
    std::vector<uint8_t> dictionary;
    bool last = false;
    const BandLevel *level_of = nullptr;
    BandState state = BandState::kQueued;
    std::vector<uint8_t> output;
    size_t length = 0;  // of the input
    uint32_t adler = 1;
    bool failed = false;  // zlib could not take its memory
};

namespace {

// Raw deflate of one band: primed with the bytes before it, ended with a sync flush (a
// byte boundary and an empty stored block) or, for the last, as the stream's end.
void compress_band(DeflateBand &band) {
    band.adler = static_cast<uint32_t>(adler32_z(1, band.input.data(), band.input.size()));
    z_stream z{};
    const int level = (*band.level_of)(band.input);
    // Negative window bits give raw deflate, without a header or checksum of its own, so that the
    // bands can be joined under one header.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // An exception leaving a worker's thread would end the program, so the failure is noted
        // here and thrown by write_front on the calling thread.
        band.failed = true;
        return;
    }
    if (!band.dictionary.empty()) {
        // A decoder already has these bytes in its window from the bands before, so the stream's
        // header need not announce a dictionary.
        deflateSetDictionary(&z, band.dictionary.data(), static_cast<uInt>(band.dictionary.size()));
    }
    try {
        band.output.resize(deflateBound(&z, static_cast<uLong>(band.input.size())) + 64);
    } catch (const std::bad_alloc &) {
        deflateEnd(&z);
        band.failed = true;
        return;
    }
    z.next_in = band.input.data();
    z.avail_in = static_cast<uInt>(band.input.size());
    const int flush = band.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = band.output.data() + z.total_out;
        z.avail_out = static_cast<uInt>(band.output.size() - z.total_out);
        const int r = deflate(&z, flush);
        // A sync flush is complete only when output space is left over: with avail_out at 0 zlib
        // may still hold bytes, though it has taken the whole input.
        const bool finished = band.last ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0;
        if (finished) {
            break;
        }
        band.output.resize(band.output.size() * 2);  // the bound was short: not for zlib's own bound
    }
    band.output.resize(z.total_out);
    deflateEnd(&z);
    band.input = {};
    band.dictionary = {};
}

void work(DeflateBands &stream) {
    std::unique_lock lock(stream.mutex);
    for (;;) {
        DeflateBand *next = nullptr;
        stream.work.wait(lock, [&] {
            if (stream.stopping) {
                return true;
            }
            for (const auto &band : stream.bands) {
                if (band->state == BandState::kQueued) {
                    next = band.get();
                    return true;
                }
            }
            return false;
        });
        if (stream.stopping) {
            return;
        }
        // Marked before the mutex is released, so that no other worker picks the same band. The
        // pointer stays valid meanwhile, because write_front removes only done bands.
        next->state = BandState::kRunning;
        lock.unlock();
        compress_band(*next);
        lock.lock();
        next->state = BandState::kDone;
        stream.done.notify_all();
    }
}

// zlib's two header bytes: deflate with a 32 KiB window, the level's class (a hint for
// readers only), no dictionary.
void write_header(DeflateBands &stream) {
    const int level_class = stream.level <= 1 ? 0 : stream.level <= 5 ? 1 : stream.level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = static_cast<unsigned>(level_class) << 6U;
    // The two bytes, read as a big-endian number, must be a multiple of 31. Level 6 gives flg 128:
    // 120 * 256 + 128 leaves 3, so 28 is added and the bytes are 78 9C. Adding at most 31 never
    // reaches bit 5, the dictionary flag.
    flg += 31 - (cmf * 256 + flg) % 31;
    const uint8_t header[2] = {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
    stream.sink(header, sizeof header);
    stream.header_written = true;
}

// Writes the first band, compressed; the caller holds it done.
void write_front(DeflateBands &stream, std::unique_lock<std::mutex> &lock) {
    std::unique_ptr<DeflateBand> band = std::move(stream.bands.front());
    stream.bands.pop_front();
    // The sink runs without the mutex, so that workers can go on taking and finishing bands during
    // a slow write.
    lock.unlock();
    if (band->failed) {
        throw std::bad_alloc();
    }
    if (!stream.header_written) {
        write_header(stream);
    }
    stream.sink(band->output.data(), band->output.size());
    stream.adler =
        static_cast<uint32_t>(adler32_combine(stream.adler, band->adler, static_cast<z_off_t>(band->length)));
    if (band->last) {
        const uint8_t trailer[4] = {static_cast<uint8_t>(stream.adler >> 24U),
                                    static_cast<uint8_t>(stream.adler >> 16U), static_cast<uint8_t>(stream.adler >> 8U),
                                    static_cast<uint8_t>(stream.adler)};
        stream.sink(trailer, sizeof trailer);
    }
    lock.lock();
}

// Writes the bands compressed by now, in order; with `all`, waits for every band.
void write_ready(DeflateBands &stream, bool all) {
    std::unique_lock lock(stream.mutex);
    while (!stream.bands.empty()) {
        // A full queue makes the caller wait for the front band. With 4 threads in_flight is 6, so
        // at most 5 bands remain when add_deflate_band returns.
        const bool must_wait = all || stream.bands.size() >= stream.in_flight;
        if (stream.bands.front()->state != BandState::kDone) {
            if (!must_wait) {
                return;
            }
            stream.done.wait(lock, [&] { return stream.bands.front()->state == BandState::kDone; });
        }
        write_front(stream, lock);
    }
}

}  // namespace

DeflateBands::DeflateBands() = default;

DeflateBands::~DeflateBands() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so that a worker between its check and its sleep cannot miss the
        // wake-up. Bands still queued are dropped uncompressed.
        stopping = true;
    }
    work.notify_all();
    for (std::thread &t : workers) {
        t.join();
    }
}

void start_deflate_bands(DeflateBands &stream, int level, int threads, DeflateSink sink, BandLevel level_of) {
    stream.level = level;
    stream.level_of = std::move(level_of);
    stream.sink = std::move(sink);
    stream.in_flight = static_cast<size_t>(std::max(threads, 1)) + 2;
    for (int t = 0; threads > 1 && t < threads; ++t) {
        stream.workers.emplace_back([&stream] { work(stream); });
    }
}

void add_deflate_band(DeflateBands &stream, std::vector<uint8_t> band, bool last) {
    auto b = std::make_unique<DeflateBand>();
    b->level_of = &stream.level_of;
    // Copied before this band's own bytes are added below.
    b->dictionary = stream.dictionary;
    b->last = last;
    b->length = band.size();
    // the next band's dictionary: the last 32 KiB up to the end of this one
    if (band.size() >= kWindow) {
        stream.dictionary.assign(band.end() - static_cast<std::ptrdiff_t>(kWindow), band.end());
    } else {
        // With 20000 bytes held and a band of 20000, the sum is 40000 and the oldest 7232 are
        // dropped.
        stream.dictionary.insert(stream.dictionary.end(), band.begin(), band.end());
        if (stream.dictionary.size() > kWindow) {
            stream.dictionary.erase(stream.dictionary.begin(),
                                    stream.dictionary.end() - static_cast<std::ptrdiff_t>(kWindow));
        }
    }
    b->input = std::move(band);
    if (stream.workers.empty()) {
        compress_band(*b);
        b->state = BandState::kDone;
    }
    {
        std::lock_guard lock(stream.mutex);
        stream.bands.push_back(std::move(b));
    }
    stream.work.notify_one();
    write_ready(stream, false);
}

void finish_deflate_bands(DeflateBands &stream) { write_ready(stream, true); }
