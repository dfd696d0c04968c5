#!/usr/bin/env python3
"""Times chartpack drawing a georeferenced picture onto Mercator: a picture of the benchmark's
workloads with a world file in UTM zone 18 (10 m pixels), drawn with nearest sampling (a
chart-like picture) and with --resample bilinear (a dithered one, 127 colours chosen), with
all threads and with one, against chartpack --bounds of the same picture (written as it is,
no drawing): a warm-up round, then --runs interleaved rounds, medians and peak RSS.

    python3 bench/geo/run_warp.py                 # 12000 x 9000
    python3 bench/geo/run_warp.py --size small    # 2000 x 1500
"""
import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "release")
WORK = os.path.join(ROOT, "build", "bench", "geo")
CHARTPACK = os.path.join(BIN, "bin", "chartpack")
sys.path.insert(0, os.path.join(ROOT, "bench", "tools"))
from run import SIZES, run_measured  # noqa: E402  (the same sizes, whole-process timing and RSS)


def picture(kind, width, height):
    """The workload's PPM with a world file beside it: its first pixel's centre in UTM."""
    ppm = os.path.join(WORK, "%s_%dx%d.ppm" % (kind, width, height))
    if not os.path.exists(ppm):
        subprocess.run([os.path.join(BIN, "bench", "make_workload"), str(width), str(height), "1", ppm,
                        ppm + ".template.kap", kind], check=True)
    with open(ppm[:-4] + ".wld", "w") as f:
        f.write("10\n0\n0\n-10\n580005\n4509995\n")
    return ppm


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", choices=SIZES, default="large")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    width, height = SIZES[args.size]
    chart, dithered = picture("chart", width, height), picture("dithered", width, height)
    out = lambda name: os.path.join(WORK, name + ".kap")
    utm = ["--name", "W", "--crs", "EPSG:32618"]
    commands = {
        "as it is (--bounds)": [CHARTPACK, "--bounds", "40.74,-74.06,40.0,-72.9", chart, out("bounds")],
        "nearest": [CHARTPACK] + utm + [chart, out("nearest")],
        "nearest, 1 thread": [CHARTPACK, "--threads", "1"] + utm + [chart, out("nearest1")],
        "bilinear (dithered)": [CHARTPACK, "--resample", "bilinear"] + utm + [dithered, out("bilinear")],
        "bilinear, 1 thread": [CHARTPACK, "--threads", "1", "--resample", "bilinear"] + utm + [dithered,
                                                                                               out("bilinear1")],
    }
    times = {k: [] for k in commands}
    rss = {k: [] for k in commands}
    for round_ in range(args.runs + 1):  # round 0 warms the cache and is not counted
        for key, argv in commands.items():
            if os.path.exists(argv[-1]):
                os.remove(argv[-1])
            t, r = run_measured(argv)
            if round_ > 0:
                times[key].append(t)
                rss[key].append(r)
    for one, many in (("nearest1", "nearest"), ("bilinear1", "bilinear")):
        if subprocess.run(["cmp", "-s", out(one), out(many)]).returncode != 0:
            sys.exit("1 thread and all threads differ: " + out(one))
    print("a %d x %d picture in UTM drawn onto Mercator, %d runs each, interleaved; medians" % (width, height,
                                                                                               args.runs))
    for key in commands:
        print("  %-22s %7.3f s  %7.1f MiB" % (key, statistics.median(times[key]), max(rss[key])))


if __name__ == "__main__":
    main()
