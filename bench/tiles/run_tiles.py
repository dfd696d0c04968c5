#!/usr/bin/env python3
"""Times charttiles' default pyramid of a published chart against vips dzsave cutting the
same chart's PNG into Google-layout tiles (which neither reprojects nor cuts to a border),
side by side: a warm-up round, then --runs interleaved rounds, medians and peak RSS, with
the memory allowed (the chart's pixels in bytes plus 96 MiB) and the tiles each made.

    python3 bench/tiles/run_tiles.py                       # shared/charts/14771_1.KAP
    python3 bench/tiles/run_tiles.py --chart X.KAP --runs 7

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chart", default=os.path.join(ROOT, "..", "shared", "charts", "14771_1.KAP"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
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
