#!/usr/bin/python3
"""Writes pictures that know where they lie into a folder, with a manifest: GeoTIFFs (tifffile,
with their GeoKeys written here) and a PNG with a world file, each line of placed.txt
"NAME CRS A0 A1 A2 A3 A4 A5": the CRS's position of pixel position (x, y), x to the right and
y down from the top-left corner, as X = A0 + A1 x + A2 y, Y = A3 + A4 x + A5 y.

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


def geotiff(path, epsg, geographic=False, point=False, tie=None, scale=None, matrix=None):
    keys = [1, 1, 0, 3, 1024, 0, 1, 2 if geographic else 1, 1025, 0, 1, 2 if point else 1,
            2048 if geographic else 3072, 0, 1, epsg]
    tags = [(34735, "H", len(keys), keys, False)]
    if matrix is not None:
        tags.append((34264, "d", 16, matrix, False))
    else:
        tags += [(33550, "d", 3, (scale[0], scale[1], 0.0), False), (33922, "d", 6, (0, 0, 0, tie[0], tie[1], 0), False)]
    tifffile.imwrite(path, IMAGE, photometric="rgb", extratags=tags)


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
    # not Mercator, not yet drawn onto it: geographic and UTM
    geotiff(os.path.join(out, "geographic.tif"), 4326, geographic=True, tie=(-74.0, 40.8), scale=(0.0001, 0.0001))
    geotiff(os.path.join(out, "utm.tif"), 32618, tie=(580000.0, 4510000.0), scale=(10.0, 10.0))
    # too near the pole
    geotiff(os.path.join(out, "polar.tif"), 3395, tie=(0.0, 20300000.0), scale=(1000.0, 1000.0))
    with open(os.path.join(out, "placed.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
