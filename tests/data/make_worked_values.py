#!/usr/bin/env python3
"""Writes worked_values.txt: Mercator and web-map tile values worked out at 50 digits with
mpmath, from the definitions alone, for the tests to hold the programs' arithmetic against.
Where PROJ's cs2cs is on the PATH the northings are checked against it too (EPSG:3395 on
WGS84, EPSG:3857 on the sphere).

    make_worked_values.py > worked_values.txt

Each input is taken as the double nearest its decimal, as a test reading the table takes it,
so that a value is the truth for the very number the code is given.
"""
import shutil
import subprocess
import sys

import mpmath as mp

mp.mp.dps = 50
A = mp.mpf(6378137)  # WGS84's semi-major axis, and the web map's sphere
F = 1 / mp.mpf("298.257223563")
E = mp.sqrt(F * (2 - F))
DEGREE = mp.pi / 180

HEADER = """\
# Worked values of the Mercator projection and the web-map tile grid, made by
# make_worked_values.py beside this file (mpmath at 50 digits; see there). A line:
#     OPERATION [MODEL] INPUT... = OUTPUT... tolerance TOLERANCE
# the tolerance in the output's unit, how near the code must come. MODEL is wgs84 (a =
# 6378137 m, 1/f = 298.257223563) or sphere (radius 6378137 m). Latitudes and longitudes in
# degrees, northings in metres.
#   northing MODEL LAT = NORTHING
#   latitude MODEL NORTHING = LAT
#   metres_per_degree MODEL LAT = METRES            a degree of longitude at LAT
#   span_latitude MODEL NORTH SOUTH FRACTION = LAT  FRACTION of the way in northing from
#                                                   NORTH to SOUTH (a Mercator chart's row)
#   tile_pixel ZOOM LAT LON = X Y                   web-map pixel of 256-pixel tiles, x east
#                                                   from 180 W, y south from the grid's top
#   tile_corner ZOOM X Y = LAT LON                  the top-left corner of tile X/Y
"""


def exact(text):
    """The double a test parses `text` to, exactly."""
    return mp.mpf(float(text))


def eccentricity(model):
    return E if model == "wgs84" else mp.mpf(0)


def northing(model, lat):
    e, s = eccentricity(model), mp.sin(lat * DEGREE)
    return A * (mp.atanh(s) - e * mp.atanh(e * s))


def latitude(model, n):
    """The inverse of northing, by bisection: slow and sure."""
    low, high = mp.mpf(-90), mp.mpf(90)
    if n == 0:
        return mp.mpf(0)
    if mp.fabs(n) > A * 200:  # past where the bisection's doubles would tell
        return mp.sign(n) * 90
    for _ in range(200):
        mid = (low + high) / 2
        if northing(model, mid) < n:
            low = mid
        else:
            high = mid
    return (low + high) / 2


def metres_per_degree(model, lat):
    e, s = eccentricity(model), mp.sin(lat * DEGREE)
    return A * mp.cos(lat * DEGREE) / mp.sqrt(1 - e * e * s * s) * DEGREE


def world_size(zoom):
    return 256 * mp.mpf(2) ** zoom


def tile_pixel(zoom, lat, lon):
    size = world_size(zoom)
    return (lon + 180) / 360 * size, (mp.pi - northing("sphere", lat) / A) / (2 * mp.pi) * size


def tile_corner(zoom, x, y):
    size = world_size(zoom)
    n = (mp.pi - 2 * mp.pi * y * 256 / size) * A
    return latitude("sphere", n), x * 256 / size * 360 - 180


def number(value):
    text = mp.nstr(value, 20, min_fixed=-30, max_fixed=30, strip_zeros=True)
    return text[:-2] if text.endswith(".0") else text


def line(operation, inputs, outputs, tolerance):
    return "%s %s = %s tolerance %s" % (operation, " ".join(inputs), " ".join(number(v) for v in outputs), tolerance)


# Latitudes a chart may lie at and past them, to a pole's last representable degrees; the
# tolerance, about 1e-13 of the radius, larger near a pole where tan's last bit is larger.
LATITUDES = [("-89.9999", "6e-3"), ("-84.9", "6e-7"), ("-60", "6e-7"), ("-33.5", "6e-7"), ("-1e-9", "6e-7"),
             ("0", "6e-7"), ("1e-7", "6e-7"), ("10", "6e-7"), ("36.25", "6e-7"), ("45", "6e-7"), ("60", "6e-7"),
             ("80", "6e-7"), ("85.0511287798", "6e-7"), ("89.99", "6e-5"), ("89.9999", "6e-3")]
# Northings of as many radii, past any pole's: what a transform far outside its chart asks.
RADII = ["-40", "-12", "9.9", "10.5", "25", "1e6", "1e300"]
# The bounds of charts made from their corners, and the rows of their REF/ points.
SPANS = [("wgs84", "36.5", "36.0"), ("sphere", "60", "59.5"), ("wgs84", "52", "51.5")]
# Places on the web-map grid, and tiles whose corners are known.
PLACES = [("12", "10.1", "20.1"), ("12", "10.18", "20.02"), ("9", "10.1", "-179.9"), ("15", "43.52", "-70.25"),
          ("0", "85.0511287798", "-180"), ("3", "-60", "135")]
TILES = [("12", "2276", "1931"), ("13", "4790", "2968"), ("0", "0", "0"), ("1", "1", "1"), ("5", "7", "22")]


def worked_lines():
    out = []
    for model in ("wgs84", "sphere"):
        for lat, tolerance in LATITUDES:
            out.append(line("northing", [model, lat], [northing(model, exact(lat))], tolerance))
    for model in ("wgs84", "sphere"):
        for lat, _ in LATITUDES:
            if abs(float(lat)) < 89:
                n = number(northing(model, exact(lat)))
                out.append(line("latitude", [model, n], [latitude(model, exact(n))], "1e-11"))
        for radii in RADII:
            n = number(A * exact(radii))
            out.append(line("latitude", [model, n], [latitude(model, exact(n))], "1e-12"))
    for model in ("wgs84", "sphere"):
        for lat in [lat for lat, _ in LATITUDES] + ["40.0768", "40.5", "51.75", "59.75"]:
            out.append(line("metres_per_degree", [model, lat], [metres_per_degree(model, exact(lat))], "1e-8"))
    for model, north, south in SPANS:
        top, bottom = northing(model, exact(north)), northing(model, exact(south))
        for fraction in ("0", "0.5", "1"):
            n = top + (bottom - top) * exact(fraction)
            out.append(line("span_latitude", [model, north, south, fraction], [latitude(model, n)], "2e-8"))
    for zoom, lat, lon in PLACES:
        out.append(line("tile_pixel", [zoom, lat, lon], tile_pixel(int(zoom), exact(lat), exact(lon)), "1e-6"))
    for zoom, x, y in TILES:
        out.append(line("tile_corner", [zoom, x, y], tile_corner(int(zoom), exact(x), exact(y)), "1e-10"))
    return out


def check_with_cs2cs(lines):
    """PROJ's own northings, to a tenth of a millimetre."""
    if not shutil.which("cs2cs"):
        return
    for model, crs in (("wgs84", "EPSG:3395"), ("sphere", "EPSG:3857")):
        worked = [(lat, float(n)) for lat, n in (l.split()[2:5:2] for l in lines if l.startswith("northing " + model))
                  if abs(float(lat)) < 89]
        text = "".join("%s 0\n" % lat for lat, _ in worked)
        out = subprocess.run(["cs2cs", "-f", "%.6f", "EPSG:4326", crs], input=text, capture_output=True, text=True,
                             check=True).stdout.split()
        for (lat, n), proj in zip(worked, out[1::3]):
            if abs(float(proj) - n) > 1e-4:
                sys.exit("make_worked_values: %s %s: %s, PROJ says %s" % (model, lat, n, proj))


def main():
    lines = worked_lines()
    check_with_cs2cs(lines)
    sys.stdout.write(HEADER + "\n".join(lines) + "\n")


main()
