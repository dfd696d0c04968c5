#!/usr/bin/env python3
"""Makes the seed corpus of every fuzz target from small valid charts, images and records.

Run from the project root after a build: python3 fuzz/make_corpus.py build/release/src
"""
import os
import random
import subprocess
import sys
import tempfile

bindir = sys.argv[1] if len(sys.argv) > 1 else "build/release/src"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
rng = random.Random(1)


def put(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(data)


def image(width, height, colours):
    raster = bytearray()
    pixel = 0
    for _ in range(width * height):
        if rng.random() < 0.2:
            pixel = rng.randrange(colours)
        raster += bytes((pixel * 37) % 256 for _ in range(1)) + bytes((pixel, 200))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(raster)


with tempfile.TemporaryDirectory() as tmp:
    tmpl = os.path.join(tmp, "t.kap")
    for depth in range(1, 8):
        colours = max(1, (1 << depth) - 1)
        width, height = rng.randrange(1, 40), rng.randrange(1, 12)
        with open(tmpl, "wb") as f:
            f.write(b"VER/3.0\r\nBSB/NA=Seed,NU=1\r\n    RA=%d,%d,DU=254\r\nKNP/SC=1,DX=1.0,DY=1.0\r\n" % (width, height))
        img = image(width, height, colours)
        ppm = os.path.join(tmp, "i.ppm")
        with open(ppm, "wb") as f:
            f.write(img)
        out = os.path.join(tmp, "o.kap")
        subprocess.run([os.path.join(bindir, "chartpack"), tmpl, ppm, out], check=True)
        chart = open(out, "rb").read()
        put("fuzz_chart", "depth%d.kap" % depth, chart + b"\x00")
        put("fuzz_chart", "depth%d.no1" % depth, bytes((b + 9) % 256 for b in chart) + b"\x01")
        # fuzz_ppm: a mode byte, then the template, a NUL separator, then the image
        put("fuzz_ppm", "depth%d" % depth, open(tmpl, "rb").read() + b"\x00" + img + b"\x00")
        # row records of this chart, for the row decoder
        start = chart.index(b"\x1a") + 3
        table = int.from_bytes(chart[-4:], "big")
        offsets = [int.from_bytes(chart[table + 4 * i:table + 4 * i + 4], "big") for i in range(height)] + [table]
        for i in range(min(height, 3)):
            put("fuzz_row", "depth%d_row%d" % (depth, i),
                bytes((depth - 1, width >> 8, width & 0xFF)) + chart[offsets[i]:offsets[i + 1]])
        assert offsets[0] == start
        pixels = bytes(rng.randrange(colours) for _ in range(width)) + bytes((0x85, 1, 0xFF))
        put("fuzz_roundtrip", "depth%d" % depth, bytes((depth - 1, 0, 0, rng.randrange(256))) + pixels)

vectors = [(3, 20, "01 34 1E 00"), (3, 1000, "01 A7 67 00"), (1, 70, "03 C0 45 00"),
           (7, 300, "81 80 00 86 82 2B 00"), (4, 200, "01 8F 00 21 00"), (2, 40, "01 3F 5F 00"),
           (1, 10, "01 41 42"), (1, 10, "01 C0"), (3, 13, "01 34 00")]
for n, (depth, width, text) in enumerate(vectors):
    put("fuzz_row", "vector%d" % n, bytes((depth - 1, width >> 8, width & 0xFF)) + bytes.fromhex(text))
example = os.path.join(os.path.dirname(root), "..", "examples", "example.kap")
put("fuzz_chart", "example.kap", open(example, "rb").read() + b"\x00")

# A real template's alternate palettes over a small image of maximum sample value 15.
example_template = os.path.join(os.path.dirname(root), "..", "examples", "template.kap")
small = b"P6\n4 2\n15\n" + bytes(rng.randrange(16) for _ in range(24))
put("fuzz_ppm", "alternate-palettes", open(example_template, "rb").read().split(b"\x1a")[0] + b"\x00" + small)
