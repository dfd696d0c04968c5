#!/usr/bin/env python3
"""Times chartpack and chartdump, with all threads and with one, against the I/O floor of
the same bytes and against netpbm peers doing the same shape of work (ppmtopcx -8bit,
pcxtoppm), on three kinds of image, in one interleaved run per kind: a warm-up round, then
--runs counted rounds of every command, medians reported.

    python3 bench/tools/run.py --size small                  # about 2000 x 1500
    python3 bench/tools/run.py --size large                  # 12000 x 9000, 324 MB of PPM each
    python3 bench/tools/run.py --size large --tall           # also twice as tall, for memory
    python3 bench/tools/run.py --size large --kinds dithered # one kind only

Kinds (bench/make_workload): chart (long runs, about 100 colours), short (127 colours, runs
of 12 pixels on average, over half of them one pixel) and dithered (127 random colours,
runs of 2 pixels on average). Each pair's round trip is checked byte for byte before
anything is timed.

    python3 bench/tools/run.py --size large --published ../shared/charts/14771_1.KAP

Floors: reading the image twice and writing the chart's bytes (pack); reading the chart and
writing the PPM's bytes (dump); both with head -c as the writer. For PNG: chartdump to PNG
against its dump to PPM and against chartdump | pnmtopng (sizes too); chartpack from PNG
against bench/decode_png, which only decodes the same PNG into memory with libspng in its
own format (a palette PNG's indices), and against pngtopnm | chartpack. The "dd" floors write the
same bytes in 1 MiB blocks, the fastest the page cache takes them.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "release")
WORK = os.path.join(ROOT, "build", "bench")
SIZES = {"small": (2000, 1500), "large": (12000, 9000)}
KINDS = ("chart", "short", "dithered")
CHARTPACK = os.path.join(BIN, "bin", "chartpack")
CHARTDUMP = os.path.join(BIN, "bin", "chartdump")
DECODE_PNG = os.path.join(BIN, "bench", "decode_png")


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


def workload(kind, width, height, name):
    ppm = os.path.join(WORK, name + ".ppm")
    tmpl = os.path.join(WORK, name + "_template.kap")
    if not os.path.exists(ppm):
        subprocess.run([os.path.join(BIN, "bench", "make_workload"), str(width), str(height), "1", ppm, tmpl, kind],
                       check=True)
    return ppm, tmpl


def check_round_trip(ppm, tmpl, chart, back):
    subprocess.run([CHARTPACK, tmpl, ppm, chart], check=True)
    subprocess.run([CHARTDUMP, chart, back], check=True)
    if subprocess.run(["cmp", "-s", ppm, back]).returncode != 0:
        sys.exit("round trip differs: %s %s" % (ppm, back))


def commands(ppm, tmpl, name):
    """Each command with the file it writes, which is removed before every run: emptying a
    large old file costs more than writing a new one."""
    w = lambda suffix: os.path.join(WORK, name + suffix)
    chart, back, pcx, floor, png = w(".kap"), w("_back.ppm"), w(".pcx"), w("_floor.out"), w(".png")
    check_round_trip(ppm, tmpl, chart, back)
    subprocess.run([CHARTDUMP, chart, png], check=True)
    if subprocess.run("pngtopnm %s | cmp -s - %s" % (png, ppm), shell=True).returncode != 0:
        sys.exit("the PNG's pixels differ from the PPM's: " + png)
    subprocess.run("ppmtopcx -8bit %s > %s 2>/dev/null" % (ppm, pcx), shell=True, check=True)
    chart_size, ppm_size = os.path.getsize(chart), os.path.getsize(ppm)
    mib = lambda size: (size + (1 << 20) - 1) >> 20
    return {
        "chartpack": ([CHARTPACK, tmpl, ppm, w("_out.kap")], w("_out.kap")),
        "chartpack, 1 thread": ([CHARTPACK, "--threads", "1", tmpl, ppm, w("_out1.kap")], w("_out1.kap")),
        "floor(pack)": (["sh", "-c", "cat %s %s >/dev/null && head -c %d /dev/zero > %s"
                         % (ppm, ppm, chart_size, floor)], floor),
        "dd floor(pack)": (["sh", "-c", "cat %s %s >/dev/null && dd if=/dev/zero of=%s bs=1M count=%d status=none"
                            % (ppm, ppm, floor, mib(chart_size))], floor),
        "ppmtopcx -8bit": (["sh", "-c", "ppmtopcx -8bit %s > %s.peer 2>/dev/null" % (ppm, pcx)], pcx + ".peer"),
        "chartdump": ([CHARTDUMP, chart, back], back),
        "chartdump, 1 thread": ([CHARTDUMP, "--threads", "1", chart, back + "1"], back + "1"),
        "floor(dump)": (["sh", "-c", "cat %s >/dev/null && head -c %d /dev/zero > %s" % (chart, ppm_size, floor)],
                        floor),
        "dd floor(dump)": (["sh", "-c", "cat %s >/dev/null && dd if=/dev/zero of=%s bs=1M count=%d status=none"
                            % (chart, floor, mib(ppm_size))], floor),
        "pcxtoppm": (["sh", "-c", "pcxtoppm %s > %s.peer 2>/dev/null" % (pcx, back)], back + ".peer"),
        "chartdump to PNG": ([CHARTDUMP, chart, w("_out.png")], w("_out.png")),
        "chartdump to PNG, 1 thread": ([CHARTDUMP, "--threads", "1", chart, w("_out1.png")], w("_out1.png")),
        "chartdump - | pnmtopng": (["sh", "-c", "%s %s - | pnmtopng > %s" % (CHARTDUMP, chart, w("_peer.png"))],
                                   w("_peer.png")),
        "chartpack from PNG": ([CHARTPACK, tmpl, png, w("_png.kap")], w("_png.kap")),
        "chartpack from PNG, 1 thread": ([CHARTPACK, "--threads", "1", tmpl, png, w("_png1.kap")], w("_png1.kap")),
        "decode PNG (floor)": (["sh", "-c", "%s %s > %s" % (DECODE_PNG, png, floor)], floor),
        "pngtopnm | chartpack": (["sh", "-c", "pngtopnm %s | %s %s - %s" % (png, CHARTPACK, tmpl, w("_peer.kap"))],
                                 w("_peer.kap")),
    }


def measure(cmds, runs):
    times = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for round_ in range(runs + 1):  # round 0 warms the cache and is not counted
        for key, (argv, output) in cmds.items():
            if os.path.exists(output):
                os.remove(output)
            t, r = run_measured(argv)
            if round_ > 0:
                times[key].append(t)
                rss[key].append(r)
    return {k: statistics.median(v) for k, v in times.items()}, {k: max(v) for k, v in rss.items()}


def report(kind, width, height, runs, med, rss, sizes):
    print("\n%s: %d x %d, %d runs each, interleaved; medians" % (kind, width, height, runs))
    for key in med:
        print("  %-24s %8.3f s  %8.1f MiB" % (key, med[key], rss[key]))
    print("  %-24s %10s %10s" % ("", "all threads", "1 thread"))
    for label, pack_or_dump, against in (
            ("chartpack / floor(pack)", "chartpack", "floor(pack)"),
            ("chartdump / floor(dump)", "chartdump", "floor(dump)"),
            ("chartpack / ppmtopcx", "chartpack", "ppmtopcx -8bit"),
            ("chartdump / pcxtoppm", "chartdump", "pcxtoppm"),
            ("chartpack / dd floor", "chartpack", "dd floor(pack)"),
            ("chartdump / dd floor", "chartdump", "dd floor(dump)")):
        print("  %-24s %10.2f %10.2f" % (label, med[pack_or_dump] / med[against],
                                        med[pack_or_dump + ", 1 thread"] / med[against]))
    for label, ours, peer in (("chartdump to PNG / peer", "chartdump to PNG", "chartdump - | pnmtopng"),
                              ("chartpack from PNG / peer", "chartpack from PNG", "pngtopnm | chartpack"),
                              ("chartdump PNG / PPM", "chartdump to PNG", "chartdump"),
                              ("chartpack PNG / decode", "chartpack from PNG", "decode PNG (floor)")):
        print("  %-24s %10.2f %10.2f" % (label, med[ours] / med[peer], med[ours + ", 1 thread"] / med[peer]
                                        if ours + ", 1 thread" in med else float("nan")))
    print("  %-24s %10.1f %10.1f" % ("PNG RSS MiB, to / from", rss["chartdump to PNG"], rss["chartpack from PNG"]))
    print("  %-24s %10.1f %10.1f" % ("PNG MiB, ours / pnmtopng", sizes["ours"] / 2**20, sizes["peer"] / 2**20))
    print("  %-24s %10.1f %10.1f" % ("chartpack RSS MiB", rss["chartpack"], rss["chartpack, 1 thread"]))
    print("  %-24s %10.1f %10.1f" % ("chartdump RSS MiB", rss["chartdump"], rss["chartdump, 1 thread"]))


def tall_rss(kind, width, height, name, rss):
    ppm, tmpl = workload(kind, width, height * 2, name + "_tall")
    chart, back = os.path.join(WORK, name + "_tall.kap"), os.path.join(WORK, name + "_tall_back.ppm")
    check_round_trip(ppm, tmpl, chart, back)
    os.remove(back)
    _, pack_rss = run_measured([CHARTPACK, tmpl, ppm, chart])
    _, dump_rss = run_measured([CHARTDUMP, chart, back])
    print("  twice the height: chartpack %.1f MiB (%+.2f), chartdump %.1f MiB (%+.2f)" % (
        pack_rss, pack_rss - rss["chartpack"], dump_rss, dump_rss - rss["chartdump"]))
    for path in (ppm, chart, back):
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated: " + ", ".join(KINDS))
    parser.add_argument("--tall", action="store_true", help="also measure memory on images twice as tall")
    parser.add_argument("--published", metavar="CHART", help="also a published chart: its own raster and header")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    width, height = SIZES[args.size]
    if args.published:
        name = "published_" + os.path.splitext(os.path.basename(args.published))[0]
        ppm = os.path.join(WORK, name + ".ppm")
        subprocess.run([CHARTDUMP, args.published, ppm], check=True)
        with open(ppm, "rb") as f:
            dims = f.read(64).split()[1:3]
        med, rss = measure(commands(ppm, args.published, name), args.runs)
        sizes = {"ours": os.path.getsize(os.path.join(WORK, name + "_out.png")),
                 "peer": os.path.getsize(os.path.join(WORK, name + "_peer.png"))}
        report(name, int(dims[0]), int(dims[1]), args.runs, med, rss, sizes)
    for kind in args.kinds.split(","):
        if kind not in KINDS:
            sys.exit("unknown kind: " + kind)
        name = "%s_%s" % (kind, args.size)
        ppm, tmpl = workload(kind, width, height, name)
        med, rss = measure(commands(ppm, tmpl, name), args.runs)
        sizes = {"ours": os.path.getsize(os.path.join(WORK, name + "_out.png")),
                 "peer": os.path.getsize(os.path.join(WORK, name + "_peer.png"))}
        report(kind, width, height, args.runs, med, rss, sizes)
        if args.tall:
            tall_rss(kind, width, height, name, rss)
    print("\nround trips: identical")


if __name__ == "__main__":
    main()
