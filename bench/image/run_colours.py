#!/usr/bin/python3
"""Colour reduction: chartpack --colors 127 against pngquant --nofs 127, ImageMagick
convert +dither -colors 127 and netpbm's pnmquant 127, on many-colour pictures made from
the published charts: one scaled down with antialiasing, the same through JPEG quality 80,
and one of 12000 x 9000 (scaled up, and through JPEG too). One interleaved run per
workload: a warm-up round, then --runs rounds of every command; medians of wall time and
peak RSS (GNU time), and the mean CIE76 delta E of each result against the picture.

    python3 bench/image/run_colours.py                 # every workload
    python3 bench/image/run_colours.py --workloads scaled scaled-jpeg --runs 3

Needs Debian's pngquant, imagemagick, netpbm and time, and python3-numpy (/usr/bin/python3).
"""
import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "release", "bin")
CHARTS = os.path.join(os.path.dirname(ROOT), "shared", "charts")
WORK = os.path.join(ROOT, "build", "bench", "colours")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import delta_e  # noqa: E402

MAGICK = ["/usr/bin/convert"]
# Debian's resource policy for ImageMagick refuses (or spills to disk) pictures this large,
# and a command line can only lower its limits: a policy of the benchmark's own raises them.
POLICY = """<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="32GiB"/>
</policymap>
"""

WORKLOADS = {
    # name: (chart, ImageMagick operations making it from the chart's image)
    "scaled": ("12205_12", ["-resize", "70%"]),
    "scaled-jpeg": ("12205_12", ["-resize", "70%", "-quality", "80", "jpg:-"]),
    "delta-scaled": ("11361_2", ["-resize", "60%"]),
    "large": ("12205_12", ["-resize", "12000x9000!"]),
    "large-jpeg": ("12205_12", ["-resize", "12000x9000!", "-quality", "80", "jpg:-"]),
}


def sh(args, **kw):
    return subprocess.run(args, check=True, **kw)


def make_workload(name):
    chart, ops = WORKLOADS[name]
    ppm = os.path.join(WORK, name + ".ppm")
    if not os.path.exists(ppm):
        source = os.path.join(WORK, chart + ".ppm")
        if not os.path.exists(source):
            sh([os.path.join(BIN, "chartdump"), os.path.join(CHARTS, chart + ".KAP"), source])
        if ops[-1] == "jpg:-":
            jpeg = sh(MAGICK + [source] + ops, stdout=subprocess.PIPE).stdout
            sh(MAGICK + ["jpg:-", "-depth", "8", "ppm:" + ppm], input=jpeg)
        else:
            sh(MAGICK + [source] + ops + ["-depth", "8", "ppm:" + ppm])
        sh(MAGICK + [ppm, "png:" + ppm[:-4] + ".png"])
    return ppm


def commands(ppm, out):
    tmpl = os.path.join(WORK, "template.kap")
    with open(tmpl, "w") as f:
        f.write("BSB/NA=Colours,RA=1,1\r\n")
    png = ppm[:-4] + ".png"
    pack = [os.path.join(BIN, "chartpack"), "--colors", "127"]
    return {
        "chartpack": (pack + [tmpl, ppm, out + ".kap"], out + ".kap"),
        "chartpack 1 thread": (pack[:1] + ["--threads", "1"] + pack[1:] + [tmpl, ppm, out + ".1.kap"], out + ".1.kap"),
        "pngquant": (["pngquant", "--nofs", "--force", "127", "-o", out + ".pq.png", png], out + ".pq.png"),
        "ImageMagick": (MAGICK + [ppm, "+dither", "-colors", "127", out + ".im.ppm"], out + ".im.ppm"),
        "pnmquant": (["sh", "-c", f"exec pnmquant 127 {ppm} > {out}.nq.ppm"], out + ".nq.ppm"),
    }


def timed(args):
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    wall, rss = result.stderr.strip().splitlines()[-1].split()
    return float(wall), int(rss) / 1024


def as_ppm(result, name):
    """The result as a PPM for the comparison."""
    if result.endswith(".kap"):
        ppm = result[:-4] + ".back.ppm"
        sh([os.path.join(BIN, "chartdump"), result, ppm], stderr=subprocess.DEVNULL)
        return ppm
    if result.endswith(".png"):
        ppm = result[:-4] + ".back.ppm"
        with open(ppm, "wb") as f:
            sh(["pngtopnm", result], stdout=f)
        return ppm
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workloads", nargs="*", default=list(WORKLOADS))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    with open(os.path.join(WORK, "policy.xml"), "w") as f:
        f.write(POLICY)
    os.environ["MAGICK_CONFIGURE_PATH"] = WORK
    for name in args.workloads:
        ppm = make_workload(name)
        out = os.path.join(WORK, name + ".out")
        cmds = commands(ppm, out)
        times = {k: [] for k in cmds}
        for run in range(args.runs + 1):  # the first round warms up
            for key, (cmd, _) in cmds.items():
                t = timed(cmd)
                if run > 0:
                    times[key].append(t)
        original = delta_e.read_ppm(ppm)
        h, w = original.shape[:2]
        colours = subprocess.run(MAGICK + [ppm, "-format", "%k", "info:"], capture_output=True, text=True).stdout
        print(f"\n{name}: {w} x {h}, {colours} colours ({args.runs} runs, medians)")
        print(f"  {'':20} {'wall s':>8} {'RSS MiB':>8} {'mean dE76':>10}")
        for key, (_, result) in cmds.items():
            wall = statistics.median(t for t, _ in times[key])
            rss = statistics.median(m for _, m in times[key])
            quality = delta_e.mean_delta_e(original, delta_e.read_ppm(as_ppm(result, key)))
            print(f"  {key:20} {wall:8.3f} {rss:8.1f} {quality:10.4f}")


if __name__ == "__main__":
    main()
