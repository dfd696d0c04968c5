"""What the Python tests share: the programs run as processes and where they and the charts
are, a test script's checks, pictures read back, and the Mercator and web-map arithmetic,
held against the worked values of tests/data/worked_values.txt before it is first used.

A test imports it from its own folder's neighbour:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import collections
import functools
import math
import os
import re
import shutil
import subprocess
import sys

# Set by ctest for the pytest suites: the programs' folder and the examples'.
BIN = os.environ.get("BSB_BIN")
EXAMPLES = os.environ.get("BSB_EXAMPLES")
CHARTS = os.path.join(EXAMPLES, "..", "..", "shared", "charts") if EXAMPLES else None
WORKED_VALUES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "worked_values.txt")


def run(*args, **kw):
    """A program run to its end, its output caught as text unless text=False."""
    kw.setdefault("text", True)
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([str(a) for a in args], capture_output=True, check=False, **kw)


def program(name, *args, **kw):
    """One of the built programs from BSB_BIN, its output caught as bytes unless text=True."""
    if not BIN:
        raise RuntimeError("BSB_BIN names no folder of the built programs")
    kw.setdefault("text", False)
    return run(os.path.join(BIN, name), *args, **kw)


class Checks:
    """A script's checks: each said as NAME: ok or FAILED, the failures kept."""

    def __init__(self, name, say_ok=True):
        self.name, self.say_ok, self.failures = name, say_ok, []

    def __call__(self, ok, what, say_ok=None):
        if (self.say_ok if say_ok is None else say_ok) or not ok:
            print("%s: %s: %s" % (self.name, "ok" if ok else "FAILED", what))
        if not ok:
            self.failures.append(what)

    def summary(self):
        """Says how many failed; the script's exit status."""
        print("%s: %d failed" % (self.name, len(self.failures)))
        return 1 if self.failures else 0


def find_chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def chromium_or_skip(name):
    """Chromium's path; without it the script ends, skipped, or failed where CI wants it."""
    path = find_chromium()
    if not path:
        if os.environ.get("CI"):
            print("%s: Chromium is not installed (scripts/install-deps --test installs it)" % name)
            sys.exit(1)
        print("skipped: Chromium is not installed")
        sys.exit(0)
    return path


def requests_made(browser):
    """The URLs a page asked for, and those of them that would go to a network."""
    requests = [e["params"]["request"]["url"] for e in browser.events if e["method"] == "Network.requestWillBeSent"]
    return requests, [u for u in requests if re.match(r"(?i)(https?|wss?|ftp):", u)]


def read_ppm(data):
    """A binary PPM's width, height and raster of 3 bytes a pixel, whatever white space
    parts its header's fields."""
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a PPM of 8-bit samples: %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    raster = data[at + 1:at + 1 + width * height * 3]
    if len(raster) != width * height * 3:
        raise ValueError("a PPM of %d x %d with %d bytes of raster" % (width, height, len(raster)))
    return width, height, raster


def ppm_pixels(data):
    """The width of a binary PPM and its pixels, 3 bytes each."""
    width, _, raster = read_ppm(data)
    return width, [raster[i:i + 3] for i in range(0, len(raster), 3)]


def ppm_array(data):
    """A binary PPM as a numpy array of rows, columns and RGB."""
    import numpy as np  # pylint: disable=import-outside-toplevel
    width, height, raster = read_ppm(data)
    return np.frombuffer(raster, np.uint8).reshape(height, width, 3)


def png_pixels(path):
    """A PNG's width and pixels (netpbm's pngtopnm reads it)."""
    return ppm_pixels(subprocess.run(["pngtopnm", path], capture_output=True, check=True).stdout)


# --- Mercator and the web map --------------------------------------------------------------

Worked = collections.namedtuple("Worked", "words inputs outputs tolerance line")


def _number(word):
    try:
        return float(word)
    except ValueError:
        return None


def worked_values(operation):
    """The table's lines of one operation: OPERATION [WORD...] INPUT... = OUTPUT... tolerance T."""
    found = []
    with open(WORKED_VALUES, encoding="ascii") as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            left, _, right = line.partition(" = ")
            outputs, _, tolerance = right.partition(" tolerance ")
            name, *words = left.split()
            if name == operation:
                inputs = [_number(w) for w in words if _number(w) is not None]
                found.append(Worked([w for w in words if _number(w) is None], inputs,
                                    [float(v) for v in outputs.split()], float(tolerance), line.strip()))
    if not found:
        raise ValueError("%s: no %s" % (WORKED_VALUES, operation))
    return found


_ECCENTRICITY = math.sqrt(1 / 298.257223563 * (2 - 1 / 298.257223563))  # WGS84's
_RADIUS = 6378137.0  # WGS84's semi-major axis, the web map's sphere


def _northing(lat, sphere):
    phi = math.radians(lat)
    e = 0.0 if sphere else _ECCENTRICITY
    return math.asinh(math.tan(phi)) - e * math.atanh(e * math.sin(phi))


def _latitude(n, sphere):
    if abs(n) > 700:  # past where sinh overflows: the pole, to the last bit
        return math.copysign(90.0, n)
    phi = math.atan(math.sinh(n))
    for _ in range(0 if sphere else 20):
        phi = math.atan(math.sinh(n + _ECCENTRICITY * math.atanh(_ECCENTRICITY * math.sin(phi))))
    return math.degrees(phi)


@functools.lru_cache(maxsize=None)
def _held_to_the_worked_values():
    wrong = []
    for w in worked_values("northing"):
        got = _northing(w.inputs[0], w.words == ["sphere"]) * _RADIUS
        if abs(got - w.outputs[0]) > w.tolerance:
            wrong.append("%s: %r" % (w.line, got))
    for w in worked_values("latitude"):
        got = _latitude(w.inputs[0] / _RADIUS, w.words == ["sphere"])
        if abs(got - w.outputs[0]) > w.tolerance:
            wrong.append("%s: %r" % (w.line, got))
    for w in worked_values("tile_pixel"):
        got = _web_map_pixel(*w.inputs)
        if max(abs(a - b) for a, b in zip(got, w.outputs)) > w.tolerance:
            wrong.append("%s: %r" % (w.line, got))
    for w in worked_values("tile_corner"):
        got = _web_map_position(w.inputs[0], w.inputs[1] * 256, w.inputs[2] * 256)
        if max(abs(a - b) for a, b in zip(got, w.outputs)) > w.tolerance:
            wrong.append("%s: %r" % (w.line, got))
    if wrong:
        raise AssertionError("the tests' Mercator is not the worked values':\n" + "\n".join(wrong))
    return True


def mercator_northing(lat, sphere=False):
    """Mercator's northing of a latitude, in radians of the equator, on WGS84 or the sphere."""
    _held_to_the_worked_values()
    return _northing(lat, sphere)


def mercator_latitude(northing, sphere=False):
    """The latitude of a northing in radians of the equator."""
    _held_to_the_worked_values()
    return _latitude(northing, sphere)


def _web_map_pixel(zoom, lat, lon):
    size = 256 * 2 ** zoom
    return (lon + 180) / 360 * size, (math.pi - _northing(lat, True)) / (2 * math.pi) * size


def _web_map_position(zoom, x, y):
    size = 256 * 2 ** zoom
    return _latitude(math.pi * (1 - 2 * y / size), True), x / size * 360 - 180


def web_map_pixel(zoom, lat, lon):
    """Where a place lies on the web map's grid of 256-pixel tiles at a zoom: x east from 180 W,
    y south from the grid's top."""
    _held_to_the_worked_values()
    return _web_map_pixel(zoom, lat, lon)


def web_map_position(zoom, x, y):
    """The latitude and longitude of a pixel position on the web map's grid."""
    _held_to_the_worked_values()
    return _web_map_position(zoom, x, y)
