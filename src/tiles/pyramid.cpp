#include "tiles/pyramid.h"

#include "bsb/earth.h"
#include "common/cli.h"
#include "common/workers.h"
#include "survey/chart_set.h"
#include "survey/survey.h"
#include "tiles/grid.h"
#include "warp/sample.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

constexpr int kJobDepth = 3;                       // a job makes a tile and three zooms below it
constexpr uint8_t kUnset = 255;                    // a pixel no row record set, or of a row unread
constexpr size_t kCacheBudget = size_t{96} << 20;  // decoded charts besides the largest

using Rgba = std::vector<uint8_t>;  // a tile's RGBA pixels, or empty: wholly transparent

struct TileKey {
    int64_t x = 0;
    int64_t y = 0;
};

// Tiles in the order of the quadtree: the tiles below any one tile come one after another.
uint64_t morton(const TileKey &t) {
    uint64_t m = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        m |= ((static_cast<uint64_t>(t.x) >> bit) & 1U) << (2 * bit + 1);
        m |= ((static_cast<uint64_t>(t.y) >> bit) & 1U) << (2 * bit);
    }
    return m;
}

// Whether a tile meets a chart's box (longitudes taken about the chart's middle).
bool tile_meets(const ChartPlace &p, int zoom, const TileKey &t) {
    const double west = grid_longitude(zoom, static_cast<double>(t.x) * kTileSize);
    const double east = grid_longitude(zoom, static_cast<double>(t.x + 1) * kTileSize);
    const double north = grid_latitude(zoom, static_cast<double>(t.y) * kTileSize);
    const double south = grid_latitude(zoom, static_cast<double>(t.y + 1) * kTileSize);
    if (south > p.box.north || north < p.box.south) {
        return false;
    }
    const double shift = chart_longitude(p, (west + east) / 2.0) - (west + east) / 2.0;
    for (const double turn : {-360.0, 0.0, 360.0}) {
        if (west + shift + turn <= p.box.east && east + shift + turn >= p.box.west) {
            return true;
        }
    }
    return false;
}

// The tiles a chart's box spans at `zoom`: columns x0..x1 (perhaps past the grid's edges:
// taken around it), rows y0..y1.
struct TileSpan {
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

TileSpan tile_span(const ChartPlace &p, int zoom) {
    const auto n = static_cast<int64_t>(1) << zoom;
    TileSpan s;
    s.x0 = static_cast<int64_t>(std::floor(grid_x(zoom, p.box.west) / kTileSize));
    s.x1 = std::min(static_cast<int64_t>(std::floor(grid_x(zoom, p.box.east) / kTileSize)), s.x0 + n - 1);
    s.y0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(grid_y(zoom, p.box.north) / kTileSize)), 0, n - 1);
    s.y1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(grid_y(zoom, p.box.south) / kTileSize)), 0, n - 1);
    return s;
}

// The tiles at `zoom` that meet the box of a chart drawn there, in quadtree order.
std::vector<TileKey> covered_tiles(const std::vector<TileChart> &charts, int zoom) {
    const auto n = static_cast<int64_t>(1) << zoom;
    std::vector<TileKey> tiles;
    for (const TileChart &c : charts) {
        if (c.top_zoom < zoom) {
            continue;
        }
        const TileSpan span = tile_span(c.place, zoom);
        for (int64_t x = span.x0; x <= span.x1; ++x) {
            for (int64_t y = span.y0; y <= span.y1; ++y) {
                tiles.push_back({((x % n) + n) % n, y});
            }
        }
    }
    std::sort(tiles.begin(), tiles.end(), [](const TileKey &a, const TileKey &b) { return morton(a) < morton(b); });
    tiles.erase(std::unique(tiles.begin(), tiles.end(),
                            [](const TileKey &a, const TileKey &b) { return a.x == b.x && a.y == b.y; }),
                tiles.end());
    return tiles;
}

// How many tiles at `zoom` meet the box of a chart drawn there: the spans' union, counted a
// band of rows at a time without listing the tiles.
int64_t covered_count(const std::vector<TileChart> &charts, int zoom) {
    const auto n = static_cast<int64_t>(1) << zoom;
    struct Columns {
        int64_t y0, y1, x0, x1;  // x0 <= x1 within 0..n-1
    };
    std::vector<Columns> spans;
    std::vector<int64_t> breaks;
    for (const TileChart &c : charts) {
        if (c.top_zoom < zoom) {
            continue;
        }
        const TileSpan s = tile_span(c.place, zoom);
        const int64_t x0 = ((s.x0 % n) + n) % n;
        const int64_t x1 = x0 + (s.x1 - s.x0);
        if (x1 < n) {
            spans.push_back({s.y0, s.y1, x0, x1});
        } else {  // around the grid's edge
            spans.push_back({s.y0, s.y1, x0, n - 1});
            spans.push_back({s.y0, s.y1, 0, x1 - n});
        }
        breaks.push_back(s.y0);
        breaks.push_back(s.y1 + 1);
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    int64_t count = 0;
    for (size_t b = 0; b + 1 < breaks.size(); ++b) {
        std::vector<std::pair<int64_t, int64_t>> row;
        for (const Columns &c : spans) {
            if (c.y0 <= breaks[b] && c.y1 >= breaks[b]) {
                row.emplace_back(c.x0, c.x1);
            }
        }
        std::sort(row.begin(), row.end());
        int64_t end = -1;  // the last column counted
        int64_t width = 0;
        for (const auto &[x0, x1] : row) {
            if (x1 > end) {
                width += x1 - std::max(x0, end + 1) + 1;
                end = x1;
            }
        }
        count += width * (breaks[b + 1] - breaks[b]);
    }
    return count;
}

// A chart's raster, a byte a pixel; rows that cannot be read are left unset.
struct Decoded {
    std::unique_ptr<uint8_t[]> indices;  // NOLINT(*-avoid-c-arrays): left unset for the bands to fill
};

// A raster's bytes, not cleared: each band sets its own rows, so its pages are first touched
// on the workers and not by the one that opens the chart.
std::unique_ptr<uint8_t[]> raster_bytes(size_t count, const std::string &path) {  // NOLINT(*-avoid-c-arrays)
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count]);          // NOLINT(*-avoid-c-arrays)
    if (!bytes) {
        fail(path + ": cannot allocate " + std::to_string(static_cast<unsigned long long>(count)) +
             " bytes for the chart's raster\n");
    }
    return bytes;
}

// Decodes a row at `offset`: true when the record is the row's and whole.
bool read_row(TileChart &c, int32_t y, int64_t offset, uint8_t *row, int64_t &end) {
    BSBRowStatus status{};
    if (offset < 0 || bsb_read_row_at(&c.image, offset, row, &status) != 1 || status.row_number != y + 1 ||
        status.written < c.image.width) {
        return false;
    }
    end = status.end;
    return true;
}

// The rows' places found by a scan from the header's end, given those already found.
std::vector<int64_t> scanned_offsets(TileChart &c, std::vector<RowPlace> &rows) {
    scan_for_rows(c.image, read_header_info(c.image).end_of_header, rows);
    std::vector<int64_t> offsets;
    offsets.reserve(rows.size());
    for (const RowPlace &r : rows) {
        offsets.push_back(r.source == RowSource::kMissing ? -1 : r.offset);
    }
    return offsets;
}

int64_t rows_found(const std::vector<int64_t> &offsets) {
    return std::count_if(offsets.begin(), offsets.end(), [](int64_t o) { return o >= 0; });
}

// A chart's raster being decoded, a band of rows at a time on whichever workers take them:
// each row is a record of its own, found through the index or the rows' places.
constexpr int32_t kBandRows = 64;

struct ChartDecode {
    std::shared_ptr<Decoded> raster;
    std::vector<RowPlace> rows;                // through the index: where each row was read, for a scan
    std::vector<std::vector<int32_t>> failed;  // by band: the rows that could not be read
    int32_t bands = 0;
    int32_t next = 0;            // the next band to take
    int32_t done = 0;            // the bands decoded
    std::exception_ptr failure;  // what a band threw, for the one that finishes the raster
};

std::unique_ptr<ChartDecode> start_decode(const TileChart &c) {
    auto d = std::make_unique<ChartDecode>();
    d->raster = std::make_shared<Decoded>();
    const auto width = static_cast<size_t>(c.image.width);
    d->raster->indices = raster_bytes(width * static_cast<size_t>(c.image.height), c.path);
    allocate(d->rows, c.row_offsets.empty() ? static_cast<size_t>(c.image.height) : 0, c.path, "the rows' places");
    d->bands = (c.image.height + kBandRows - 1) / kBandRows;
    d->failed.resize(static_cast<size_t>(d->bands));
    return d;
}

// Decodes a band's rows, each through the index or where a scan found it; the rows that fail
// are left unset for a scan. Touches only the band's rows: bands go on at once.
void decode_band(TileChart &c, ChartDecode &d, int32_t band) {
    const auto width = static_cast<size_t>(c.image.width);
    const bool by_index = c.row_offsets.empty();
    const int32_t last = std::min(c.image.height, (band + 1) * kBandRows);
    for (int32_t y = band * kBandRows; y < last; ++y) {
        uint8_t *row = d.raster->indices.get() + static_cast<size_t>(y) * width;
        int64_t offset = by_index ? 0 : c.row_offsets[static_cast<size_t>(y)];
        int64_t end = 0;
        if (by_index && bsb_locate_row(&c.image, y, &offset) != 1) {
            offset = -1;
        }
        if (read_row(c, y, offset, row, end)) {
            if (by_index) {
                d.rows[static_cast<size_t>(y)] = {RowSource::kIndex, true, offset, end};
            }
        } else {
            std::fill(row, row + width, kUnset);
            d.failed[static_cast<size_t>(band)].push_back(y);
        }
    }
}

// The raster once every band is in: the first time the index fails a row, the rows it
// failed are looked for by a scan (one warning).
std::shared_ptr<const Decoded> finish_decode(TileChart &c, ChartDecode &d,
                                             const std::function<void(const std::string &)> &warn) {
    if (d.failure) {
        std::rethrow_exception(d.failure);
    }
    std::vector<int32_t> failed;
    for (const std::vector<int32_t> &band : d.failed) {
        failed.insert(failed.end(), band.begin(), band.end());
    }
    if (!c.row_offsets.empty() || failed.empty()) {
        return d.raster;
    }
    const auto width = static_cast<size_t>(c.image.width);
    c.row_offsets = scanned_offsets(c, d.rows);
    int64_t recovered = 0;
    for (const int32_t y : failed) {
        uint8_t *row = d.raster->indices.get() + static_cast<size_t>(y) * width;
        int64_t end = 0;
        if (read_row(c, y, c.row_offsets[static_cast<size_t>(y)], row, end)) {
            ++recovered;
        } else {
            std::fill(row, row + width, kUnset);
        }
    }
    const auto lost = static_cast<int64_t>(failed.size()) - recovered;
    if (lost == c.image.height) {
        fail(c.path + ": no row of the chart can be read, through its index or by a scan\n");
    }
    warn("Warning: " + c.path + ": " + std::to_string(failed.size()) + " rows could not be read through the index, " +
         std::to_string(recovered) + " of them found by scanning" +
         (lost > 0 ? "; " + std::to_string(lost) + " are left transparent\n" : "\n"));
    return d.raster;
}

// The charts a job draws from, highest priority first.
struct JobChart {
    size_t chart = 0;
    std::shared_ptr<const Decoded> raster;
};

struct EncodedTile {
    int zoom = 0;
    TileKey key;
    std::vector<uint8_t> png;
};

// Pixels of the maximum zoom: the least box that holds those added.
struct PixelBox {
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = -1, max_y = -1;

    void add(int64_t x, int64_t y) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // a pixel of a lower zoom: the maximum zoom's pixels under it, `shift` zooms down
    void add(int64_t x, int64_t y, int shift) {
        add(x << shift, y << shift);
        add(((x + 1) << shift) - 1, ((y + 1) << shift) - 1);
    }
    void add(const PixelBox &b) {
        min_x = std::min(min_x, b.min_x);
        min_y = std::min(min_y, b.min_y);
        max_x = std::max(max_x, b.max_x);
        max_y = std::max(max_y, b.max_y);
    }
};

struct JobSlot {
    std::vector<JobChart> charts;
    std::vector<EncodedTile> tiles;  // in the order they are to be written
    Rgba root;
    Rgba over_root;      // a tile above the job zoom: what lies over the tiles below it
    int64_t looked = 0;  // the tiles the job looked at
    PixelBox written;    // the job's written pixels
};

struct Worker {  // what a worker keeps from job to job
    TileEncoder encoder;
    std::vector<int64_t> pixels;
    GridLines grid;
};

// A job: a tile of the job zoom and every tile below it, or a tile above the job zoom whose
// charts drawn at its zoom it samples (its tiles below come from the jobs before it).
struct Job {
    int zoom = 0;
    TileKey key;
};

struct Plan {
    std::vector<TileChart> *charts = nullptr;
    std::vector<size_t> priority;  // chart indices, the winner of a pixel first
    std::vector<size_t> rank;      // by chart: its place in `priority`
    int min_zoom = 0;
    int max_zoom = 0;
    int job_zoom = 0;
    // A tile of 512 pixels at zoom z holds zoom z + 1's 256-pixel tiles: its pixels are
    // sampled `pixel_zooms` zooms above the tile's own.
    TileEncoding encoding;
    int pixel_zooms = 0;
    size_t edge() const { return static_cast<size_t>(encoding.size); }
    size_t tile_bytes() const { return edge() * edge() * 4; }
};

// A pixel's colour from four below it: alpha their mean, colour their alpha-weighted mean.
void shrink_into(size_t edge, const Rgba &child, size_t quadrant_x, size_t quadrant_y, Rgba &parent) {
    const size_t half = edge / 2;
    for (size_t y = 0; y < half; ++y) {
        for (size_t x = 0; x < half; ++x) {
            unsigned alpha = 0;
            unsigned sum[3] = {};
            for (size_t k = 0; k < 4; ++k) {
                const uint8_t *p = &child[((2 * y + k / 2) * edge + 2 * x + k % 2) * 4];
                alpha += p[3];
                for (size_t c = 0; c < 3; ++c) {
                    sum[c] += static_cast<unsigned>(p[c]) * p[3];
                }
            }
            uint8_t *q = &parent[((quadrant_y * half + y) * edge + quadrant_x * half + x) * 4];
            if (alpha == 0) {
                std::memset(q, 0, 4);
                continue;
            }
            for (size_t c = 0; c < 3; ++c) {
                q[c] = static_cast<uint8_t>((sum[c] + alpha / 2) / alpha);
            }
            q[3] = static_cast<uint8_t>((alpha + 2) / 4);
        }
    }
}

// Which of the charts whose top zoom a tile's zoom is it draws: those ranked before `limit`
// (they lie over the tiles below), or the others (they lie under them).
struct Layer {
    size_t limit = SIZE_MAX;
    bool over = true;
};

// The pixels at `zoom` of the charts of a layer whose top zoom it is, each from the first that
// covers it.
Rgba draw_tile(const Plan &plan, JobSlot &slot, Worker &w, int zoom, const TileKey &t, const Layer &layer) {
    const auto edge = static_cast<int64_t>(plan.edge());
    Rgba rgba;
    size_t filled = 0;
    for (const JobChart &jc : slot.charts) {
        const TileChart &c = (*plan.charts)[jc.chart];
        if (c.top_zoom != zoom || (plan.rank[jc.chart] < layer.limit) != layer.over ||
            filled == plan.edge() * plan.edge() || !tile_meets(c.place, zoom, t)) {
            continue;
        }
        if (rgba.empty()) {
            rgba.assign(plan.tile_bytes(), 0);
            w.grid.lats.resize(plan.edge());
            w.grid.lons.resize(plan.edge());
            const int pixel_zoom = zoom + plan.pixel_zooms;
            for (int64_t i = 0; i < edge; ++i) {
                w.grid.lats[static_cast<size_t>(i)] =
                    grid_latitude(pixel_zoom, static_cast<double>(t.y * edge + i) + 0.5);
                w.grid.lons[static_cast<size_t>(i)] =
                    grid_longitude(pixel_zoom, static_cast<double>(t.x * edge + i) + 0.5);
            }
        }
        sample_chart(c.place, w.grid, w.pixels);
        const uint8_t *raster = jc.raster->indices.get();
        for (size_t i = 0; i < w.pixels.size(); ++i) {
            uint8_t *p = &rgba[i * 4];
            if (w.pixels[i] < 0 || p[3] != 0) {
                continue;
            }
            const uint8_t v = raster[w.pixels[i]];
            if (v == kUnset) {
                continue;
            }
            std::memcpy(p, &c.colours.rgb[v], 3);
            p[3] = 255;
            ++filled;
            slot.written.add(t.x * edge + static_cast<int64_t>(i) % edge, t.y * edge + static_cast<int64_t>(i) / edge,
                             plan.max_zoom - zoom);
        }
    }
    return filled > 0 ? rgba : Rgba{};
}

// `top` laid over `bottom` (alpha over): the reduced pixels of larger-scale charts over the
// pixels of the charts whose top zoom this is.
Rgba laid_over(Rgba top, const Rgba &bottom) {
    if (top.empty() || bottom.empty()) {
        return top.empty() ? bottom : top;
    }
    for (size_t i = 0; i < top.size(); i += 4) {
        const unsigned ta = top[i + 3];
        const unsigned ba = bottom[i + 3];
        if (ta == 255 || ba == 0) {
            continue;
        }
        const unsigned below = ba * (255 - ta);  // the bottom's share, of 255 * 255
        const unsigned alpha = ta * 255 + below;
        for (size_t c = 0; c < 3; ++c) {
            top[i + c] = static_cast<uint8_t>((top[i + c] * ta * 255 + bottom[i + c] * below + alpha / 2) / alpha);
        }
        top[i + 3] = static_cast<uint8_t>((alpha + 127) / 255);
    }
    return top;
}

// Whether a chart drawn at `zoom` or below it meets the tile.
size_t chart_of(const JobChart &jc) { return jc.chart; }
size_t chart_of(size_t chart) { return chart; }

bool meets_any(const Plan &plan, const JobSlot &slot, int zoom, const TileKey &t) {
    return std::any_of(slot.charts.begin(), slot.charts.end(), [&](const JobChart &jc) {
        const TileChart &c = (*plan.charts)[jc.chart];
        return c.top_zoom >= zoom && tile_meets(c.place, zoom, t);
    });
}

// The first rank of the charts drawn below `zoom` that meet the tile: the charts whose top
// zoom it is and that rank before it lie over the tiles below, the others under them.
template <class Charts>
size_t deeper_rank(const Plan &plan, const Charts &charts, int zoom, const TileKey &t) {
    size_t first = SIZE_MAX;
    for (const auto &item : charts) {
        const size_t chart = chart_of(item);
        const TileChart &c = (*plan.charts)[chart];
        if (c.top_zoom > zoom && plan.rank[chart] < first && tile_meets(c.place, zoom, t)) {
            first = plan.rank[chart];
        }
    }
    return first;
}

// A tile and every tile below it, each written after those below it: the charts drawn deeper
// reduced from the tiles below, laid between the charts whose top zoom this is: those of a
// larger scale over them, the others under them.
Rgba make_tile(const Plan &plan, JobSlot &slot, Worker &w, int zoom, const TileKey &t) {
    ++slot.looked;
    Rgba reduced;
    if (zoom < plan.max_zoom) {
        for (int q = 0; q < 4; ++q) {
            const TileKey child{2 * t.x + q % 2, 2 * t.y + q / 2};
            if (!meets_any(plan, slot, zoom + 1, child)) {
                continue;
            }
            const Rgba below = make_tile(plan, slot, w, zoom + 1, child);
            if (!below.empty()) {
                if (reduced.empty()) {
                    reduced.assign(plan.tile_bytes(), 0);
                }
                shrink_into(plan.edge(), below, static_cast<size_t>(q % 2), static_cast<size_t>(q / 2), reduced);
            }
        }
    }
    const size_t limit = deeper_rank(plan, slot.charts, zoom, t);
    Rgba rgba = laid_over(draw_tile(plan, slot, w, zoom, t, {limit, true}),
                          laid_over(std::move(reduced), draw_tile(plan, slot, w, zoom, t, {limit, false})));
    if (!rgba.empty()) {
        slot.tiles.push_back({zoom, t, encode_tile(w.encoder, rgba.data(), static_cast<uint32_t>(plan.edge()))});
    }
    return rgba;
}

// The tiles above the job zoom, each from the tiles below it (the jobs before it) and the
// pixels its own job sampled: the tiles below one tile come one after another, so each zoom
// holds one tile at most.
struct Above {
    struct Pending {
        bool open = false;
        TileKey key;
        Rgba rgba;
    };
    std::vector<Pending> levels;  // by zoom
    TileEncoder encoder;
};

// A tile's pixels reduced into its parent's quarter.
void add_above(const Plan &plan, Above &above, int zoom, const TileKey &child, const Rgba &rgba) {
    if (zoom < plan.min_zoom || rgba.empty()) {
        return;
    }
    Above::Pending &p = above.levels[static_cast<size_t>(zoom)];
    const TileKey parent{child.x / 2, child.y / 2};
    if (!p.open || p.key.x != parent.x || p.key.y != parent.y) {
        p.open = true;
        p.key = parent;
        p.rgba.assign(plan.tile_bytes(), 0);
    }
    shrink_into(plan.edge(), rgba, static_cast<size_t>(child.x % 2), static_cast<size_t>(child.y % 2), p.rgba);
}

// A tile above the job zoom, once every tile below it is in: written, and reduced into its
// parent.
void finish_above(const Plan &plan, Above &above, const Job &job, const Rgba &over, const Rgba &under,
                  const TileOut &out, int64_t &written) {
    Above::Pending &p = above.levels[static_cast<size_t>(job.zoom)];
    Rgba reduced;
    if (p.open && p.key.x == job.key.x && p.key.y == job.key.y) {
        p.open = false;
        reduced = std::move(p.rgba);
    }
    const Rgba rgba = laid_over(over, laid_over(std::move(reduced), under));
    if (rgba.empty()) {
        return;
    }
    out(job.zoom, job.key.x, job.key.y, encode_tile(above.encoder, rgba.data(), static_cast<uint32_t>(plan.edge())));
    ++written;
    add_above(plan, above, job.zoom - 1, job.key, rgba);
}

// Decoded charts, shared by the workers. A job takes all its charts at once: it starts when
// the rasters the running jobs hold and its own fit the budget (or when no other job runs),
// opens those not yet decoded, and gives them back when made. A worker that waits, for room
// or for a raster, decodes bands of the rasters being decoded meanwhile, so that a chart is
// decoded on every worker that needs it. Rasters no job holds are kept, the least lately used
// going first, while they fit the budget.
class ChartCache {
  public:
    ChartCache(std::vector<TileChart> &charts, size_t budget, std::function<void(const std::string &)> warn)
        : charts_(charts), entries_(charts.size()), budget_(budget), warn_(std::move(warn)) {}

    void acquire(std::vector<JobChart> &job) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_helping(lock, [&] { return running_ == 0 || fits(job); });
        ++running_;
        for (const JobChart &jc : job) {
            ++entries_[jc.chart].holders;
        }
        std::vector<std::shared_ptr<const Decoded>> gone = make_room(job);
        std::vector<size_t> mine;
        for (const JobChart &jc : job) {
            Entry &e = entries_[jc.chart];
            if (!e.raster && !e.decoding && !e.failure) {
                e.decoding = true;
                bytes_ += size_of(jc.chart);
                mine.push_back(jc.chart);
            }
        }
        lock.unlock();
        gone.clear();
        open_decodes(mine, job);
        lock.lock();
        for (JobChart &jc : job) {
            Entry &e = entries_[jc.chart];
            wait_helping(lock, [&] { return !e.decoding; });
            if (!e.raster) {  // its decoder failed: the run is ending with the decoder's reason
                const std::exception_ptr failure = e.failure;
                lock.unlock();
                release(job);
                if (failure) {
                    std::rethrow_exception(failure);
                }
                fail(charts_[jc.chart].path + ": could not be decoded\n");
            }
            jc.raster = e.raster;
        }
    }

    void release(std::vector<JobChart> &job) {
        std::vector<std::shared_ptr<const Decoded>> gone;  // freed after the lock is let go
        const std::lock_guard<std::mutex> lock(mutex_);
        for (JobChart &jc : job) {
            Entry &e = entries_[jc.chart];
            --e.holders;
            e.used = ++clock_;
            jc.raster.reset();
        }
        --running_;
        gone = make_room({});
        changed_.notify_all();
    }

  private:
    struct Entry {
        std::shared_ptr<const Decoded> raster;
        std::unique_ptr<ChartDecode> work;  // its bands, while it is decoded
        std::exception_ptr failure;         // why its decoding failed, for every job that waits for it
        bool decoding = false;
        int holders = 0;
        uint64_t used = 0;
    };

    // Makes room for the charts this job took, in turn, and opens their bands to the workers.
    // A failure is kept in the chart's entry, so that a job waiting for the chart ends with
    // the same reason, then goes on to the caller.
    void open_decodes(const std::vector<size_t> &mine, std::vector<JobChart> &job) {
        for (size_t i = 0; i < mine.size(); ++i) {
            std::unique_ptr<ChartDecode> work;
            try {
                work = start_decode(charts_[mine[i]]);
            } catch (...) {
                std::unique_lock<std::mutex> lock(mutex_);
                entries_[mine[i]].failure = std::current_exception();
                for (size_t j = i; j < mine.size(); ++j) {
                    entries_[mine[j]].decoding = false;
                    bytes_ -= size_of(mine[j]);
                }
                changed_.notify_all();
                lock.unlock();
                release(job);
                throw;
            }
            if (work->bands == 0) {
                finish(mine[i], *work);
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            entries_[mine[i]].work = std::move(work);
            changed_.notify_all();
        }
    }

    // Waits until `ready`, decoding bands of other rasters while there are any to take.
    template <class Ready>
    void wait_helping(std::unique_lock<std::mutex> &lock, Ready ready) {
        while (!ready()) {
            if (!decode_a_band(lock)) {
                changed_.wait(lock);
            }
        }
    }

    // Decodes a band of a raster being decoded, if one is left to take; the worker that
    // decodes a raster's last band finishes it. False when there was none.
    bool decode_a_band(std::unique_lock<std::mutex> &lock) {
        const auto open = std::find_if(entries_.begin(), entries_.end(),
                                       [](const Entry &e) { return e.work && e.work->next < e.work->bands; });
        if (open == entries_.end()) {
            return false;
        }
        const auto chart = static_cast<size_t>(open - entries_.begin());
        ChartDecode &work = *open->work;
        const int32_t band = work.next++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            decode_band(charts_[chart], work, band);
        } catch (...) {  // the raster must still be finished, or its waiters would wait on
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !work.failure) {
            work.failure = failure;
        }
        if (++work.done == work.bands) {
            lock.unlock();
            finish(chart, work);
            lock.lock();
        }
        return true;
    }

    // A raster whose bands are all in: kept for the jobs, or its failure for them.
    void finish(size_t chart, ChartDecode &work) {
        std::shared_ptr<const Decoded> raster;
        std::exception_ptr failure;
        try {
            raster = finish_decode(charts_[chart], work, warn_);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        Entry &e = entries_[chart];
        e.raster = std::move(raster);
        e.failure = failure;
        e.decoding = false;
        e.work.reset();
        if (failure) {
            bytes_ -= size_of(chart);
        }
        changed_.notify_all();
    }

    size_t size_of(size_t chart) const {
        return static_cast<size_t>(charts_[chart].image.width) * static_cast<size_t>(charts_[chart].image.height);
    }

    bool held(size_t chart, const std::vector<JobChart> &job) const {
        return entries_[chart].holders > 0 ||
               std::any_of(job.begin(), job.end(), [&](const JobChart &jc) { return jc.chart == chart; });
    }

    // Whether the job's charts fit beside those held, once the rasters no job holds have gone.
    bool fits(const std::vector<JobChart> &job) const {
        size_t bytes = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry &e = entries_[i];
            if ((e.raster || e.decoding) && held(i, job)) {
                bytes += size_of(i);
            }
        }
        for (const JobChart &jc : job) {
            const Entry &e = entries_[jc.chart];
            if (!e.raster && !e.decoding) {
                bytes += size_of(jc.chart);
            }
        }
        return bytes <= budget_;
    }

    // Lets the least lately used rasters that no job holds go, while the job's new ones do
    // not fit beside the rest: returned, to be freed once the lock is let go.
    std::vector<std::shared_ptr<const Decoded>> make_room(const std::vector<JobChart> &job) {
        std::vector<std::shared_ptr<const Decoded>> gone;
        size_t need = 0;
        for (const JobChart &jc : job) {
            const Entry &e = entries_[jc.chart];
            need += !e.raster && !e.decoding ? size_of(jc.chart) : 0;
        }
        while (bytes_ + need > budget_) {
            Entry *oldest = nullptr;
            size_t which = 0;
            for (size_t i = 0; i < entries_.size(); ++i) {
                Entry &e = entries_[i];
                if (e.raster && !held(i, job) && (oldest == nullptr || e.used < oldest->used)) {
                    oldest = &e;
                    which = i;
                }
            }
            if (oldest == nullptr) {
                break;
            }
            bytes_ -= size_of(which);
            gone.push_back(std::move(oldest->raster));
        }
        return gone;
    }

    std::vector<TileChart> &charts_;
    std::vector<Entry> entries_;  // by chart
    size_t budget_;
    std::function<void(const std::string &)> warn_;
    size_t bytes_ = 0;  // rasters kept, held or being decoded
    int running_ = 0;   // jobs holding charts
    uint64_t clock_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

namespace {

// A chart whose index table is broken: its rows where a scan finds them, else refused.
void find_rows_by_scanning(TileChart &c, std::vector<TileChart> &charts,
                           const std::function<void(const std::string &)> &warn) {
    std::vector<RowPlace> rows;
    allocate(rows, static_cast<size_t>(c.image.height), c.path, "the rows' places");
    c.row_offsets = scanned_offsets(c, rows);
    const int64_t found = rows_found(c.row_offsets);
    if (found == 0 && c.image.height > 0) {
        close_tile_charts(charts);
        fail(c.path + ": no row of the chart can be read: its index is broken and a scan finds no row\n");
    }
    warn("Warning: " + c.path + ": its index is broken; " + std::to_string(found) + " of " +
         std::to_string(c.image.height) + " rows found by scanning" +
         (found < c.image.height ? ", the rest left transparent\n" : "\n"));
}

}  // namespace

std::vector<TileChart> open_tile_charts(const std::vector<std::string> &paths, const std::vector<std::string> &palettes,
                                        const std::function<void(const std::string &)> &warn) {
    std::vector<TileChart> charts(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        TileChart &c = charts[i];
        c.path = paths[i];
        if (!open_chart_named(c.path, c.image)) {
            close_tile_charts(charts);
            fail("");  // the reader has said why
        }
        std::string why;
        if (!place_chart(c.image, c.place, why)) {
            close_tile_charts(charts);
            fail(c.path + ": " + why + "\n");
        }
        for (const std::string &palette : palettes) {
            c.palette_colours.push_back(palette_colours(c.image, c.path.c_str(), palette));
        }
        c.colours = c.palette_colours.front();
        if (!index_table_sound(c.image, read_header_info(c.image).end_of_header)) {
            find_rows_by_scanning(c, charts, warn);
        }
    }
    for (const TileChart &c : charts) {
        if (!c.place.datum_warning.empty()) {
            warn("Warning: " + c.path + ": " + c.place.datum_warning + "\n");
        }
    }
    return charts;
}

void close_tile_charts(std::vector<TileChart> &charts) {
    for (TileChart &c : charts) {
        if (c.image.pFile != nullptr) {
            bsb_close(&c.image);
            c.image.pFile = nullptr;
        }
    }
}

int chart_max_zoom(const ChartPlace &place) {
    constexpr double kMetresPerDegree = bsb_earth::kSemiMajorAxis * bsb_earth::kPi / 180.0;
    const double cx = place.width / 2.0;
    const double cy = place.height / 2.0;
    double lat[3] = {};
    double lon[3] = {};
    const double at[3][2] = {{cx, cy}, {cx + 1, cy}, {cx, cy + 1}};
    for (int i = 0; i < 3; ++i) {
        bsb_pixel_to_latlon(&place.georef, at[i][0], at[i][1], &lat[i], &lon[i]);
    }
    const double k = std::cos(lat[0] * bsb_earth::kPi / 180.0);
    auto east = [&](int i) { return std::remainder(lon[i] - lon[0], 360.0) * k * kMetresPerDegree; };
    auto north = [&](int i) { return (lat[i] - lat[0]) * kMetresPerDegree; };
    // the ground a chart pixel covers, as a square of the same area
    const double size = std::sqrt(std::fabs(east(1) * north(2) - east(2) * north(1)));
    for (int z = 0; z < kMaxZoom; ++z) {
        if (grid_pixel_metres(z, lat[0]) <= size) {
            return z;
        }
    }
    return kMaxZoom;
}

int coverage_min_zoom(const std::vector<TileChart> &charts) {
    double north = charts[0].place.box.north;
    double south = charts[0].place.box.south;
    double west = charts[0].place.box.west;
    double east = charts[0].place.box.east;
    for (const TileChart &c : charts) {
        const double shift = 360.0 * std::round((charts[0].place.georef.mid_lon - c.place.georef.mid_lon) / 360.0);
        north = std::max(north, c.place.box.north);
        south = std::min(south, c.place.box.south);
        west = std::min(west, c.place.box.west + shift);
        east = std::max(east, c.place.box.east + shift);
    }
    for (int z = kMaxZoom; z > 0; --z) {
        if (grid_x(z, east) - grid_x(z, west) <= kTileSize && grid_y(z, south) - grid_y(z, north) <= kTileSize) {
            return z;
        }
    }
    return 0;
}

std::vector<int64_t> plan_tiles(const std::vector<TileChart> &charts, int min_zoom, int max_zoom) {
    std::vector<int64_t> tiles;
    for (int z = min_zoom; z <= max_zoom; ++z) {
        tiles.push_back(covered_count(charts, z));
    }
    return tiles;
}

std::pair<int, int> settle_zooms(std::vector<TileChart> &charts, int min_zoom, int max_zoom,
                                 const TileEncoding &encoding) {
    if (max_zoom >= 0) {
        for (TileChart &c : charts) {
            c.top_zoom = max_zoom;
        }
        return {min_zoom, max_zoom};
    }
    int top = 0;
    // a 512 tile holds the pixels of the zoom above: one zoom less loses no chart pixel
    const int finer = encoding.size == 2 * kTileSize ? 1 : 0;
    for (TileChart &c : charts) {
        c.top_zoom = std::max(0, chart_max_zoom(c.place) - finer);
        top = std::max(top, c.top_zoom);
    }
    const int least = std::min(coverage_min_zoom(charts), top);
    for (TileChart &c : charts) {
        c.top_zoom = std::max(c.top_zoom, least);  // every chart drawn at one zoom at least
    }
    return {least, top};
}

std::string plan_text(const std::vector<TileChart> &charts, int min_zoom, int max_zoom, size_t palettes) {
    const std::vector<int64_t> tiles = plan_tiles(charts, min_zoom, max_zoom);
    std::string text;
    int64_t total = 0;
    for (int z = min_zoom; z <= max_zoom; ++z) {
        const int64_t n = tiles[static_cast<size_t>(z - min_zoom)];
        char line[64];
        std::snprintf(line, sizeof line, "zoom %2d: %lld tiles\n", z, static_cast<long long>(n));
        text += line;
        total += n;
    }
    text += "total: " + std::to_string(total * static_cast<int64_t>(palettes)) + " tiles";
    if (palettes > 1) {
        text += " (" + std::to_string(total) + " for each of " + std::to_string(palettes) + " palettes)";
    }
    return text + "\n";
}

namespace {

// The jobs in the order their tiles are written: each tile above the job zoom after every
// tile below it (the tiles below one tile one after another, as the quadtree orders them).
std::vector<Job> job_list(const std::vector<TileChart> &charts, const Plan &plan) {
    std::vector<std::pair<uint64_t, Job>> jobs;  // by the last job-zoom tile below it
    for (int z = plan.min_zoom; z <= plan.job_zoom; ++z) {
        const auto shift = static_cast<unsigned>(2 * (plan.job_zoom - z));
        for (const TileKey &t : covered_tiles(charts, z)) {
            jobs.emplace_back(((morton(t) + 1) << shift) - 1, Job{z, t});
        }
    }
    std::sort(jobs.begin(), jobs.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.zoom > b.second.zoom;
    });
    std::vector<Job> list;
    list.reserve(jobs.size());
    for (const auto &[last, job] : jobs) {
        list.push_back(job);
    }
    return list;
}

size_t largest_chart(const std::vector<TileChart> &charts) {
    size_t largest = 0;
    for (const TileChart &c : charts) {
        largest = std::max(largest, static_cast<size_t>(c.image.width) * static_cast<size_t>(c.image.height));
    }
    return largest;
}

// A job's charts: those it draws from (a job of the job zoom: those drawn there or below that
// meet its tile; a tile above it: those whose top zoom it is), in priority order, their
// rasters decoded or taken from the cache.
void gather_charts(const Plan &plan, ChartCache &cache, JobSlot &slot, const Job &job) {
    slot = JobSlot{};
    for (const size_t chart : plan.priority) {
        const TileChart &c = (*plan.charts)[chart];
        const bool drawn = job.zoom == plan.job_zoom ? c.top_zoom >= job.zoom : c.top_zoom == job.zoom;
        if (drawn && tile_meets(c.place, job.zoom, job.key)) {
            slot.charts.push_back({chart, nullptr});
        }
    }
    cache.acquire(slot.charts);
}

// The most raster bytes one job at `job_zoom` draws from.
size_t job_bytes(const std::vector<TileChart> &charts, int job_zoom) {
    const auto n = static_cast<int64_t>(1) << job_zoom;
    std::unordered_map<uint64_t, size_t> bytes;  // by tile
    size_t most = 0;
    for (const TileChart &c : charts) {
        if (c.top_zoom < job_zoom) {
            continue;
        }
        const TileSpan span = tile_span(c.place, job_zoom);
        for (int64_t x = span.x0; x <= span.x1; ++x) {
            for (int64_t y = span.y0; y <= span.y1; ++y) {
                size_t &b = bytes[morton({((x % n) + n) % n, y})];
                b += static_cast<size_t>(c.image.width) * static_cast<size_t>(c.image.height);
                most = std::max(most, b);
            }
        }
    }
    return most;
}

// The job zoom: three zooms above the top, or fewer where a job would draw from more charts
// than half the budget holds (a tile at a low zoom that meets many charts drawn there).
int job_zoom_for(const std::vector<TileChart> &charts, int min_zoom, int max_zoom, size_t budget) {
    size_t all = 0;
    for (const TileChart &c : charts) {
        all += static_cast<size_t>(c.image.width) * static_cast<size_t>(c.image.height);
    }
    int depth = kJobDepth;
    while (depth > 0 && all > budget / 2 && job_bytes(charts, std::max(min_zoom, max_zoom - depth)) > budget / 2) {
        --depth;
    }
    return std::max(min_zoom, max_zoom - depth);
}

// The zooms and the order of the charts: the largest scale (smallest SC=) first, a tie to
// the chart named later; no SC= last.
Plan plan_pyramid(std::vector<TileChart> &charts, int min_zoom, int max_zoom, const TileEncoding &encoding) {
    Plan plan;
    plan.encoding = encoding;
    plan.pixel_zooms = encoding.size / kTileSize == 2 ? 1 : 0;
    plan.charts = &charts;
    plan.min_zoom = min_zoom;
    plan.max_zoom = max_zoom;
    plan.job_zoom = job_zoom_for(charts, min_zoom, max_zoom, largest_chart(charts) + kCacheBudget);
    for (size_t i = 0; i < charts.size(); ++i) {
        plan.priority.push_back(i);
    }
    auto scale_of = [&](size_t i) { return charts[i].place.scale > 0 ? charts[i].place.scale : INT64_MAX; };
    std::stable_sort(plan.priority.begin(), plan.priority.end(), [&](size_t a, size_t b) {
        return scale_of(a) != scale_of(b) ? scale_of(a) < scale_of(b) : a > b;
    });
    plan.rank.resize(charts.size());
    for (size_t r = 0; r < plan.priority.size(); ++r) {
        plan.rank[plan.priority[r]] = r;
    }
    return plan;
}

// A job's make: a job-zoom tile and every tile below it, or a tile above them sampled.
void make_job(const Plan &plan, JobSlot &slot, Worker &w, const Job &job) {
    if (job.zoom == plan.job_zoom) {
        slot.root = make_tile(plan, slot, w, job.zoom, job.key);
    } else {
        ++slot.looked;
        const size_t limit = deeper_rank(plan, plan.priority, job.zoom, job.key);
        slot.over_root = draw_tile(plan, slot, w, job.zoom, job.key, {limit, true});
        slot.root = draw_tile(plan, slot, w, job.zoom, job.key, {limit, false});
    }
}

// A job's write, in job order: its tiles, then its root into the zooms above the jobs'; or
// a tile above them, with the tiles below it.
void write_job(const Plan &plan, JobSlot &slot, const Job &job, Above &above, const TileOut &out,
               PyramidSummary &summary, PixelBox &written) {
    for (const EncodedTile &tile : slot.tiles) {
        out(tile.zoom, tile.key.x, tile.key.y, tile.png);
        ++summary.tiles;
    }
    slot.tiles.clear();
    if (job.zoom == plan.job_zoom) {
        add_above(plan, above, plan.job_zoom - 1, job.key, slot.root);
    } else {
        finish_above(plan, above, job, slot.over_root, slot.root, out, summary.tiles);
    }
    slot.root = {};
    slot.over_root = {};
    written.add(slot.written);
}

// The box of the written pixels, in degrees.
void set_bounds(PyramidSummary &summary, const PixelBox &written, int max_zoom) {
    if (written.max_x < 0) {
        return;
    }
    summary.box.west = grid_longitude(max_zoom, static_cast<double>(written.min_x));
    summary.box.east = grid_longitude(max_zoom, static_cast<double>(written.max_x + 1));
    summary.box.north = grid_latitude(max_zoom, static_cast<double>(written.min_y));
    summary.box.south = grid_latitude(max_zoom, static_cast<double>(written.max_y + 1));
}

}  // namespace

PyramidSummary make_pyramid(std::vector<TileChart> &charts, int min_zoom, int max_zoom, int threads, const TileOut &out,
                            const TileProgress &progress, const std::function<void(const std::string &)> &warn,
                            const TileEncoding &encoding) {
    Plan plan = plan_pyramid(charts, min_zoom, max_zoom, encoding);
    const std::vector<Job> jobs = job_list(charts, plan);
    int64_t total = 0;
    for (const int64_t n : plan_tiles(charts, min_zoom, max_zoom)) {
        total += n;
    }
    ChartCache cache(charts, largest_chart(charts) + kCacheBudget, warn);

    // slots past the workers' own let them run on past a long job the writer waits for;
    // capped, as each holds a job's tiles
    const int workers = std::max(1, threads);
    const int slots = workers + 2 + std::min(2 * workers, 16);
    std::vector<JobSlot> job_slots(static_cast<size_t>(slots));
    std::vector<Worker> worker_state(static_cast<size_t>(slots));  // one a slot: no sharing between workers
    for (Worker &w : worker_state) {
        w.encoder.encoding = encoding;
    }
    auto make = [&](int64_t job, int s) {
        JobSlot &slot = job_slots[static_cast<size_t>(s)];
        gather_charts(plan, cache, slot, jobs[static_cast<size_t>(job)]);
        try {
            make_job(plan, slot, worker_state[static_cast<size_t>(s)], jobs[static_cast<size_t>(job)]);
        } catch (...) {
            cache.release(slot.charts);
            throw;
        }
        cache.release(slot.charts);  // the rasters may go once no job holds them
    };
    PyramidSummary summary;
    summary.min_zoom = min_zoom;
    summary.max_zoom = max_zoom;
    PixelBox written;
    Above above;
    above.encoder.encoding = encoding;
    above.levels.resize(static_cast<size_t>(max_zoom) + 1);
    int64_t done = 0;
    auto write = [&](int64_t job, int s) {
        JobSlot &slot = job_slots[static_cast<size_t>(s)];
        done += slot.looked;
        write_job(plan, slot, jobs[static_cast<size_t>(job)], above, out, summary, written);
        progress(std::min(done, total), total);
        return true;
    };
    run_in_order(static_cast<int64_t>(jobs.size()), threads, slots, NoRead{}, make, write);
    set_bounds(summary, written, max_zoom + plan.pixel_zooms);
    return summary;
}
