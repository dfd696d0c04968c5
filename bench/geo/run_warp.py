#!/usr/bin/env python3
"""Times chartpack drawing a georeferenced picture onto Mercator: a picture of the benchmark's
workloads with a world file in UTM zone 18 (10 m pixels), drawn with nearest sampling (a
chart-like picture) and with --resample bilinear (a dithered one, 127 colours chosen), with
all threads and with one, against chartpack --bounds of the same picture (written as it is,
no drawing): a warm-up round, then --runs interleaved rounds, medians and peak RSS.

    python3 bench/geo/run_warp.py                 # 12000 x 9000
    python3 bench/geo/run_warp.py --size small    # 2000 x 1500
    python3 bench/geo/run_warp.py --alone         # the warp alone against vips mapim

--alone times the bilinear warp's own part, without reading, choosing colours or writing a
chart: bench/warp_alone draws a picture held in memory (127 colours, a byte a pixel) onto a
grid of its size through a smooth transform (turned by a degree and a little bent, as a UTM
picture is on Mercator), and reports the median of its rounds; against it `vips mapim
--interpolate bilinear` draws the same picture (as RGB) through a map image of the same
positions (two floats a pixel, from vips files in the page cache), timed as a process. Each
with one thread (pinned to one core: other work on the machine moves it less) and with all.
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
WARP_ALONE = os.path.join(BIN, "bench", "warp_alone")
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


def warp_alone(width, height, runs):
    """The warp alone against vips mapim on the same map, interleaved; medians."""
    raw, raw_map = os.path.join(WORK, "alone.rgb"), os.path.join(WORK, "alone_map.raw")
    picture, index, out = (os.path.join(WORK, name) for name in ("alone.v", "alone_map.v", "alone_out.v"))
    subprocess.run([WARP_ALONE, str(width), str(height), "bilinear", "1", "1", "--map", raw, raw_map], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["vips", "rawload", raw, picture, str(width), str(height), "3"], check=True)
    subprocess.run(["vips", "rawload", raw_map, index, str(width), str(height), "2", "--format", "float"], check=True)
    os.remove(raw)
    os.remove(raw_map)
    cores = len(os.sched_getaffinity(0))
    print("the bilinear warp alone, %d x %d, against vips mapim on the same map; %d runs each, interleaved, "
          "medians" % (width, height, runs))
    for threads in (1, cores):
        pin = ["taskset", "-c", "0" if threads == 1 else "0-%d" % (cores - 1)]
        ours, vips = [], []
        for round_ in range(runs + 1):  # round 0 warms the cache and is not counted
            text = subprocess.run(pin + [WARP_ALONE, str(width), str(height), "bilinear", str(threads), "3"],
                                  check=True, capture_output=True, text=True).stdout
            t, _ = run_measured(pin + ["env", "VIPS_CONCURRENCY=%d" % threads, "vips", "mapim", picture, out, index,
                                       "--interpolate", "bilinear"])
            if round_ > 0:
                ours.append(float(text))
                vips.append(t)
        a, b = statistics.median(ours), statistics.median(vips)
        print("  %2d thread%s  warp_pixels %7.3f s   vips mapim %7.3f s   ratio %.2f" % (
            threads, " " if threads == 1 else "s", a, b, a / b))
    for path in (picture, index, out):
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", choices=SIZES, default="large")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--alone", action="store_true", help="the warp alone against vips mapim")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    if args.alone:
        warp_alone(*SIZES[args.size], args.runs)
        return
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
