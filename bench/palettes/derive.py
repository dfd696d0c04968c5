#!/usr/bin/env python3
"""How chartpack derives a made chart's seven alternate palettes from its RGB/ colours.

Reads the palettes of published charts, fits the derivation on them and judges it chart by
chart, each held out of the fit that predicts it: the CIEDE2000 between each derived entry
and the nearest entry any published chart gives that RGB/ colour. Prints the C++ constants
of the fit on all of them (src/image/derived_palettes.cpp).

    bench/palettes/derive.py [CHART.KAP ...]     # default: ../shared/charts/*.KAP

What the charts show:
- DSK/ is DAY/ halved, each channel rounded up: (c + 1) / 2, in every entry.
- The rest follow the colour in CIELAB. DAY/ and PRC/ make a pale RGB/ colour deeper: their
  lightness and chroma are straight lines in the colour's lightness and chroma (least
  squares), the hue kept. NGT/ turns lightness around (black becomes a dim grey, white
  black) and moves the hue (a mid blue goes to a dim cyan): its L, a and b are each a
  straight line in the colour's L, a, b and chroma, held to the lightness of its brightest
  published entry (black's grey 55) and the chroma of its most vivid (magenta 64,0,64),
  which the line would pass for vivid yellows and greens no chart has. GRY/ and PRG/ are greys whose lightness
  is such a line too (blues and greens go darker than their lightness, magenta lighter), and
  NGR/ is PRG/'s grey in the red channel alone.
- Each published colour class departs from the lines in its own way (a green fill that
  DAY/ makes vivid, greys picked by hand): the departures, at the classes, are carried to
  the colours near them, weighted 1 / d^2 by their CIE76 distance d against a constant
  1 / R^2 that lets a colour far from every class keep the line's value.
"""
import glob
import math
import os
import sys

TAGS = ["DAY", "DSK", "NGT", "NGR", "GRY", "PRC", "PRG"]
# Which palettes follow a line of their own; DSK/ is DAY/'s, NGR/ shares PRG/'s grey.
CHROMATIC = ["DAY", "PRC", "NGT"]
GREY = ["GRY", "PRG"]
HUE_KEPT = ["DAY", "PRC"]
REACH = 12.0  # R: how far, in CIE76, a class's departure carries
NIGHT_L = None  # NGT/'s brightest published entry, black's grey 55: no night colour goes above it


def read_palettes(path):
    with open(path, "rb") as f:
        head = f.read(65536)
    text = head.split(b"\x1a", 1)[0].decode("latin-1")
    pal = {}
    for line in text.replace("\r", "").split("\n"):
        tag, _, rest = line.partition("/")
        if tag in ["RGB"] + TAGS and rest:
            n, r, g, b = (int(v) for v in rest.split(",")[:4])
            pal.setdefault(tag, {})[n] = (r, g, b)
    return pal


# sRGB (D65) and CIELAB, as src/image/colour.cpp has them.
def linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


TO_XYZ = [(0.4124564, 0.3575761, 0.1804375), (0.2126729, 0.7151522, 0.0721750), (0.0193339, 0.1191920, 0.9503041)]
TO_RGB = [(3.2404542, -1.5371385, -0.4985314), (-0.9692660, 1.8760108, 0.0415560), (0.0556434, -0.2040259, 1.0572252)]
WHITE = (0.95047, 1.0, 1.08883)
D = 6.0 / 29.0
LINEAR = [linear(c) for c in range(256)]


def lab(rgb):
    lin = [LINEAR[c] for c in rgb]
    f = []
    for i in range(3):
        t = sum(TO_XYZ[i][k] * lin[k] for k in range(3)) / WHITE[i]
        f.append(t ** (1 / 3) if t > D ** 3 else t / (3 * D * D) + 4 / 29)
    return (116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2]))


def nearest_code(v):
    best = min(range(256), key=lambda c: abs(LINEAR[c] - v))
    return best


def rgb_of_lab(c):
    fy = (c[0] + 16) / 116
    f = (fy + c[1] / 500, fy, fy - c[2] / 200)
    xyz = [(u ** 3 if u > D else 3 * D * D * (u - 4 / 29)) * WHITE[i] for i, u in enumerate(f)]
    code = [nearest_code(sum(TO_RGB[i][k] * xyz[k] for k in range(3))) for i in range(3)]
    best, best_d = tuple(code), None
    for dr in (-1, 0, 1):
        for dg in (-1, 0, 1):
            for db in (-1, 0, 1):
                k = tuple(min(255, max(0, code[i] + d)) for i, d in enumerate((dr, dg, db)))
                d = sum((x - y) ** 2 for x, y in zip(lab(k), c))
                if best_d is None or d < best_d:
                    best, best_d = k, d
    return best


GREY_L = [lab((v, v, v))[0] for v in range(256)]
NIGHT_L = GREY_L[55]
NIGHT_C = math.hypot(*lab((64, 0, 64))[1:])  # and its most vivid, the magenta: so dim a green has no more in sRGB


def grey_of_l(l):
    return min(range(256), key=lambda v: abs(GREY_L[v] - l))


def ciede2000(x, y):
    l1, a1, b1 = x
    l2, a2, b2 = y
    c1, c2 = math.hypot(a1, b1), math.hypot(a2, b2)
    cm = (c1 + c2) / 2
    g = 0.5 * (1 - math.sqrt(cm ** 7 / (cm ** 7 + 25 ** 7)))
    a1p, a2p = a1 * (1 + g), a2 * (1 + g)
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360 if c1p else 0.0
    h2p = math.degrees(math.atan2(b2, a2p)) % 360 if c2p else 0.0
    dl, dc = l2 - l1, c2p - c1p
    dh = 0.0
    if c1p * c2p:
        dh = h2p - h1p
        dh = dh - 360 if dh > 180 else dh + 360 if dh < -180 else dh
    dhh = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dh / 2))
    lm, cmp_ = (l1 + l2) / 2, (c1p + c2p) / 2
    if c1p * c2p == 0:
        hm = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hm = (h1p + h2p) / 2
    else:
        hm = (h1p + h2p + 360) / 2 if h1p + h2p < 360 else (h1p + h2p - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hm - 30)) + 0.24 * math.cos(math.radians(2 * hm))
         + 0.32 * math.cos(math.radians(3 * hm + 6)) - 0.20 * math.cos(math.radians(4 * hm - 63)))
    sl = 1 + 0.015 * (lm - 50) ** 2 / math.sqrt(20 + (lm - 50) ** 2)
    sc = 1 + 0.045 * cmp_
    sh = 1 + 0.015 * cmp_ * t
    rt = -2 * math.sqrt(cmp_ ** 7 / (cmp_ ** 7 + 25 ** 7)) * math.sin(math.radians(60 * math.exp(-((hm - 275) / 25) ** 2)))
    return math.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2 + rt * (dc / sc) * (dhh / sh))


def solve(rows, targets):
    """Least squares by the normal equations: rows of features, one target each."""
    n = len(rows[0])
    m = [[sum(r[i] * r[j] for r in rows) for j in range(n)] + [sum(r[i] * t for r, t in zip(rows, targets))]
         for i in range(n)]
    for i in range(n):
        p = max(range(i, n), key=lambda k: abs(m[k][i]))
        m[i], m[p] = m[p], m[i]
        for k in range(n):
            if k != i:
                f = m[k][i] / m[i][i]
                m[k] = [a - f * b for a, b in zip(m[k], m[i])]
    return [m[i][n] / m[i][i] for i in range(n)]


def features(c):
    """What the lines of NGT/, GRY/ and PRG/ are in: 1, L, a, b and chroma."""
    return [1.0, c[0], c[1], c[2], math.hypot(c[1], c[2])]


def tone(c):
    """What the lines of DAY/ and PRC/ are in: 1, L and chroma."""
    return [1.0, c[0], math.hypot(c[1], c[2])]


def classes(charts):
    """Every RGB/ colour the charts carry, with each palette's entry (the first chart's)."""
    table = {}
    for pal in charts:
        for n, rgb in pal["RGB"].items():
            entry = table.setdefault(rgb, {})
            for tag in TAGS:
                if n in pal.get(tag, {}):
                    entry.setdefault(tag, pal[tag][n])
    return table


def dot(k, f):
    return sum(a * b for a, b in zip(k, f))


def line_of(c, fit):
    """A palette's line at a colour: L, a, b from the fit; DAY/'s and PRC/'s keep the hue."""
    if "a" in fit:
        return (dot(fit["l"], features(c)), dot(fit["a"], features(c)), dot(fit["b"], features(c)))
    if "c" not in fit:
        return (dot(fit["l"], features(c)), 0.0, 0.0)
    l, chroma, now = dot(fit["l"], tone(c)), max(0.0, dot(fit["c"], tone(c))), math.hypot(c[1], c[2])
    return (l, c[1] * chroma / now, c[2] * chroma / now) if now > 0 else (l, 0.0, 0.0)


def fit(table):
    model = {}
    sources = [lab(rgb) for rgb in table]
    for tag in CHROMATIC + GREY:
        target = [lab(entry[tag]) for entry in table.values()]
        rows = [(tone if tag in HUE_KEPT else features)(c) for c in sources]
        f = {"l": solve(rows, [t[0] for t in target])}
        if tag in HUE_KEPT:
            f["c"] = solve(rows, [math.hypot(t[1], t[2]) for t in target])
        elif tag in CHROMATIC:
            f["a"] = solve(rows, [t[1] for t in target])
            f["b"] = solve(rows, [t[2] for t in target])
        f["classes"] = [(s, tuple(t[i] - p[i] for i in range(3)))
                        for s, t, p in zip(sources, target, (line_of(s, f) for s in sources))]
        model[tag] = f
    return model


def apply(c, f):
    base = line_of(c, f)
    total, shift = 1.0 / REACH ** 2, [0.0, 0.0, 0.0]
    for s, r in f["classes"]:
        d2 = sum((x - y) ** 2 for x, y in zip(c, s))
        if d2 == 0:
            return tuple(b + k for b, k in zip(base, r))
        total += 1.0 / d2
        shift = [k + v / d2 for k, v in zip(shift, r)]
    return tuple(b + k / total for b, k in zip(base, shift))


def derive(rgb, model):
    c = lab(rgb)
    out = {tag: rgb_of_lab(apply(c, model[tag])) for tag in CHROMATIC}
    night = apply(c, model["NGT"])
    scale = min(1.0, NIGHT_C / max(math.hypot(night[1], night[2]), 1e-9))
    out["NGT"] = rgb_of_lab((min(night[0], NIGHT_L), night[1] * scale, night[2] * scale))
    for tag in GREY:
        v = grey_of_l(apply(c, model[tag])[0])
        out[tag] = (v, v, v)
    out["DSK"] = tuple((v + 1) // 2 for v in out["DAY"])
    out["NGR"] = (out["PRG"][0], 0, 0)
    return out


def judge(names, charts):
    every = {}
    for pal in charts:
        for n, rgb in pal["RGB"].items():
            for tag in TAGS:
                every.setdefault((rgb, tag), set()).add(pal[tag][n])
    print("held-out chart   " + "  ".join(f"{t:>11}" for t in TAGS) + "   (mean / worst CIEDE2000)")
    for i, name in enumerate(names):
        model = fit(classes(charts[:i] + charts[i + 1:]))
        errors = {t: [] for t in TAGS}
        for rgb in charts[i]["RGB"].values():
            made = derive(rgb, model)
            for t in TAGS:
                errors[t].append(min(ciede2000(lab(made[t]), lab(p)) for p in every[(rgb, t)]))
        print(f"{name:<16} " + "  ".join(f"{sum(e) / len(e):5.2f}/{max(e):5.2f}" for e in errors.values()))


def constants(model):
    print("\nThe fit on every chart, for src/image/derived_palettes.cpp:")
    for tag in CHROMATIC + GREY:
        for part in ("l", "c", "a", "b"):
            if part in model[tag]:
                print(f"{tag} {part}: {{" + ", ".join(f"{k:.17g}" for k in model[tag][part]) + "}")
    print("The classes, RGB/ then DAY/ PRC/ NGT/ GRY/ PRG/:")
    for rgb, entry in classes(CHARTS).items():
        print("    {{" + "}, {".join(", ".join(str(v) for v in c) for c in [rgb] + [entry[t] for t in CHROMATIC + GREY]) + "}},")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    paths = sys.argv[1:] or sorted(glob.glob(os.path.join(here, "../../../shared/charts/*.KAP")))
    CHARTS = [read_palettes(p) for p in paths]
    for pal in CHARTS:
        for n, day in pal["DAY"].items():
            assert pal["DSK"][n] == tuple((v + 1) // 2 for v in day), "DSK/ is not DAY/ halved"
    judge([os.path.basename(p) for p in paths], CHARTS)
    constants(fit(classes(CHARTS)))
