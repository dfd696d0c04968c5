#include "image/quantize.h"

#include "common/workers.h"
#include "image/colour.h"
#include "image/nearest.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kMaxIterations = 10;
constexpr double kSettled = 1e-4;  // relative fall of the error below which k-means stops
constexpr size_t kChunk = 4096;    // colours a job of the k-means takes

struct Point {
    Lab lab;
    double weight = 0.0;
};

double axis(const Lab &lab, int k) { return k == 0 ? lab.l : k == 1 ? lab.a : lab.b; }

struct Box {
    size_t begin = 0;
    size_t end = 0;
    double error = 0.0;  // weighted squared distance to the box's mean
};

// Weighted sums over points [begin, end) along one axis: weight, first and second moment.
struct Moments {
    double w = 0.0;
    double x = 0.0;
    double xx = 0.0;
    void add(double weight, double value) {
        w += weight;
        x += weight * value;
        xx += weight * value * value;
    }
    [[nodiscard]] double error() const { return w > 0.0 ? xx - x * x / w : 0.0; }
};

double box_error(const std::vector<Point> &points, const Box &box) {
    double error = 0.0;
    for (int k = 0; k < 3; ++k) {
        Moments m;
        for (size_t i = box.begin; i < box.end; ++i) {
            m.add(points[i].weight, axis(points[i].lab, k));
        }
        error += m.error();
    }
    return error;
}

// Splits a box along its axis of largest spread where the two halves keep the least error
// along it. False when the box holds a single colour.
bool split(std::vector<Point> &points, const Box &box, Box &low, Box &high) {
    if (box.end - box.begin < 2) {
        return false;
    }
    int widest = 0;
    double widest_error = -1.0;
    for (int k = 0; k < 3; ++k) {
        Moments m;
        for (size_t i = box.begin; i < box.end; ++i) {
            m.add(points[i].weight, axis(points[i].lab, k));
        }
        if (m.error() > widest_error) {
            widest = k;
            widest_error = m.error();
        }
    }
    const auto first = points.begin() + static_cast<ptrdiff_t>(box.begin);
    const auto last = points.begin() + static_cast<ptrdiff_t>(box.end);
    std::stable_sort(first, last,
                     [&](const Point &p, const Point &q) { return axis(p.lab, widest) < axis(q.lab, widest); });
    Moments total;
    for (size_t i = box.begin; i < box.end; ++i) {
        total.add(points[i].weight, axis(points[i].lab, widest));
    }
    Moments below;
    size_t best = box.begin + 1;
    double best_error = 0.0;
    bool found = false;  // not best_error < 0: rounding leaves a lone heavy colour's error a hair below 0
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
        below.add(points[i].weight, axis(points[i].lab, widest));
        if (axis(points[i].lab, widest) == axis(points[i + 1].lab, widest)) {
            continue;  // equal values stay on one side
        }
        const Moments above{total.w - below.w, total.x - below.x, total.xx - below.xx};
        const double error = below.error() + above.error();
        if (!found || error < best_error) {
            best = i + 1;
            best_error = error;
            found = true;
        }
    }
    if (!found) {
        return false;  // every colour has the same value along the widest axis: all alike
    }
    low = {box.begin, best, 0.0};
    high = {best, box.end, 0.0};
    low.error = box_error(points, low);
    high.error = box_error(points, high);
    return true;
}

Lab mean_of(const std::vector<Point> &points, size_t begin, size_t end) {
    Lab sum;
    double w = 0.0;
    for (size_t i = begin; i < end; ++i) {
        sum.l += points[i].weight * points[i].lab.l;
        sum.a += points[i].weight * points[i].lab.a;
        sum.b += points[i].weight * points[i].lab.b;
        w += points[i].weight;
    }
    return {sum.l / w, sum.a / w, sum.b / w};
}

std::vector<Lab> median_cut(std::vector<Point> points, int count) {
    std::vector<Box> boxes{{0, points.size(), 0.0}};
    boxes[0].error = box_error(points, boxes[0]);
    while (static_cast<int>(boxes.size()) < count) {
        // the box of most error that can be split
        std::vector<size_t> order(boxes.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return boxes[x].error > boxes[y].error; });
        bool done = false;
        for (const size_t b : order) {
            Box low;
            Box high;
            if (boxes[b].error > 0.0 && split(points, boxes[b], low, high)) {
                boxes[b] = low;
                boxes.push_back(high);
                done = true;
                break;
            }
        }
        if (!done) {
            break;
        }
    }
    std::vector<Lab> means;
    for (const Box &box : boxes) {
        means.push_back(mean_of(points, box.begin, box.end));
    }
    return means;
}

// One pass of k-means: each point to its nearest mean; the sums of each mean's points.
struct Sums {
    std::vector<double> l, a, b, w;
    double error = 0.0;
    size_t worst = 0;  // the point that its mean serves worst
    double worst_error = -1.0;
    explicit Sums(size_t k) : l(k), a(k), b(k), w(k) {}
};

// The means as colours to find the nearest of.
NearestColours nearest_of(const std::vector<Lab> &means) {
    NearestColours nearest;
    nearest.lab = means;
    nearest.keys.assign(means.size(), 0);
    nearest.by_lightness.resize(means.size());
    std::iota(nearest.by_lightness.begin(), nearest.by_lightness.end(), 0U);
    std::stable_sort(nearest.by_lightness.begin(), nearest.by_lightness.end(),
                     [&](uint32_t x, uint32_t y) { return means[x].l < means[y].l; });
    return nearest;
}

// Points [begin, end) each to its nearest mean, into `sums`.
void sum_points(const std::vector<Point> &points, size_t begin, size_t end, const NearestColours &nearest,
                const std::vector<Lab> &means, Sums &sums) {
    for (size_t i = begin; i < end; ++i) {
        const Point &p = points[i];
        const auto m = static_cast<size_t>(nearest_index_lab(nearest, p.lab));
        sums.l[m] += p.weight * p.lab.l;
        sums.a[m] += p.weight * p.lab.a;
        sums.b[m] += p.weight * p.lab.b;
        sums.w[m] += p.weight;
        const double e = p.weight * delta_e2(p.lab, means[m]);
        sums.error += e;
        if (e > sums.worst_error) {
            sums.worst = i;
            sums.worst_error = e;
        }
    }
}

// A chunk's sums added to the pass's.
void add_sums(Sums &total, const Sums &sums) {
    for (size_t m = 0; m < total.w.size(); ++m) {
        total.l[m] += sums.l[m];
        total.a[m] += sums.a[m];
        total.b[m] += sums.b[m];
        total.w[m] += sums.w[m];
    }
    total.error += sums.error;
    if (sums.worst_error > total.worst_error) {
        total.worst = sums.worst;
        total.worst_error = sums.worst_error;
    }
}

// One pass of k-means over the points, a chunk a job, the chunks' sums added in order.
Sums assign_and_sum(const std::vector<Point> &points, const std::vector<Lab> &means, int64_t jobs, int threads) {
    const size_t k = means.size();
    const NearestColours nearest = nearest_of(means);
    const int slots = threads + 2;
    std::vector<Sums> partial(static_cast<size_t>(slots), Sums(k));
    Sums total(k);
    auto make = [&](int64_t job, int s) {
        Sums &sums = partial[static_cast<size_t>(s)];
        sums = Sums(k);
        const size_t begin = static_cast<size_t>(job) * kChunk;
        sum_points(points, begin, std::min(points.size(), begin + kChunk), nearest, means, sums);
    };
    auto add = [&](int64_t /*job*/, int s) {
        add_sums(total, partial[static_cast<size_t>(s)]);
        return true;
    };
    run_in_order(jobs, threads, slots, make, add);
    return total;
}

// Each mean moved to the mean of its points; the first idle one, if any, to the worst-served
// point. True when one was.
bool move_means(std::vector<Lab> &means, const Sums &total, const std::vector<Point> &points) {
    bool reseeded = false;
    for (size_t m = 0; m < means.size(); ++m) {
        if (total.w[m] > 0.0) {
            means[m] = {total.l[m] / total.w[m], total.a[m] / total.w[m], total.b[m] / total.w[m]};
        } else if (!reseeded && total.worst_error > 0.0) {
            means[m] = points[total.worst].lab;  // an idle mean takes the worst-served colour
            reseeded = true;
        }
    }
    return reseeded;
}

std::vector<Lab> refine(const std::vector<Point> &points, std::vector<Lab> means, int threads) {
    const auto jobs = static_cast<int64_t>((points.size() + kChunk - 1) / kChunk);
    threads = static_cast<int>(std::min<int64_t>(threads, jobs));  // no more workers than chunks
    double last_error = -1.0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const Sums total = assign_and_sum(points, means, jobs, threads);
        const bool reseeded = move_means(means, total, points);
        if (!reseeded && last_error >= 0.0 && last_error - total.error <= kSettled * last_error) {
            break;
        }
        last_error = total.error;
    }
    return means;
}

// Each point's nearest mean, a chunk of points a job.
std::vector<uint32_t> assign(const std::vector<Point> &points, const std::vector<Lab> &means, int threads) {
    const NearestColours nearest = nearest_of(means);
    std::vector<uint32_t> owner(points.size());
    const auto jobs = static_cast<int64_t>((points.size() + kChunk - 1) / kChunk);
    threads = static_cast<int>(std::min<int64_t>(threads, jobs));
    auto make = [&](int64_t job, int /*slot*/) {
        const size_t begin = static_cast<size_t>(job) * kChunk;
        for (size_t i = begin; i < std::min(points.size(), begin + kChunk); ++i) {
            owner[i] = static_cast<uint32_t>(nearest_index_lab(nearest, points[i].lab));
        }
    };
    run_in_order(jobs, threads, threads + 2, make, [](int64_t, int) { return true; });
    return owner;
}

// K-means leaves each colour at the mean of its points, which minimises the squared delta
// E; the mean delta E is often less at one of the heaviest points (a chart's flat colour,
// which then comes back exactly). Each mean is replaced by whichever of itself and its
// heaviest points serves its points with the least sum of delta E.
void settle(const std::vector<Point> &points, std::vector<Lab> &means, int threads) {
    constexpr size_t kCandidates = 4;  // the mean and the three heaviest points
    const size_t k = means.size();
    const std::vector<uint32_t> owner = assign(points, means, threads);
    std::vector<std::vector<size_t>> heaviest(k);
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<size_t> &top = heaviest[owner[i]];
        top.push_back(i);
        std::stable_sort(top.begin(), top.end(),
                         [&](size_t x, size_t y) { return points[x].weight > points[y].weight; });
        if (top.size() > kCandidates - 1) {
            top.pop_back();
        }
    }
    std::vector<std::vector<Lab>> candidates(k);
    for (size_t m = 0; m < k; ++m) {
        candidates[m].push_back(means[m]);
        for (const size_t i : heaviest[m]) {
            candidates[m].push_back(points[i].lab);
        }
    }
    std::vector<std::vector<double>> cost(k, std::vector<double>(kCandidates, 0.0));
    for (size_t i = 0; i < points.size(); ++i) {
        const size_t m = owner[i];
        for (size_t c = 0; c < candidates[m].size(); ++c) {
            cost[m][c] += points[i].weight * std::sqrt(delta_e2(points[i].lab, candidates[m][c]));
        }
    }
    for (size_t m = 0; m < k; ++m) {
        size_t best = 0;
        for (size_t c = 1; c < candidates[m].size(); ++c) {
            best = cost[m][c] < cost[m][best] ? c : best;
        }
        means[m] = candidates[m][best];
    }
}

}  // namespace

std::vector<uint32_t> choose_colours(const std::vector<ColourCount> &colours, int count, int threads) {
    std::vector<Point> points;
    points.reserve(colours.size());
    for (const ColourCount &c : colours) {
        points.push_back({lab_of_key(c.key), static_cast<double>(c.count)});
    }
    if (points.empty()) {
        return {};
    }
    std::vector<Lab> means = refine(points, median_cut(points, count), threads);
    settle(points, means, threads);
    std::vector<uint32_t> keys;
    for (const Lab &mean : means) {
        const uint32_t key = key_of_lab(mean);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(key);
        }
    }
    return keys;
}
