#!/usr/bin/python3
"""chartdump's GeoTIFFs, world files and .map files, read back by tools that know nothing of
charts: tifffile for the TIFF, pyproj (PROJ) for EPSG:3395, libgeotiff's listgeo for the keys.
Where a chart's pixel lies comes from its own header (its PWX/ and PWY/ polynomials, else its
REF/ points), evaluated here.

Usage: geotiff_test.py CHARTDUMP CHARTS_DIR EXAMPLE_KAP"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import Checks, run  # noqa: E402

try:
    import numpy as np
    import pyproj
    import tifffile
    from PIL import Image
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(0)

CHARTDUMP, CHARTS, EXAMPLE = sys.argv[1:4]
Image.MAX_IMAGE_PIXELS = None  # a whole chart drawn onto a grid is larger than Pillow's guard
SAMPLES = 2000
TO_LATLON = pyproj.Transformer.from_crs(3395, 4326, always_xy=True)
TERMS = {1: 3, 2: 6, 3: 10}
check = Checks("geotiff_outputs", say_ok=False)
failures = check.failures


def dump(*args):
    r = run(CHARTDUMP, *args)
    return r.returncode, r.stderr


# --- the chart's header, as text -----------------------------------------------------------


def header_records(path):
    data = open(path, "rb").read()
    text = data[: data.index(b"\x1a")].decode("latin-1")
    records = []
    for line in re.split(r"\r?\n", text):
        if line.startswith(" ") and records:
            records[-1] += "," + line.strip()
        elif line and not line.startswith("!"):
            records.append(line)
    return records


def numbers(record):
    return [float(v) for v in record[4:].split(",") if v.strip()]


class Chart:
    """A chart's own transform, from its header: pixel position (x, y) to (lon, lat)."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        records = header_records(path)
        self.refs = [numbers(r)[1:5] for r in records if r.startswith("REF/")]  # x, y, lat, lon
        self.border = [numbers(r)[1:3] for r in records if r.startswith("PLY/")]  # lat, lon
        ra = [r for r in records if r.startswith("BSB/") or r.startswith("NOS/")]
        m = re.search(r"RA=(\d+),(\d+)", ",".join(ra))
        self.width, self.height = int(m.group(1)), int(m.group(2))
        pwx = [numbers(r) for r in records if r.startswith("PWX/")]
        pwy = [numbers(r) for r in records if r.startswith("PWY/")]
        self.poly = None
        if pwx and pwy and len(pwx[0]) > TERMS.get(int(pwx[0][0]), 99):
            order = int(pwx[0][0])
            self.poly = (pwx[0][1 : TERMS[order] + 1], pwy[0][1 : TERMS[order] + 1])

    def lonlat(self, x, y):
        t = np.array([np.ones_like(x), x, y, x * x, x * y, y * y, x**3, x * x * y, x * y * y, y**3])
        cx, cy = self.poly
        return (np.tensordot(cx, t[: len(cx)], 1), np.tensordot(cy, t[: len(cy)], 1))

    def pixel(self, lon, lat):
        """The inverse of lonlat by Newton's method, from the image's middle."""
        x = np.full_like(lon, self.width / 2.0)
        y = np.full_like(lat, self.height / 2.0)
        for _ in range(20):
            f_lon, f_lat = self.lonlat(x, y)
            ax_lon, ax_lat = self.lonlat(x + 1, y)
            ay_lon, ay_lat = self.lonlat(x, y + 1)
            a, b, c, d = ax_lon - f_lon, ay_lon - f_lon, ax_lat - f_lat, ay_lat - f_lat
            det = a * d - b * c
            e_lon, e_lat = lon - f_lon, lat - f_lat
            x = x + (d * e_lon - b * e_lat) / det
            y = y + (a * e_lat - c * e_lon) / det
        return x, y


def pixel_error(chart, x, y, lon, lat):
    """How far, in the chart's pixels, (lon, lat) lies from where the chart puts (x, y)."""
    px, py = chart.pixel(np.asarray(lon, float), np.asarray(lat, float))
    return np.hypot(px - x, py - y)


# --- the GeoTIFF's georeference ------------------------------------------------------------


def tags_of(page):
    return {t.code: t.value for t in page.tags.values()}


def model_of(tags):
    """The affine (a0..a5) of pixel positions to model positions from the tags."""
    if 34264 in tags:
        m = tags[34264]
        return (m[3], m[0], m[1], m[7], m[4], m[5])
    scale, tie = tags[33550], tags[33922]
    return (tie[3] - tie[0] * scale[0], scale[0], 0.0, tie[4] + tie[1] * scale[1], 0.0, -scale[1])


def tiff_lonlat(a, x, y):
    return TO_LATLON.transform(a[0] + a[1] * x + a[2] * y, a[3] + a[4] * x + a[5] * y)


def check_cog_layout(path, name):
    with tifffile.TiffFile(path) as tif:
        pages = list(tif.pages)
        first_tile = min(min(p.dataoffsets) for p in pages)
        for p in pages:
            check(p.offset < first_tile, f"{name}: an IFD at {p.offset} after the first tile at {first_tile}")
            for t in p.tags.values():
                check(t.valueoffset < first_tile, f"{name}: tag {t.code}'s values after the first tile")
            check(p.tilewidth == 512 and p.tilelength == 512, f"{name}: tiles of 512 x 512")
            check(p.compression == 8 and p.photometric == 3 and p.bitspersample == 8, f"{name}: deflated palette")
            check(tags_of(p).get(42113) == "0", f"{name}: GDAL_NODATA 0 in every IFD")
        for upper, lower in zip(pages, pages[1:]):
            check(lower.imagewidth == (upper.imagewidth + 1) // 2, f"{name}: each overview half the one above")
            check(tags_of(lower).get(254) == 1, f"{name}: an overview's NewSubfileType is 1")
            check(max(lower.dataoffsets) < min(upper.dataoffsets), f"{name}: an overview's tiles after the level above")
        check(max(pages[-1].imagewidth, pages[-1].imagelength) <= 512, f"{name}: overviews down to 512 px")
        check(max(pages[-2].imagewidth, pages[-2].imagelength) > 512 if len(pages) > 1 else True,
              f"{name}: no overview more than needed")
        levels = [p.asarray() for p in pages]
    for upper, lower in zip(levels, levels[1:]):
        check(np.array_equal(reduce_modes(upper), lower), f"{name}: an overview pixel is the mode of its 2 x 2")
    return levels


def reduce_modes(a):
    """Each 2 x 2's most frequent index, the earliest (top-left first) on a tie."""
    h, w = a.shape
    p = np.pad(a, ((0, h % 2), (0, w % 2)), mode="edge")
    quad = [p[0::2, 0::2], p[0::2, 1::2], p[1::2, 0::2], p[1::2, 1::2]]
    counts = [sum((q == r).astype(int) for r in quad) for q in quad]
    best, best_count = quad[0].copy(), counts[0].copy()
    for q, c in zip(quad[1:], counts[1:]):
        more = c > best_count
        best[more], best_count[more] = q[more], c[more]
    return best


def inside(border, lat, lon):
    """Even-odd rule in latitude and longitude, as the border is drawn along parallels."""
    inside = np.zeros_like(lat, dtype=bool)
    n = len(border)
    for i in range(n):
        (la0, lo0), (la1, lo1) = border[i], border[(i + 1) % n]
        crosses = ((la0 <= lat) & (lat < la1)) | ((la1 <= lat) & (lat < la0))
        with np.errstate(divide="ignore", invalid="ignore"):
            at = lo0 + (lat - la0) * (lo1 - lo0) / (la1 - la0)
        inside ^= crosses & (lon >= at)
    return inside


def png_indices(chart, folder):
    png = os.path.join(folder, chart.name + ".png")
    code, err = dump(chart.path, png)
    check(code == 0, f"{chart.name}: the PNG: {err}")
    return np.asarray(Image.open(png))


def check_affine_chart(chart, tif_path, levels, rng):
    with tifffile.TiffFile(tif_path) as tif:
        tags = tags_of(tif.pages[0])
    a = model_of(tags)
    x = np.array([rng.uniform(0, chart.width) for _ in range(SAMPLES)])
    y = np.array([rng.uniform(0, chart.height) for _ in range(SAMPLES)])
    lon, lat = tiff_lonlat(a, x, y)
    worst = float(np.max(pixel_error(chart, x, y, lon, lat)))
    check(worst <= 0.5, f"{chart.name}: the tags place pixels {worst:.3f} px from the chart's transform")
    check(levels[0].shape == (chart.height, chart.width), f"{chart.name}: the chart's own pixels")
    return a


def check_warped_chart(chart, tif_path, levels, indices, rng):
    with tifffile.TiffFile(tif_path) as tif:
        tags = tags_of(tif.pages[0])
    check(33550 in tags and 34264 not in tags, f"{chart.name}: the grid is north up")
    a = model_of(tags)
    image = levels[0]
    h, w = image.shape
    rows = np.array([rng.randrange(h) for _ in range(SAMPLES)])
    cols = np.array([rng.randrange(w) for _ in range(SAMPLES)])
    lon, lat = tiff_lonlat(a, cols + 0.5, rows + 0.5)
    x, y = chart.pixel(np.asarray(lon), np.asarray(lat))
    value = image[rows, cols].astype(int)
    in_image = (x >= 0) & (y >= 0) & (x < chart.width) & (y < chart.height)
    in_border = inside(chart.border, np.asarray(lat), np.asarray(lon)) if chart.border else in_image
    # pixels near an edge (of a chart pixel, the image or the border) may go either way
    near = (np.abs(x - np.round(x)) < 0.02) | (np.abs(y - np.round(y)) < 0.02)
    margin = np.full_like(x, True, dtype=bool)
    for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)):
        l2, t2 = tiff_lonlat(a, cols + 0.5 + dx, rows + 0.5 + dy)
        margin &= inside(chart.border, np.asarray(t2), np.asarray(l2)) == in_border
    sure = margin & ~near & in_image
    expected = np.where(in_border, indices[np.clip(y, 0, chart.height - 1).astype(int),
                                           np.clip(x, 0, chart.width - 1).astype(int)].astype(int) + 1, 0)
    wrong = int(np.sum((value != expected) & sure))
    check(wrong == 0, f"{chart.name}: {wrong} of {int(sure.sum())} warped pixels are not the chart's at their place")
    check(int(np.sum(in_border & sure)) > SAMPLES / 10, f"{chart.name}: enough samples inside the chart")
    return a


def check_nodata_outside(chart, levels, indices, rng):
    """The chart's own pixels: 0 outside its border, the chart's index + 1 inside."""
    image = levels[0]
    rows = np.array([rng.randrange(chart.height) for _ in range(SAMPLES)])
    cols = np.array([rng.randrange(chart.width) for _ in range(SAMPLES)])
    lat_lon = np.array(chart.border)
    bx, by = chart.pixel(lat_lon[:, 1], lat_lon[:, 0])
    poly = list(zip(by, bx))  # the border in pixels, as (y, x) to reuse the even-odd rule
    centre_y, centre_x = rows + 0.5, cols + 0.5
    inner = inside(poly, centre_y, centre_x)
    margin = np.full_like(inner, True)
    for dx, dy in ((1.5, 0), (-1.5, 0), (0, 1.5), (0, -1.5)):
        margin &= inside(poly, centre_y + dy, centre_x + dx) == inner
    value = image[rows, cols].astype(int)
    expected = np.where(inner, indices[rows, cols].astype(int) + 1, 0)
    wrong = int(np.sum((value != expected) & margin))
    check(wrong == 0, f"{chart.name}: {wrong} pixels wrong about the border (0 outside, index + 1 inside)")
    check(bool(np.any(~inner & margin)) or chart.name == "example", f"{chart.name}: samples outside the border")


def check_listgeo(path, name, *code_lines):
    if shutil.which("listgeo") is None:
        print(f"{name}: listgeo not installed; its check skipped")
        return
    out = subprocess.run(["listgeo", path], capture_output=True, text=True).stdout
    check(any(line in out for line in code_lines), f"{name}: listgeo reads {code_lines[0]!r}")


def read_world_file(path):
    return [float(v) for v in open(path).read().split()]


def check_world_file(chart, a, folder, warp):
    png = os.path.join(folder, chart.name + "_w.png")
    # a drawn chart's .map beside it too, which check_warped_beside reads: one drawing for both
    code, err = dump("--world-file", *(["--warp", "--map"] if warp else []), chart.path, png)
    check(code == 0, f"{chart.name}: --world-file: {err}")
    six = read_world_file(os.path.join(folder, chart.name + "_w.pgw"))
    centre = (a[1], a[4], a[2], a[5], a[0] + 0.5 * a[1] + 0.5 * a[2], a[3] + 0.5 * a[4] + 0.5 * a[5])
    check(np.allclose(six, centre, rtol=0, atol=1e-3), f"{chart.name}: the world file's six numbers {six}")
    prj = open(os.path.join(folder, chart.name + "_w.prj")).read()
    check(pyproj.CRS.from_wkt(prj).to_epsg() == 3395, f"{chart.name}: the .prj is EPSG:3395")


def read_map(path):
    lines = open(path, newline="").read().split("\r\n")
    sheet = {"points": [], "mmpxy": [], "mmpll": [], "lines": lines}
    for line in lines:
        f = [v.strip() for v in line.split(",")]
        if f[0].startswith("Point") and f[2]:
            lat = (float(f[6]) + float(f[7]) / 60) * (1 if f[8] == "N" else -1)
            lon = (float(f[9]) + float(f[10]) / 60) * (1 if f[11] == "E" else -1)
            sheet["points"].append((int(f[2]), int(f[3]), lat, lon))
        elif f[0] == "MMPXY":
            sheet["mmpxy"].append((int(f[2]), int(f[3])))
        elif f[0] == "MMPLL":
            sheet["mmpll"].append((float(f[3]), float(f[2])))
        elif f[0] == "IWH":
            sheet["size"] = (int(f[2]), int(f[3]))
    return sheet


def check_map(chart, folder):
    image = os.path.join(folder, chart.name + "_m.png")
    code, err = dump("--map", chart.path, image)
    check(code == 0, f"{chart.name}: --map: {err}")
    sheet = read_map(os.path.join(folder, chart.name + "_m.map"))
    lines = sheet["lines"]
    check(lines[0] == "OziExplorer Map Data File Version 2.2", f"{chart.name}: the .map's first line")
    check(lines[2] == chart.name + "_m.png", f"{chart.name}: the .map names the image")
    check(sum(1 for l in lines if l.startswith("Point")) == 30, f"{chart.name}: 30 point lines")
    check(len(sheet["points"]) == min(30, len(chart.refs)), f"{chart.name}: {len(sheet['points'])} points")
    for x, y, lat, lon in sheet["points"]:
        check(any(int(rx + 0.5) == x and int(ry + 0.5) == y and abs(rlat - lat) < 1e-6 and abs(rlon - lon) < 1e-6
                  for rx, ry, rlat, rlon in chart.refs), f"{chart.name}: the .map's point {x},{y} is a REF/ point")
    if len(chart.refs) > 30:
        corners = [(0, 0), (chart.width, 0), (chart.width, chart.height), (0, chart.height)]
        for (cx, cy), (x, y, _, _) in zip(corners, sheet["points"]):
            nearest = min(chart.refs, key=lambda r: (r[0] - cx) ** 2 + (r[1] - cy) ** 2)
            check((int(nearest[0] + 0.5), int(nearest[1] + 0.5)) == (x, y), f"{chart.name}: the corner {cx},{cy}'s point")
    check(len(sheet["mmpll"]) == len(chart.border), f"{chart.name}: the border as MMPLL")
    for (lat, lon), (blat, blon) in zip(sheet["mmpll"], chart.border):
        check(abs(lat - blat) < 1e-6 and abs(lon - blon) < 1e-6, f"{chart.name}: MMPLL {lat},{lon}")
    check(sheet.get("size") == (chart.width, chart.height), f"{chart.name}: IWH")


def check_warped_beside(chart, a, image, folder):
    """--warp draws a PNG as the GeoTIFF is drawn; its .map's points lie where the world file
    puts their latitudes and longitudes."""
    png = os.path.join(folder, chart.name + "_w.png")  # made by check_world_file with --warp --map
    check(np.array_equal(np.asarray(Image.open(png)), image), f"{chart.name}: the --warp PNG is the GeoTIFF's image")
    sheet = read_map(os.path.join(folder, chart.name + "_w.map"))
    check(sheet.get("size") == (image.shape[1], image.shape[0]), f"{chart.name}: the drawn image's IWH")
    for x, y, lat, lon in sheet["points"]:
        px, py = (np.array(TO_LATLON.transform(lon, lat, direction="INVERSE")) - (a[0], a[3])) / (a[1], a[5])
        check(abs(px - x) <= 0.5 and abs(py - y) <= 0.5, f"{chart.name}: a drawn .map point {x},{y} lies at {px},{py}")


def main():
    rng = random.Random(35)
    if not os.path.isdir(CHARTS):  # the published charts lie beside the checkout, as the other tests find them
        print("skipped: no published charts in %s" % CHARTS)
        return 0
    charts = [Chart(os.path.join(CHARTS, f)) for f in sorted(os.listdir(CHARTS)) if f.endswith(".KAP")]
    if not charts:
        print("skipped: no published charts in " + CHARTS)
        return 0
    with tempfile.TemporaryDirectory() as folder:
        for chart in charts:
            if chart.poly is None:
                continue
            tif = os.path.join(folder, chart.name + ".tif")
            code, err = dump(chart.path, tif)
            check(code == 0, f"{chart.name}: chartdump: {err}")
            levels = check_cog_layout(tif, chart.name)
            indices = png_indices(chart, folder)
            check_listgeo(tif, chart.name, "ProjectedCSTypeGeoKey (Short,1): Code-3395")
            warped = levels[0].shape != (chart.height, chart.width)
            if warped:
                a = check_warped_chart(chart, tif, levels, indices, rng)
                code, err = dump("--world-file", chart.path, os.path.join(folder, "refused.png"))
                check(code == 1 and "--warp" in err, f"{chart.name}: --world-file refused naming --warp: {err}")
            else:
                a = check_affine_chart(chart, tif, levels, rng)
                check_nodata_outside(chart, levels, indices, rng)
            check_world_file(chart, a, folder, warped)
            check_map(chart, folder)
            if warped:
                check_warped_beside(chart, a, levels[0], folder)
            print(f"{chart.name}: {'warped' if warped else 'affine'}, {len(levels)} levels")
        # the same bytes on one thread as on all of them (made above), the chart's own pixels and
        # drawn ones
        # (the drawn one not under the sanitizer, where one thread draws it for half a minute)
        for name in ("11361_2",) if os.environ.get("ASAN_OPTIONS") else ("11361_2", "14771_1"):
            out = os.path.join(folder, f"{name}_1.tif")
            dump("--threads", "1", os.path.join(CHARTS, name + ".KAP"), out)
            with open(out, "rb") as one, open(os.path.join(folder, name + ".tif"), "rb") as every:
                check(one.read() == every.read(), f"{name}: the same bytes on one thread as on all")
        # REF/ points kept as tie points in longitude and latitude
        chart = next(c for c in charts if c.name == "14771_1")
        tif = os.path.join(folder, "gcps.tif")
        code, err = dump("--gcps", chart.path, tif)
        check(code == 0, f"--gcps: {err}")
        with tifffile.TiffFile(tif) as t:
            tie = np.array(tags_of(t.pages[0])[33922]).reshape(-1, 6)
            check(t.pages[0].shape == (chart.height, chart.width), "--gcps keeps the chart's pixels")
        expected = np.array([[x, y, 0, lon, lat, 0] for x, y, lat, lon in chart.refs])
        check(np.allclose(tie, expected), "--gcps: the tie points are the REF/ points")
        check_listgeo(tif, "gcps", "GeographicTypeGeoKey (Short,1): Code-4326",
                      "GeographicTypeGeoKey (Short,1): GCS_WGS_84")
        # the example: placed by its REF/ points, north up
        tif = os.path.join(folder, "example.tif")
        code, err = dump("--world-file", EXAMPLE, tif)
        check(code == 0, f"example: {err}")
        check(os.path.exists(os.path.join(folder, "example.tfw")), "example: the world file of a .tif is .tfw")
        with tifffile.TiffFile(tif) as t:
            a = model_of(tags_of(t.pages[0]))
            check(33550 in tags_of(t.pages[0]), "example: north up, by pixel scale and tie point")
        refs = [numbers(r)[1:5] for r in header_records(EXAMPLE) if r.startswith("REF/")]
        for x, y, lat, lon in refs:
            tlon, tlat = tiff_lonlat(a, x, y)
            check(abs(tlon - lon) < 0.25 * a[1] / 111000 and abs(tlat - lat) < 0.25 * a[1] / 111000,
                  f"example: REF/ {x},{y} at {tlat},{tlon}")
        # what is refused, and why: (arguments, a word the message must hold)
        out = os.path.join(folder, "refused")
        for args, word in (
            (["--gcps", EXAMPLE, out + ".png"], "--gcps"),
            (["--gcps", "--warp", EXAMPLE, out + ".tif"], "--warp"),
            (["--world-file", EXAMPLE, "-"], "name"),
            (["--map", EXAMPLE, "-"], "name"),
            (["--format", "gif", EXAMPLE, out + ".tif"], "tiff"),
        ):
            code, err = dump(*args)
            check(code == 1 and word in err, f"chartdump {' '.join(args)}: refused naming {word}: {err!r}")
        check(not any(f.startswith("refused") for f in os.listdir(folder)), "a refusal leaves no output")
    print("failures:", len(failures))
    return 1 if failures else 0


sys.exit(main())
