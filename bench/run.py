#!/usr/bin/env python3
"""Times chartpack and chartdump against the I/O floor of the same bytes and against
netpbm peers doing the same shape of work (ppmtopcx -8bit, pcxtoppm), in one interleaved
run: a warm-up round, then --runs counted rounds of every command, medians reported.

    python3 bench/run.py --size small        # about 2000 x 1500
    python3 bench/run.py --size large        # 12000 x 9000, about 324 MB of PPM
    python3 bench/run.py --size large --tall # also a 12000 x 18000 image, for memory

The pair's round trip is checked byte for byte before anything is timed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "release")
WORK = os.path.join(ROOT, "build", "bench")
SIZES = {"small": (2000, 1500), "large": (12000, 9000)}
OUTPUTS = {  # what each command writes, after the workload's path prefix
    "chartpack": "%s.kap",
    "floor: read image twice, write chart": "%s_floor.out",
    "ppmtopcx -8bit": "%s.pcx.peer",
    "chartdump": "%s_back.ppm",
    "floor: write PPM": "%s_floor.out",
    "pcxtoppm": "%s_back.ppm.peer",
}


def run_measured(argv):
    """Runs a command; returns (seconds, peak RSS in MiB). GNU time reports the RSS: a
    child forked from this Python would count the interpreter's pages as its own."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), proc.stderr))
    return elapsed, int(proc.stderr.strip().splitlines()[-1]) / 1024.0


def workload(width, height, name):
    ppm = os.path.join(WORK, name + ".ppm")
    tmpl = os.path.join(WORK, name + "_template.kap")
    if not os.path.exists(ppm):
        subprocess.run([os.path.join(BIN, "bench", "make_workload"), str(width), str(height), "1", ppm, tmpl],
                       check=True)
    return ppm, tmpl


def check_round_trip(ppm, tmpl, chart, back):
    subprocess.run([os.path.join(BIN, "src", "chartpack"), tmpl, ppm, chart], check=True)
    subprocess.run([os.path.join(BIN, "src", "chartdump"), chart, back], check=True)
    if subprocess.run(["cmp", "-s", ppm, back]).returncode != 0:
        sys.exit("round trip differs: %s %s" % (ppm, back))


def commands(ppm, tmpl, name):
    chart = os.path.join(WORK, name + ".kap")
    back = os.path.join(WORK, name + "_back.ppm")
    check_round_trip(ppm, tmpl, chart, back)
    pcx = os.path.join(WORK, name + ".pcx")
    subprocess.run("ppmtopcx -8bit %s > %s 2>/dev/null" % (ppm, pcx), shell=True, check=True)
    chart_size = os.path.getsize(chart)
    ppm_size = os.path.getsize(ppm)
    floor_out = os.path.join(WORK, name + "_floor.out")
    return {
        "chartpack": [os.path.join(BIN, "src", "chartpack"), tmpl, ppm, chart],
        "floor: read image twice, write chart": [
            "sh", "-c", "cat %s %s >/dev/null && head -c %d /dev/zero > %s" % (ppm, ppm, chart_size, floor_out)],
        "ppmtopcx -8bit": ["sh", "-c", "ppmtopcx -8bit %s > %s.peer 2>/dev/null" % (ppm, pcx)],
        "chartdump": [os.path.join(BIN, "src", "chartdump"), chart, back],
        "floor: write PPM": ["sh", "-c", "head -c %d /dev/zero > %s" % (ppm_size, floor_out)],
        "pcxtoppm": ["sh", "-c", "pcxtoppm %s > %s.peer 2>/dev/null" % (pcx, back)],
    }


def peer_rss(argv):
    """Peak RSS of a peer run directly (not through sh)."""
    return run_measured(argv)[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tall", action="store_true", help="also measure memory on an image twice as tall")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    width, height = SIZES[args.size]
    ppm, tmpl = workload(width, height, args.size)
    cmds = commands(ppm, tmpl, args.size)
    times = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for round_ in range(args.runs + 1):  # round 0 warms the cache and is not counted
        for key, argv in cmds.items():
            # Every command writes a new file: emptying a large old one costs more than writing.
            output = OUTPUTS[key] % os.path.join(WORK, args.size)
            if os.path.exists(output):
                os.remove(output)
            t, r = run_measured(argv)
            if round_ > 0:
                times[key].append(t)
                rss[key].append(r)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("workload: %d x %d, %d runs each, interleaved; medians" % (width, height, args.runs))
    for key in cmds:
        print("  %-38s %8.3f s  %8.1f MiB" % (key, med[key], max(rss[key])))
    print("  peak RSS of ppmtopcx -8bit itself: %.1f MiB" % peer_rss(["ppmtopcx", "-8bit", ppm]))
    print("ratios:")
    print("  chartpack / floor       %6.2f" % (med["chartpack"] / med["floor: read image twice, write chart"]))
    print("  chartpack / ppmtopcx    %6.2f" % (med["chartpack"] / med["ppmtopcx -8bit"]))
    print("  chartdump / floor       %6.2f" % (med["chartdump"] / med["floor: write PPM"]))
    print("  chartdump / pcxtoppm    %6.2f" % (med["chartdump"] / med["pcxtoppm"]))
    if args.tall:
        tall_ppm, tall_tmpl = workload(width, height * 2, args.size + "_tall")
        chart = os.path.join(WORK, args.size + "_tall.kap")
        back = os.path.join(WORK, args.size + "_tall_back.ppm")
        check_round_trip(tall_ppm, tall_tmpl, chart, back)
        _, pack_rss = run_measured([os.path.join(BIN, "src", "chartpack"), tall_tmpl, tall_ppm, chart])
        _, dump_rss = run_measured([os.path.join(BIN, "src", "chartdump"), chart, back])
        print("twice the height: chartpack %.1f MiB (%+.2f), chartdump %.1f MiB (%+.2f)" % (
            pack_rss, pack_rss - max(rss["chartpack"]), dump_rss, dump_rss - max(rss["chartdump"])))
    print("round trip: identical")


if __name__ == "__main__":
    main()
