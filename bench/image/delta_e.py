#!/usr/bin/python3
"""Mean CIE76 delta E (CIELAB of sRGB, D65) between two binary PPM images of one size.

    bench/image/delta_e.py original.ppm reduced.ppm
"""
import sys

import numpy as np


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, np.uint8, width * height * 3, at + 1).reshape(height, width, 3)


def lab(rgb):
    c = rgb.astype(np.float64) / 255.0
    linear = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = linear @ m.T / np.array([0.95047, 1.0, 1.08883])
    d = 6 / 29
    f = np.where(xyz > d ** 3, np.cbrt(xyz), xyz / (3 * d * d) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def mean_delta_e(a, b):
    total, rows = 0.0, 256  # a block of rows at a time: bounded memory on large images
    for y in range(0, a.shape[0], rows):
        total += np.sqrt(((lab(a[y:y + rows]) - lab(b[y:y + rows])) ** 2).sum(-1)).sum()
    return total / (a.shape[0] * a.shape[1])


if __name__ == "__main__":
    a, b = read_ppm(sys.argv[1]), read_ppm(sys.argv[2])
    if a.shape != b.shape:
        raise SystemExit("the images differ in size")
    print(f"{mean_delta_e(a, b):.4f}")
