#!/usr/bin/python3
"""chartpack from a PDF side by side with poppler's own pdftoppm rendering the same page to
PPM: a 36 x 48 inch page (NOAA Custom Chart's largest paper) of vector fills, depth contours,
a graticule and soundings as text, a Mercator GEO viewport over all but its margins. Prints
each one's wall time and peak RSS (GNU time), and the ratio to pdftoppm rendering as chartpack
does: without anti-aliasing by default, with it for --antialias on.

    run_pdf.py BUILD_DIR [DPI] [--soundings N] [--coast N] [--runs N] [--base BUILD_DIR]

BUILD_DIR: e.g. build/release. --soundings: the soundings drawn as text (default 5000);
--coast: the vertices of a coast drawn as one filled and stroked polygon (default 0, none);
a NOAA Custom Chart's dense page is --soundings 30000 --coast 20000. chartpack runs with
--threads 1 and its default; --base runs another build's chartpack interleaved with this one's
and prints this one's time as a ratio to it; --runs repeats each run.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

W, H = 36 * 72, 48 * 72
PANEL = (72, 288, W - 72, H - 72)


def coast(count):
    """A coast of `count` vertices across the panel, land to the south, as a filled polygon."""
    rnd = random.Random(11)
    x0, x1 = PANEL[0], PANEL[2]
    y = (PANEL[1] + PANEL[3]) / 2
    pts = []
    for i in range(count - 2):
        y = min(max(y + rnd.uniform(-6, 6), PANEL[1] + 200), PANEL[3] - 200)
        pts.append((x0 + (x1 - x0) * i / (count - 3), y))
    pts += [(x1, PANEL[1]), (x0, PANEL[1])]
    return ("0.96 0.85 0.55 rg 0.1 0.1 0.1 RG 0.8 w %.2f %.2f m " % pts[0] +
            " ".join("%.2f %.2f l" % p for p in pts[1:]) + " h b")


def page_content(soundings=5000, coast_vertices=0):
    rnd = random.Random(7)
    ops = ["1 1 1 rg 0 0 %d %d re f" % (W, H)]
    for _ in range(3000):  # shoals and land: filled polygons of a few colours
        cx, cy = rnd.uniform(PANEL[0], PANEL[2]), rnd.uniform(PANEL[1], PANEL[3])
        r = rnd.uniform(5, 60)
        ops.append("%.3f %.3f %.3f rg" % rnd.choice([(0.98, 0.9, 0.7), (0.6, 0.8, 0.95), (0.75, 0.88, 0.98)]))
        pts = [(cx + r * rnd.uniform(0.5, 1) * c, cy + r * rnd.uniform(0.5, 1) * s)
               for c, s in [(1, 0), (0.7, 0.7), (0, 1), (-0.7, 0.7), (-1, 0), (-0.7, -0.7), (0, -1), (0.7, -0.7)]]
        ops.append("%.2f %.2f m " % pts[0] + " ".join("%.2f %.2f l" % p for p in pts[1:]) + " h f")
    ops.append("0.2 0.3 0.6 RG 0.5 w")
    for _ in range(400):  # depth contours
        x, y = rnd.uniform(PANEL[0], PANEL[2]), rnd.uniform(PANEL[1], PANEL[3])
        path = ["%.2f %.2f m" % (x, y)]
        for _ in range(50):
            x, y = x + rnd.uniform(-15, 15), y + rnd.uniform(-15, 15)
            path.append("%.2f %.2f l" % (x, y))
        ops.append(" ".join(path) + " S")
    if coast_vertices >= 3:
        ops.append(coast(coast_vertices))
    ops.append("0 0 0 RG 0.6 w")
    for i in range(13):
        x = PANEL[0] + (PANEL[2] - PANEL[0]) * i / 12
        y = PANEL[1] + (PANEL[3] - PANEL[1]) * i / 12
        ops.append("%.2f %d m %.2f %d l S %d %.2f m %d %.2f l S" % (x, PANEL[1], x, PANEL[3], PANEL[0], y, PANEL[2], y))
    ops.append("BT /F1 6 Tf 0 0 0 rg")
    for _ in range(soundings):
        ops.append("1 0 0 1 %.2f %.2f Tm (%d) Tj" % (rnd.uniform(PANEL[0], PANEL[2]), rnd.uniform(PANEL[1], PANEL[3]),
                                                    rnd.randint(1, 99)))
    ops.append("ET BT /F1 40 Tf 100 120 Td (BENCH BAY - MARGIN TITLE) Tj ET")
    return "\n".join(ops) + "\n"


def write_pdf(path, soundings, coast_vertices):
    geo = ("<< /Type /Measure /Subtype /GEO /GPTS [40 -70 41 -70 41 -69 40 -69] /LPTS [0 0 0 1 1 1 1 0]"
           " /GCS << /Type /PROJCS /EPSG 3395 >> >>")
    body = page_content(soundings, coast_vertices).encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Resources << /Font << /F1 5 0 R"
               b" >> >> /VP [<< /Type /Viewport /BBox [%d %d %d %d] /Measure %s >>] >>" % ((W, H) + PANEL +
                                                                                           (geo.encode(),)),
               b"<< /Length %d >>\nstream\n" % len(body) + body + b"endstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for n, o in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def timed(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), out.stderr))
    wall, rss = out.stderr.strip().splitlines()[-1].split()
    return float(wall), int(rss) / 1024


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("dpi", nargs="?", default="254")
    parser.add_argument("--soundings", type=int, default=5000)
    parser.add_argument("--coast", type=int, default=0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--base")
    return parser.parse_args()


def main():
    args = arguments()
    dpi = args.dpi
    builds = [args.build] + ([args.base] if args.base else [])
    cases = [("pdftoppm -r %s -aa no -aaVector no" % dpi, None, ["pdftoppm", "-r", dpi, "-aa", "no", "-aaVector", "no"]),
             ("pdftoppm -r %s" % dpi, None, ["pdftoppm", "-r", dpi])]
    for extra, against in (([], 0), (["--threads", "1"], 0), (["--antialias", "on"], 1)):
        for b, build in enumerate(builds):
            cases.append(("chartpack %s%s" % ("(base) " if b else "", " ".join(extra) or "(default)"), (against, b),
                          [os.path.join(build, "bin", "chartpack"), "--dpi", dpi] + extra))
    with tempfile.TemporaryDirectory() as tmp:
        pdf = os.path.join(tmp, "page.pdf")
        write_pdf(pdf, args.soundings, args.coast)
        walls = [[] for _ in cases]
        rss = [0.0] * len(cases)
        for _ in range(args.runs):  # interleaved, so that a loaded machine weighs on all alike
            for n, (_, _, cmd) in enumerate(cases):
                out = [pdf, os.path.join(tmp, "ppm")] if cmd[0] == "pdftoppm" else [pdf, os.path.join(tmp, "c.kap")]
                wall, peak = timed(cmd + out)
                walls[n].append(wall)
                rss[n] = max(rss[n], peak)
                if cmd[0] == "pdftoppm":
                    os.remove(os.path.join(tmp, "ppm-1.ppm"))
        best = [min(w) for w in walls]
        print("%d soundings, a coast of %d vertices, %s dpi, best of %d" % (args.soundings, args.coast, dpi, args.runs))
        for n, (name, against, _) in enumerate(cases):
            line = "%-44s %7.2f s %8.1f MiB" % (name, best[n], rss[n])
            if against is not None:
                line += "  %.2fx pdftoppm" % (best[n] / best[against[0]])
                if against[1] == 0 and args.base:
                    line += "  %.2fx base" % (best[n] / best[n + 1])
            print(line)


if __name__ == "__main__":
    main()
