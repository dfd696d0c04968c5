#!/usr/bin/env python3
"""Times charttiles' default pyramid of a published chart against vips dzsave cutting the
same chart's PNG into Google-layout tiles (which neither reprojects nor cuts to a border),
side by side: a warm-up round, then --runs interleaved rounds, medians and peak RSS, with
the memory allowed (the chart's pixels in bytes plus 96 MiB) and the tiles each made.

    python3 bench/tiles/run_tiles.py                       # shared/charts/14771_1.KAP
    python3 bench/tiles/run_tiles.py --chart X.KAP --runs 7
    python3 bench/tiles/run_tiles.py --portfolio           # the five charts and a 1:700,000 one
    python3 bench/tiles/run_tiles.py --grid 10             # 10 x 10 charts of 4000 x 3000

--portfolio tiles the published charts with a 1:700,000 chart made by chartpack --bounds over
their North Carolina coast, at default zooms: the planned tiles against the sum of each
chart's own, then time, tiles written and peak RSS on 1 and 8 threads against the memory
allowed (the largest chart's pixels + 160 MiB). --grid N does the same for N x N synthetic
charts side by side (chartpack --bounds, 4000 x 3000 pixels each), at default zooms and at
--zoom 8-11 (the low zooms, where one tile meets many charts).

Needs vips (Debian's libvips-tools) and GNU time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "release", "bin")
WORK = os.path.join(ROOT, "build", "bench", "tiles")
sys.path.insert(0, os.path.join(ROOT, "bench", "tools"))
from run import run_measured  # noqa: E402  (the same whole-process timing and RSS)


def count_tiles(path):
    if os.path.isfile(path):
        import sqlite3
        return sqlite3.connect(path).execute("SELECT count(*) FROM tiles").fetchone()[0]
    return sum(1 for _, _, files in os.walk(path) for f in files if f.endswith(".png"))


def chart_pixels(chart):
    info = subprocess.run([os.path.join(BIN, "chartinfo"), chart], capture_output=True, text=True).stdout
    fields = dict(line.split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(fields["width"]) * int(fields["height"])


def planned(charts, extra=()):
    out = subprocess.run([os.path.join(BIN, "charttiles"), "--plan"] + list(extra) + charts,
                         capture_output=True, text=True, check=True).stdout
    return int(out.rsplit("total: ", 1)[1].split()[0])


def bounds_chart(name, bounds, width, height, scale, seed):
    """A chart of bands and specks in a few colours over `bounds`, made by chartpack --bounds."""
    kap = os.path.join(WORK, name + ".kap")
    if os.path.exists(kap):
        return kap
    ppm = os.path.join(WORK, name + ".ppm")
    colours = [bytes(((seed * 37 + i * 53) % 200 + 40, (i * 91) % 200 + 40, (seed * 11 + i * 29) % 200 + 40))
               for i in range(12)]
    rows = []
    for y in range(0, height, 8):
        band = b"".join(colours[((x // 64) + (y // 48) + seed) % 12] for x in range(width))
        rows.append(band * min(8, height - y))
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.writelines(rows)
    subprocess.run([os.path.join(BIN, "chartpack"), "--bounds", bounds, "--scale", str(scale), "--name", name,
                    "--number", name, ppm, kap], check=True, stdout=subprocess.DEVNULL)
    os.remove(ppm)
    return kap


def time_portfolio(title, charts, runs, zoom_args=()):
    largest = max(chart_pixels(c) for c in charts)
    out = os.path.join(WORK, "p.mbtiles")
    print("%s: %d charts%s, %d runs each; medians" % (title, len(charts),
                                                     " at " + " ".join(zoom_args) if zoom_args else "", runs))
    print("  planned                %7d tiles (%d for the charts alone, each at its own zooms)" % (
        planned(charts, zoom_args), sum(planned([c]) for c in charts)))
    for threads in ("1", "8"):
        times, rss = [], []
        for round_ in range(runs + 1):
            if os.path.exists(out):
                os.remove(out)
            t, r = run_measured([os.path.join(BIN, "charttiles"), "--quiet", "--threads", threads] +
                                list(zoom_args) + charts + [out])
            if round_ > 0:
                times.append(t)
                rss.append(r)
        print("  %-2s threads             %7.3f s  %7.1f MiB  %6d tiles" % (
            threads, statistics.median(times), max(rss), count_tiles(out)))
    print("  memory allowed         %7.1f MiB (the largest chart's pixels + 160 MiB)" % (largest / 2**20 + 160))


def portfolio(runs):
    shared = os.path.join(ROOT, "..", "shared", "charts")
    charts = [os.path.join(shared, n) for n in ("11361_2.KAP", "12205_12.KAP", "12205_7.KAP", "14771_1.KAP",
                                                 "14988_2.KAP")]
    charts.append(bounds_chart("coast700k", "37.0,-77.0,35.0,-75.0", 1400, 1000, 700000, 1))
    time_portfolio("the published charts and a 1:700,000 chart", charts, runs)


def grid(n, runs):
    charts = []
    for i in range(n):
        for j in range(n):
            north, west = 30.0 + 0.3 * (i + 1), -80.0 + 0.4 * j
            bounds = "%.2f,%.2f,%.2f,%.2f" % (north, west, north - 0.3, west + 0.4)
            charts.append(bounds_chart("g%02d_%02d" % (i, j), bounds, 4000, 3000, 20000, i * n + j))
    time_portfolio("a %d x %d grid of 4000 x 3000 charts" % (n, n), charts, runs)
    time_portfolio("a %d x %d grid of 4000 x 3000 charts" % (n, n), charts, runs, ("--zoom", "8-11"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chart", default=os.path.join(ROOT, "..", "shared", "charts", "14771_1.KAP"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--portfolio", action="store_true")
    parser.add_argument("--grid", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    if args.portfolio or args.grid:
        if args.portfolio:
            portfolio(args.runs)
        if args.grid:
            grid(args.grid, args.runs)
        return
    if shutil.which("vips") is None:
        sys.exit("vips is not installed (Debian's libvips-tools)")
    os.makedirs(WORK, exist_ok=True)
    png = os.path.join(WORK, "chart.png")
    subprocess.run([os.path.join(BIN, "chartdump"), args.chart, png], check=True)
    info = subprocess.run([os.path.join(BIN, "chartinfo"), args.chart], capture_output=True, text=True).stdout
    fields = dict(line.split(": ", 1) for line in info.splitlines() if ": " in line)
    pixels = int(fields["width"]) * int(fields["height"])
    outputs = {"charttiles (MBTiles)": os.path.join(WORK, "c.mbtiles"),
               "charttiles (folder)": os.path.join(WORK, "c_folder"),
               "vips dzsave": os.path.join(WORK, "v")}
    commands = {"charttiles (MBTiles)": [os.path.join(BIN, "charttiles"), "--quiet", args.chart, outputs["charttiles (MBTiles)"]],
                "charttiles (folder)": [os.path.join(BIN, "charttiles"), "--quiet", args.chart, outputs["charttiles (folder)"]],
                "vips dzsave": ["vips", "dzsave", png, outputs["vips dzsave"], "--layout", "google", "--suffix", ".png",
                                "--tile-size", "256", "--overlap", "0"]}
    times = {k: [] for k in commands}
    rss = {k: [] for k in commands}
    for round_ in range(args.runs + 1):
        for key, argv in commands.items():
            out = outputs[key]
            if os.path.isdir(out):
                shutil.rmtree(out)
            elif os.path.exists(out):
                os.remove(out)
            t, r = run_measured(argv)
            if round_ > 0:
                times[key].append(t)
                rss[key].append(r)
    print("%s: %d x %s pixels, %d runs each, interleaved; medians" % (
        os.path.basename(args.chart), int(fields["width"]), fields["height"], args.runs))
    for key in commands:
        print("  %-22s %7.3f s  %7.1f MiB  %6d tiles" % (key, statistics.median(times[key]), max(rss[key]),
                                                        count_tiles(outputs[key])))
    print("  charttiles / vips      %7.2f" % (statistics.median(times["charttiles (MBTiles)"]) /
                                             statistics.median(times["vips dzsave"])))
    print("  memory allowed         %7.1f MiB (the chart's pixels + 96 MiB)" % (pixels / 2**20 + 96))


if __name__ == "__main__":
    main()
