#include "image/derived_palettes.h"

#include "image/colour.h"

#include <cmath>

namespace {

// One palette's line in CIELAB, fitted by least squares on the published colour classes.
// DAY/ and PRC/ keep the colour's hue: lightness and chroma are lines in 1, L and chroma.
// NGT/ moves the hue, and GRY/ and PRG/ weigh it: their L (and NGT/'s a and b) are lines in
// 1, L, a, b and chroma.
struct Line {
    bool hue_kept = false;
    bool grey = false;
    double l[5] = {};
    double a[5] = {};  // the chroma's line when the hue is kept
    double b[5] = {};
};

constexpr Line kDay{true,
                    false,
                    {1.4016947641537227, 0.93932861256175715, -0.013772381676602505},
                    {5.3110433925147795, 0.10124293480193047, 1.0029494257633398},
                    {}};
constexpr Line kPrc{true,
                    false,
                    {0.83453748756753077, 0.95680596634272952, -0.013702228496193925},
                    {5.4537611944634694, 0.11145974371413418, 0.98234296473621563},
                    {}};
constexpr Line kNgt{
    false,
    false,
    {24.687966067771828, -0.26871117255060611, -0.28157249549494567, -0.026106267695340007, 0.29672781679080423},
    {-3.552949608910728, 0.098013548093333305, 0.9719811541517549, 0.048627179162437591, -0.37017476800536248},
    {4.1657424813078192, -0.13524679145941543, -0.53102589713862114, 0.45867098558329067, 0.25514175208821205}};
constexpr Line kGry{
    false,
    true,
    {-0.99636586142568007, 0.99976501942632934, 0.53628452238655133, 0.047864204631004735, -0.43408066641977155},
    {},
    {}};
constexpr Line kPrg{
    false,
    true,
    {-1.3024204209774013, 1.0127136874157554, 0.56961484712197319, 0.04491598319474762, -0.43081310611493262},
    {},
    {}};

// The palettes with a line of their own, in the order of a class's entries below. DSK/ is
// DAY/ halved and NGR/ is PRG/'s grey in red, in every published chart.
constexpr const Line *kLines[5] = {&kDay, &kPrc, &kNgt, &kGry, &kPrg};
enum { kDayLine, kPrcLine, kNgtLine, kGryLine, kPrgLine };

// The colour classes of published charts: the RGB/ entry, then its DAY/, PRC/, NGT/, GRY/
// and PRG/ entries.
constexpr uint8_t kClasses[][6][3] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {55, 55, 55}, {0, 0, 0}, {0, 0, 0}},
    {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}},
    {{209, 221, 239}, {185, 210, 240}, {181, 206, 240}, {0, 0, 38}, {199, 199, 199}, {204, 204, 204}},
    {{244, 232, 193}, {238, 223, 161}, {247, 239, 181}, {30, 21, 13}, {215, 215, 215}, {222, 222, 222}},
    {{214, 219, 201}, {181, 181, 123}, {181, 191, 123}, {0, 23, 12}, {175, 175, 175}, {175, 175, 175}},
    {{114, 114, 114}, {114, 114, 114}, {114, 114, 114}, {35, 35, 35}, {114, 114, 114}, {114, 114, 114}},
    {{150, 176, 155}, {38, 212, 84}, {38, 212, 84}, {1, 50, 1}, {120, 120, 120}, {120, 120, 120}},
    {{219, 73, 150}, {219, 73, 150}, {219, 73, 150}, {64, 0, 64}, {138, 138, 138}, {145, 145, 145}},
    {{221, 234, 247}, {214, 227, 245}, {213, 230, 250}, {0, 0, 28}, {226, 226, 226}, {230, 230, 230}},
    {{239, 216, 163}, {214, 192, 107}, {214, 192, 107}, {24, 19, 10}, {191, 191, 191}, {191, 191, 191}},
    {{94, 153, 193}, {37, 138, 191}, {37, 138, 191}, {0, 55, 55}, {104, 104, 104}, {104, 104, 104}},
};

// How far, in CIE76, a class's departure from the line carries: at this distance from one
// class a colour takes half of it; a colour far from every class keeps the line's value.
constexpr double kReach = 12.0;

// NGT/'s brightest published entry, the grey 55 that black becomes: the night line would
// pass it for vivid yellows and greens, which no published chart has, and a night palette
// must stay dim so as not to take the watch's eyes.
constexpr uint32_t kNightBrightest = 0x373737U;
// And its most vivid, the magenta 64,0,64: a vivid green's night colour asks for more
// chroma than so dim a colour has in sRGB, which the gamut would pay for in lightness.
constexpr uint32_t kNightMostVivid = 0x400040U;

uint32_t key_of(const uint8_t *rgb) {
    return static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]) << 16;
}

double chroma(const Lab &c) { return std::sqrt(c.a * c.a + c.b * c.b); }

double dot(const double *k, const double *f, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += k[i] * f[i];
    }
    return sum;
}

Lab on_line(const Line &line, const Lab &c) {
    const double tone[3] = {1.0, c.l, chroma(c)};
    const double all[5] = {1.0, c.l, c.a, c.b, chroma(c)};
    if (line.grey) {
        return {dot(line.l, all, 5), 0.0, 0.0};
    }
    if (!line.hue_kept) {
        return {dot(line.l, all, 5), dot(line.a, all, 5), dot(line.b, all, 5)};
    }
    const double now = tone[2];
    const double wanted = std::fmax(0.0, dot(line.a, tone, 3));
    const double l = dot(line.l, tone, 3);
    return now > 0.0 ? Lab{l, c.a * wanted / now, c.b * wanted / now} : Lab{l, 0.0, 0.0};
}

// The line's value moved by the classes' departures, each weighted 1 / d² by its distance
// against 1 / kReach² for the line itself; a class's own colour takes its entry whole.
Lab derived(int which, const Lab &c) {
    const Line &line = *kLines[which];
    const Lab base = on_line(line, c);
    double total = 1.0 / (kReach * kReach);
    Lab shift;
    for (const auto &entries : kClasses) {
        const Lab source = lab_of_key(key_of(entries[0]));
        const Lab published = lab_of_key(key_of(entries[1 + which]));
        const Lab line_there = on_line(line, source);
        const Lab departure{published.l - line_there.l, published.a - line_there.a, published.b - line_there.b};
        const double d2 = delta_e2(c, source);
        if (d2 == 0.0) {
            return {base.l + departure.l, base.a + departure.a, base.b + departure.b};
        }
        total += 1.0 / d2;
        shift = {shift.l + departure.l / d2, shift.a + departure.a / d2, shift.b + departure.b / d2};
    }
    return {base.l + shift.l / total, base.a + shift.a / total, base.b + shift.b / total};
}

double grey_lightness(int v) { return lab_of_key(static_cast<uint32_t>(v) * 0x010101U).l; }

// The grey whose lightness is nearest `l` (the darker of two as near): greys grow lighter
// with their code, so a halving search finds it.
uint32_t grey_of(double l) {
    int low = 0;
    int high = 255;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (grey_lightness(mid) < l) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    const int v = low > 0 && l - grey_lightness(low - 1) <= grey_lightness(low) - l ? low - 1 : low;
    return static_cast<uint32_t>(v) * 0x010101U;
}

// A night colour held to the published night's brightest lightness and most vivid chroma.
Lab dim(const Lab &night) {
    const double most = chroma(lab_of_key(kNightMostVivid));
    const double now = chroma(night);
    const double scale = now > most ? most / now : 1.0;
    return {std::fmin(night.l, lab_of_key(kNightBrightest).l), night.a * scale, night.b * scale};
}

}  // namespace

AlternateColours derived_alternates(uint32_t rgb_key) {
    const Lab c = lab_of_key(rgb_key);
    const uint32_t day = key_of_lab(derived(kDayLine, c));
    uint32_t dusk = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        dusk |= ((((day >> shift) & 0xFFU) + 1U) / 2U) << shift;  // each channel halved, rounded up
    }
    const uint32_t prg = grey_of(derived(kPrgLine, c).l);
    const Lab night = dim(derived(kNgtLine, c));
    return {
        day, dusk, key_of_lab(night), prg & 0xFFU, grey_of(derived(kGryLine, c).l), key_of_lab(derived(kPrcLine, c)),
        prg};
}
