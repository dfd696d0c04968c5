#!/usr/bin/python3
"""Writes pictures that know where they lie into a folder, with manifests: GeoTIFFs (tifffile,
with their GeoKeys written here) and PNGs with a world file. Each line of placed.txt (north-up
Mercator pictures) is "NAME CRS A0 A1 A2 A3 A4 A5": the CRS's position of pixel position
(x, y), x to the right and y down from the top-left corner, as X = A0 + A1 x + A2 y,
Y = A3 + A4 x + A5 y. Each line of warped.txt (pictures to draw onto Mercator) is
"FILE CRS RESAMPLE A0 A1 A2 A3 A4 A5".

    make_placed.py FOLDER
"""
import os
import sys

import numpy as np
import tifffile
from PIL import Image

W, H = 200, 150
y, x = np.mgrid[0:H, 0:W]
IMAGE = np.stack([(x // 20 * 40) % 256, (y // 15 * 50) % 256, np.full_like(x, 128)], -1).astype(np.uint8)


# Every pixel unlike its neighbours (121 colours): a pixel taken from the wrong place shows.
PATTERN = np.stack([x % 11 * 23, y % 11 * 23, np.full_like(x, 100)], -1).astype(np.uint8)
# A ramp across, 4 levels a pixel: the means of neighbours are 121 grays at most, packed as they are.
RAMP = np.repeat((np.mgrid[0:20, 0:31][1] * 4).astype(np.uint8)[:, :, None], 3, -1)


def geotiff(path, epsg, geographic=False, point=False, tie=None, scale=None, matrix=None, image=IMAGE):
    keys = [1, 1, 0, 3, 1024, 0, 1, 2 if geographic else 1, 1025, 0, 1, 2 if point else 1,
            2048 if geographic else 3072, 0, 1, epsg]
    tags = [(34735, "H", len(keys), keys, False)]
    if matrix is not None:
        tags.append((34264, "d", 16, matrix, False))
    else:
        tags += [(33550, "d", 3, (scale[0], scale[1], 0.0), False), (33922, "d", 6, (0, 0, 0, tie[0], tie[1], 0), False)]
    tifffile.imwrite(path, image, photometric="rgb", extratags=tags)


def world_file(path, a):
    """A world file for the pixel-corner transform a: it gives the first pixel's centre."""
    with open(path, "w") as f:
        f.write("%r\n%r\n%r\n%r\n%r\n%r\n" % (a[1], a[4], a[2], a[5], a[0] + (a[1] + a[2]) / 2,
                                                   a[3] + (a[4] + a[5]) / 2))


def warped(out):
    """Pictures in other CRSs, and a turned one: drawn onto Mercator."""
    lines = []
    for name, epsg, geographic, x0, y0, size in (("geographic", 4326, True, -74.0, 40.8, 0.0001),
                                                 ("fiji", 4326, True, 179.99, -16.0, 0.0001),  # across 180
                                                 ("utm", 32618, False, 580000.0, 4510000.0, 10.0),
                                                 ("lambert", 2154, False, 652000.0, 6862000.0, 10.0)):
        geotiff(os.path.join(out, name + ".tif"), epsg, geographic, tie=(x0, y0), scale=(size, size), image=PATTERN)
        lines.append("%s.tif EPSG:%d nearest %r %r 0 %r 0 %r" % (name, epsg, x0, size, y0, -size))
    turn = np.radians(20.0)
    for name, image, resample in (("turned", PATTERN, "nearest"), ("ramp", RAMP, "bilinear")):
        a = (-8237642.0, 10 * np.cos(turn), 10 * np.sin(turn), 4970241.0, 10 * np.sin(turn), -10 * np.cos(turn))
        Image.fromarray(image).save(os.path.join(out, name + ".png"))
        world_file(os.path.join(out, name + ".pgw"), a)
        lines.append("%s.png EPSG:3857 %s %r %r %r %r %r %r" % ((name, resample) + a))
    # the pictures' pixels, for the test to look up
    Image.fromarray(PATTERN).save(os.path.join(out, "pattern.ppm"))
    Image.fromarray(RAMP).save(os.path.join(out, "ramp.ppm"))
    with open(os.path.join(out, "warped.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main(out):
    lines = []
    # tie point and pixel size: the pixel corner at (0, 0) is at (X0, Y0)
    for name, epsg, x0, y0, size in (("web", 3857, -8237642.0, 4970241.0, 10.0),
                                     ("world", 3395, -8237642.0, 4940241.0, 12.5)):
        geotiff(os.path.join(out, name + ".tif"), epsg, tie=(x0, y0), scale=(size, size))
        lines.append("%s EPSG:%d %r %r 0 %r 0 %r" % (name, epsg, x0, size, y0, -size))
    # PixelIsPoint: the tie point is the first pixel's centre
    geotiff(os.path.join(out, "point.tif"), 3857, point=True, tie=(-8237642.0, 4970241.0), scale=(10.0, 10.0))
    lines.append("point EPSG:3857 %r 10.0 0 %r 0 -10.0" % (-8237642.0 - 5.0, 4970241.0 + 5.0))
    # ModelTransformation instead of tie point and scale
    matrix = (8.0, 0, 0, 1113194.9, 0, -8.0, 0, 6800125.5, 0, 0, 0, 0, 0, 0, 0, 1)
    geotiff(os.path.join(out, "matrix.tif"), 3857, matrix=matrix)
    lines.append("matrix EPSG:3857 1113194.9 8.0 0 6800125.5 0 -8.0")
    # a world file: the first pixel's centre, and --crs or a .prj beside it
    Image.fromarray(IMAGE).save(os.path.join(out, "beside.png"))
    with open(os.path.join(out, "beside.pgw"), "w") as f:
        f.write("10.0\n0.0\n0.0\n-10.0\n%r\n%r\n" % (-8237642.0 + 5.0, 4970241.0 - 5.0))
    lines.append("beside EPSG:3857 %r 10.0 0 %r 0 -10.0" % (-8237642.0, 4970241.0))
    warped(out)
    # too near the pole, as it is and drawn onto Mercator
    geotiff(os.path.join(out, "polar.tif"), 3395, tie=(0.0, 20300000.0), scale=(1000.0, 1000.0))
    geotiff(os.path.join(out, "polar4326.tif"), 4326, geographic=True, tie=(10.0, 86.0), scale=(0.01, 0.01))
    with open(os.path.join(out, "placed.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
