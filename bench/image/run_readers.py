#!/usr/bin/env python3
"""Times chartpack from a JPEG and from TIFFs against the PPM of the same pixels and against
a decode-only program of the same library (bench/decode_jpeg, bench/decode_tiff,
bench/decode_png), with and without --colors, in interleaved rounds; medians reported. The
aim: a pack from a picture within the PPM pack of the same pixels plus 1.5 x one decode.

    python3 bench/image/run_readers.py                       # 12000 x 9000 chart-like
    python3 bench/image/run_readers.py --size 2000x1500 --runs 3
    python3 bench/image/run_readers.py --cpus 0-3            # pinned to four cores
    python3 bench/image/run_readers.py --chartpack OLD/chartpack   # another build's

The workload is bench/make_workload's chart kind; the JPEG is pnmtojpeg's (quality 75) and
its PPM vips's decoding of it; the TIFFs are vips's (strips of 128 rows, uncompressed and
Deflate; Deflate in 128 x 128 tiles; and the JPEG's many colours in Deflate strips, "many"). The PNG is chartdump's of the packed chart.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "release")
WORK = os.path.join(ROOT, "build", "bench", "readers")
BOUNDS = ["--bounds", "30,-89,29,-88"]


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)


def workloads(width, height, chartpack):
    os.makedirs(WORK, exist_ok=True)
    w = lambda name: os.path.join(WORK, "%dx%d_%s" % (width, height, name))
    ppm, tmpl = w("chart.ppm"), w("template.kap")
    if not os.path.exists(ppm):
        subprocess.run([os.path.join(BIN, "bench", "make_workload"), str(width), str(height), "1", ppm, tmpl, "chart"],
                       check=True)
    files = {"ppm": ppm, "template": tmpl, "jpeg": w("chart.jpg"), "jpeg ppm": w("chart_jpeg.ppm"),
             "tiff": w("none.tif"), "tiff deflate": w("deflate.tif"), "tiff tiled": w("tiled.tif"),
             "tiff many": w("jpeg_deflate.tif"),
             "png": w("chart.png")}
    makers = {
        "jpeg": "pnmtojpeg %s > %s" % (ppm, files["jpeg"]),
        "jpeg ppm": "vips copy %s %s" % (files["jpeg"], files["jpeg ppm"]),
        "tiff": "vips tiffsave %s %s --compression none" % (ppm, files["tiff"]),
        "tiff deflate": "vips tiffsave %s %s --compression deflate" % (ppm, files["tiff deflate"]),
        "tiff tiled": "vips tiffsave %s %s --compression deflate --tile" % (ppm, files["tiff tiled"]),
        "tiff many": "vips tiffsave %s %s --compression deflate" % (files["jpeg ppm"], files["tiff many"]),
        "png": "%s %s %s %s.kap && %s %s.kap %s" % (chartpack, tmpl, ppm, files["png"], os.path.join(BIN, "bin", "chartdump"),
                                                  files["png"], files["png"]),
    }
    for key, cmd in makers.items():
        if not os.path.exists(files[key]):
            sh(cmd)
    return files


def commands(files, chartpack):
    out = os.path.join(WORK, "out.kap")
    dec = lambda tool, f: [os.path.join(BIN, "bench", tool), f]
    pack = lambda *args: [chartpack] + list(args) + [out]
    return {
        "decode JPEG": dec("decode_jpeg", files["jpeg"]),
        "decode TIFF": dec("decode_tiff", files["tiff"]),
        "decode TIFF deflate": dec("decode_tiff", files["tiff deflate"]),
        "decode TIFF tiled": dec("decode_tiff", files["tiff tiled"]),
        "decode TIFF many": dec("decode_tiff", files["tiff many"]),
        "decode PNG": dec("decode_png", files["png"]),
        "colours PPM": pack("--colors", "127", *BOUNDS, files["ppm"]),
        "colours JPEG's PPM": pack("--colors", "127", *BOUNDS, files["jpeg ppm"]),
        "colours JPEG": pack("--colors", "127", *BOUNDS, files["jpeg"]),
        "colours TIFF": pack("--colors", "127", *BOUNDS, files["tiff"]),
        "colours TIFF deflate": pack("--colors", "127", *BOUNDS, files["tiff deflate"]),
        "colours TIFF tiled": pack("--colors", "127", *BOUNDS, files["tiff tiled"]),
        "colours TIFF many": pack("--colors", "127", *BOUNDS, files["tiff many"]),
        "colours PNG": pack("--colors", "127", *BOUNDS, files["png"]),
        "template PPM": pack(files["template"], files["ppm"]),
        "template TIFF": pack(files["template"], files["tiff"]),
        "template TIFF deflate": pack(files["template"], files["tiff deflate"]),
        "template TIFF tiled": pack(files["template"], files["tiff tiled"]),
        "template PNG": pack(files["template"], files["png"]),
    }


AIMS = (  # (pack, the PPM pack of the same pixels, the decode)
    ("colours JPEG", "colours JPEG's PPM", "decode JPEG"),
    ("colours TIFF", "colours PPM", "decode TIFF"),
    ("colours TIFF deflate", "colours PPM", "decode TIFF deflate"),
    ("colours TIFF tiled", "colours PPM", "decode TIFF tiled"),
    ("colours TIFF many", "colours JPEG's PPM", "decode TIFF many"),
    ("template TIFF", "template PPM", "decode TIFF"),
    ("template TIFF deflate", "template PPM", "decode TIFF deflate"),
    ("template TIFF tiled", "template PPM", "decode TIFF tiled"),
)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="12000x9000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", help="taskset's list of cores to pin every command to")
    parser.add_argument("--chartpack", default=os.path.join(BIN, "bin", "chartpack"))
    parser.add_argument("--only", help="only the commands whose name holds this")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    files = workloads(width, height, args.chartpack)
    cmds = commands(files, args.chartpack)
    if args.only:
        cmds = {k: v for k, v in cmds.items() if args.only in k or k.startswith("decode") or "PPM" in k}
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    times = {k: [] for k in cmds}
    for round_ in range(args.runs + 1):  # round 0 warms the cache and is not counted
        for key, argv in cmds.items():
            start = time.perf_counter()
            proc = subprocess.run(pin + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if proc.returncode != 0:
                sys.exit("failed: %s\n%s" % (" ".join(argv), proc.stderr))
            if round_ > 0:
                times[key].append(time.perf_counter() - start)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("%d x %d, %d runs each, interleaved; medians%s" % (width, height, args.runs,
                                                           ", on cores " + args.cpus if args.cpus else ""))
    for key, t in med.items():
        print("  %-24s %8.3f s" % (key, t))
    print("  %-24s %8s %8s %8s" % ("", "pack", "aim", "pack/aim"))
    for pack, ppm, decode in AIMS:
        if pack in med and ppm in med:
            aim = med[ppm] + 1.5 * med[decode]
            print("  %-24s %8.3f %8.3f %8.2f" % (pack, med[pack], aim, med[pack] / aim))
    if "template PNG" in med:
        print("  %-24s %8.3f %8.3f %8.2f" % ("template PNG / decode", med["template PNG"], 1.5 * med["decode PNG"],
                                             med["template PNG"] / med["decode PNG"]))


if __name__ == "__main__":
    main()
