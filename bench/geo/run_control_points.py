#!/usr/bin/env python3
"""Times chartpack fitting many control points: a .points file of N points on a grid over a
2000 x 1500 picture, a fraction of a pixel off (good), or under a stretch an affine fit cannot
follow with picking errors of every size (poor: most points some pixels from the others,
the typing-error rule settling each), with peak RSS; and a file of --blank-mb MB of blank
lines, which is read as a stream (its memory stays at a few MB).

    python3 bench/geo/run_control_points.py                 # 200,000 points, both sets
    python3 bench/geo/run_control_points.py --points 50000 --blank-mb 0
"""
import argparse
import math
import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHARTPACK = os.path.join(ROOT, "build", "release", "bin", "chartpack")
WORK = os.path.join(ROOT, "build", "bench")
WIDTH, HEIGHT = 2000, 1500


def points_file(path, count, poor):
    rng = random.Random(2)
    columns = int(math.sqrt(count * WIDTH / HEIGHT))
    rows = (count + columns - 1) // columns
    lines = ["mapX,mapY,sourceX,sourceY,enable"]
    for k in range(count):
        x = 50 + (k % columns) * (WIDTH - 100) / columns
        y = 50 + (k // columns) * (HEIGHT - 100) / rows
        lon, lat = -76.3 + x * 2e-5, 36.2 - y * 1.6e-5
        size = 0.1 * math.exp(5.7 * rng.random()) if poor else 0.3
        lon += rng.uniform(-size, size) * 2e-5 + (7e-10 * (y - 750) ** 2 if poor else 0)
        lat += rng.uniform(-size, size) * 1.6e-5 + (3e-10 * (x - 1000) ** 2 if poor else 0)
        lines.append("%.9f,%.9f,%.3f,%.3f,1" % (lon, lat, x, -y))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=200000)
    parser.add_argument("--blank-mb", type=int, default=400)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    picture = os.path.join(WORK, "control.ppm")
    with open(picture, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + bytes([255]) * (WIDTH * HEIGHT * 3))
    for kind in ("good", "poor") + (("blank",) if args.blank_mb else ()):
        path = os.path.join(WORK, "control-%s.points" % kind)
        if kind == "blank":
            with open(path, "wb") as f:
                for _ in range(args.blank_mb):
                    f.write(b"\n" * 1000000)
        else:
            points_file(path, args.points, kind == "poor")
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", CHARTPACK, "--gcps", path, picture,
                              os.path.join(WORK, "control.kap")], capture_output=True, text=True)
        seconds = time.perf_counter() - start
        rss = int(run.stderr.strip().splitlines()[-1]) / 1024.0
        flagged = run.stderr.count("a typing error?")
        print("%s, %s: %.2f s, %.0f MiB, status %d, %d named as typing errors"
              % (kind, "%d MB" % args.blank_mb if kind == "blank" else "%d points" % args.points, seconds, rss,
                 run.returncode, flagged))
        if kind == "blank":
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
