#!/usr/bin/env python3
"""Makes the bundled example: a small harbour chart image and a template header.

The outputs are committed; run this only to change them, then remake example.kap with
chartpack (see the README).
"""
import math
import random

WIDTH, HEIGHT = 240, 180

SEA = [(214, 236, 248), (181, 216, 240), (150, 196, 230), (120, 175, 220)]  # by depth band
LAND = (250, 228, 170)
DRYING = (180, 210, 160)
COAST = (20, 20, 20)
CONTOUR = (90, 130, 180)
GRID = (160, 60, 160)
TEXT = (40, 40, 90)
LIGHT = (200, 40, 120)


def grey(c):
    """Luminance as a grey level."""
    return (299 * c[0] + 587 * c[1] + 114 * c[2]) // 1000


def depth_at(x, y):
    """A sea floor that deepens away from a coast along the left and bottom."""
    d = (x - 40 - 18 * math.sin(y / 23.0)) * 0.35 + (140 - y) * 0.12
    return d + 4 * math.sin(x / 9.0) * math.cos(y / 13.0)


def pixel(x, y, rng):
    d = depth_at(x, y)
    if d < -3:
        colour = LAND
    elif d < 0:
        colour = DRYING
    else:
        colour = SEA[min(int(d // 12), 3)]
    if abs(d) < 0.6:
        colour = COAST
    elif d > 0 and abs(d % 12) < 0.5:
        colour = CONTOUR
    if x % 60 == 0 or y % 60 == 0:
        colour = GRID
    # soundings: little blocks of text-like detail
    if d > 6 and (x // 16 + y // 12) % 5 == 0 and 3 <= x % 16 <= 8 and 3 <= y % 12 <= 7:
        if rng.random() < 0.55:
            colour = TEXT
    if (x - 150) ** 2 + (y - 40) ** 2 < 9:
        colour = LIGHT
    return colour


def main():
    rng = random.Random(2026)
    raster = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            raster.extend(pixel(x, y, rng))
    with open("example.ppm", "wb") as f:
        f.write(b"P6\n# example harbour chart\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(raster)

    # The palette as a published chart numbers it: more entries than this image uses, in
    # the office's own order, and the alternate palettes that plotters switch to.
    palette = [(0, 0, 0), (255, 255, 255), COAST, SEA[0], SEA[1], SEA[2], SEA[3], LAND, DRYING,
               CONTOUR, GRID, TEXT, LIGHT, (230, 230, 230)]
    alternates = {
        "DAY": lambda c: c,
        "DSK": lambda c: tuple(v * 3 // 5 for v in c),
        "NGT": lambda c: tuple(v // 4 for v in c),
        "NGR": lambda c: (max(c) * 2 // 5, 0, 0),
        "GRY": lambda c: (grey(c),) * 3,
        "PRC": lambda c: tuple(0 if v < 85 else 128 if v < 170 else 255 for v in c),
        "PRG": lambda c: (grey(c) // 64 * 85,) * 3,
    }
    header = [
        "! Example harbour chart for chartpack and chartdump",
        "! Made up for the examples: not for navigation",
        "VER/3.0",
        "CRR/This chart is an example with no survey behind it.",
        "CHT/NA=EXAMPLE HARBOUR,NU=EX001",
        "BSB/NA=Example Harbour,NU=EX001",
        "    RA=%d,%d,DU=254" % (WIDTH, HEIGHT),
        "KNP/SC=20000,GD=WGS84,PR=MERCATOR,PP=43.5,PI=UNKNOWN,SP=UNKNOWN,SK=0.0",
        "    TA=90.0,UN=METERS,SD=MLLW,DX=2.00,DY=2.00",
        "KNQ/P1=UNKNOWN,P2=43.5,P3=NOT_APPLICABLE,P4=NOT_APPLICABLE,P5=NOT_APPLICABLE",
        "    P6=NOT_APPLICABLE,P7=NOT_APPLICABLE,P8=NOT_APPLICABLE,GQ=NOT_APPLICABLE",
        "CED/SE=1,RE=01,ED=12/22/2026",
        "NTM/NE=1.00,ND=12/22/2026,BF=UNKNOWN,BD=12/22/2026",
        "OST/1",
        "IFM/4",
    ]
    header += ["RGB/%d,%d,%d,%d" % ((n + 1,) + c) for n, c in enumerate(palette)]
    for tag, shade in alternates.items():
        header += ["%s/%d,%d,%d,%d" % ((tag, n + 1) + shade(c)) for n, c in enumerate(palette)]
    header += [
        "REF/1,0,0,43.5200000000,-70.2500000000",
        "REF/2,%d,0,43.5200000000,-70.2434000000" % (WIDTH - 1),
        "REF/3,%d,%d,43.5167000000,-70.2434000000" % (WIDTH - 1, HEIGHT - 1),
        "REF/4,0,%d,43.5167000000,-70.2500000000" % (HEIGHT - 1),
        "PLY/1,43.5200000000,-70.2500000000",
        "PLY/2,43.5200000000,-70.2434000000",
        "PLY/3,43.5167000000,-70.2434000000",
        "PLY/4,43.5167000000,-70.2500000000",
        "DTM/0.0,0.0",
        "CPH/0.0",
        "WPX/2,-7.55400000E+06,3.63400000E+04,0.00000000E+00,0.00000000E+00",
        "PWX/2,-7.02500000E+01,2.75200000E-05,0.00000000E+00,0.00000000E+00",
        "WPY/2,-3.15120000E+06,0.00000000E+00,-7.24100000E+04,0.00000000E+00",
        "PWY/2,4.35200000E+01,0.00000000E+00,-1.83300000E-05,0.00000000E+00",
        "ERR/1,0.00000000E+00,0.00000000E+00,0.00000000E+00,0.00000000E+00",
        "ERR/2,0.00000000E+00,0.00000000E+00,0.00000000E+00,0.00000000E+00",
    ]
    with open("template.kap", "wb") as f:
        f.write(("\r\n".join(header) + "\r\n").encode("ascii"))
        f.write(b"\x1a\x00\x04")


if __name__ == "__main__":
    main()
