"""Charts from scans and their control points, through chartpack and bsbchart.write.

A scan is made from a published chart: its pixels turned a few degrees, scaled and sheared
(for order 2 also stretched along a quadratic), so that where each of the scan's pixels lies
is known from the chart's own transform. A dozen points are picked on it with a fraction of a
pixel of noise and given every way (--gcp, .points with and without a CRS line, .map with a
border, beside the picture); the made chart's transform is held against the truth over the
whole scan, RMS and worst in pixels. The refusals are one table run through both.
"""
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import bsbchart

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import BIN, CHARTS, mercator_northing, program  # noqa: E402
CHART = os.path.join(CHARTS, "12205_12.KAP")  # Mercator, already skewed 343.5 degrees
R = 6378137.0

pytestmark = pytest.mark.skipif(not os.path.exists(CHART), reason="the published charts are not here")


def chartpack(*args):
    return program("chartpack", *args, text=True)


class Scan:
    """A scan of the chart: scan position P (x right, y down, from the top-left corner) lies at
    the chart's position f(P) = A (P - centre) + chart centre (+ a quadratic stretch)."""

    def __init__(self, turn=4.0, scale=(0.8, 0.85), shear=0.04, stretch=0.0):
        self.chart = bsbchart.read(CHART)
        w0, h0 = self.chart.width, self.chart.height
        a = math.radians(turn)
        rotate = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
        self.a = rotate @ np.array([[1 / scale[0], shear], [0, 1 / scale[1]]])
        corners = np.array([[0, 0], [w0, 0], [w0, h0], [0, h0]], float) - [w0 / 2, h0 / 2]
        spans = np.linalg.inv(self.a) @ corners.T
        self.width = int(math.ceil(np.ptp(spans[0])))
        self.height = int(math.ceil(np.ptp(spans[1])))
        self.stretch = stretch
        rgb = self.chart.rgb()
        y, x = np.mgrid[0:self.height, 0:self.width] + 0.5
        cx, cy = self.chart_position(x, y)
        inside = (cx >= 0) & (cx < w0) & (cy >= 0) & (cy < h0)
        self.pixels = np.full((self.height, self.width, 3), 255, np.uint8)
        self.pixels[inside] = rgb[cy[inside].astype(int), cx[inside].astype(int)]

    def chart_position(self, x, y):
        dx = np.asarray(x, float) - self.width / 2
        dy = np.asarray(y, float) - self.height / 2
        cx = self.a[0, 0] * dx + self.a[0, 1] * dy + self.chart.width / 2
        cy = self.a[1, 0] * dx + self.a[1, 1] * dy + self.chart.height / 2 + self.stretch * dx * dx
        return cx, cy

    def truth(self, x, y):
        """(lat, lon) of scan positions, from the published chart's own transform."""
        return self.chart.to_latlon(*self.chart_position(x, y))

    def points(self, noise=0.3, seed=7):
        """A dozen (x, y, lat, lon) on a 4 x 3 grid over the chart's content, the pixels read
        with up to `noise` px of error."""
        rng = np.random.default_rng(seed)
        gx, gy = np.meshgrid([0.2, 0.4, 0.6, 0.8], [0.25, 0.5, 0.75])
        x = gx.ravel() * self.width + rng.uniform(-20, 20, 12)
        y = gy.ravel() * self.height + rng.uniform(-20, 20, 12)
        lat, lon = self.truth(x, y)
        x = x + rng.uniform(-noise, noise, 12)
        y = y + rng.uniform(-noise, noise, 12)
        return [(float(a), float(b), float(c), float(d)) for a, b, c, d in zip(x, y, lat, lon)]

    def save(self, path):
        Image.fromarray(self.pixels).save(path)


def error_against_truth(scan, kap):
    """RMS and worst pixel distance over the whole scan between where the made chart puts the
    truth's positions and where they are."""
    made = bsbchart.read(str(kap))
    assert (made.width, made.height) == (scan.width, scan.height)
    y, x = np.mgrid[0:41, 0:41] / 40.0
    x, y = x * scan.width, y * scan.height
    lat, lon = scan.truth(x, y)
    px, py = made.to_pixel(lat, lon)
    d = np.hypot(px - x, py - y)
    return float(np.sqrt(np.mean(d * d))), float(d.max())


def gcp_args(points):
    return [a for p in points for a in ("--gcp", "%.6f,%.6f,%.10f,%.10f" % p)]


def points_file(path, points, crs=None):
    lines = ["#CRS: " + crs] if crs else []
    lines.append("mapX,mapY,sourceX,sourceY,enable,dX,dY,residual")
    for x, y, lat, lon in points:
        if crs == "EPSG:3857":
            lon, lat = R * math.radians(lon), R * mercator_northing(lat, sphere=True)
        lines.append("%.10f,%.10f,%.6f,%.6f,1,0,0,0" % (lon, lat, x, -y))
    lines.insert(len(lines) - 3, "-76.3,36.2,5,-5,0,0,0,0")  # disabled: left out
    path.write_text("\n".join(lines) + "\n")


def ozi_angle(value, positive, negative):
    d = abs(value)
    return "%4d, %.6f,%s" % (int(d), (d - int(d)) * 60, positive if value >= 0 else negative)


def map_file(path, points, picture, border=None, datum="WGS 84"):
    lines = ["OziExplorer Map Data File Version 2.2", "Scan", picture, "1 ,Map Code,",
             "%s,%s,   0.0000,   0.0000,%s" % (datum, datum, datum), "Reserved 1", "Reserved 2",
             "Magnetic Variation,,,E", "Map Projection,Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No"]
    for i in range(30):
        if i < len(points):
            x, y, lat, lon = points[i]
            lines.append("Point%02d,xy, %.4f, %.4f,in, deg, %s, %s, grid,   ,           ,           ,N"
                         % (i + 1, x, y, ozi_angle(lat, "N", "S"), ozi_angle(lon, "E", "W")))
        else:
            lines.append("Point%02d,xy,     ,     ,in, deg,    ,        ,N,    ,        ,W, grid,   ,           ,"
                         "           ,N" % (i + 1))
    lines += ["Projection Setup,,,,,,,,,,,,,,,,,,,", "Map Feature = MF ; Map Comment = MC"]
    if border:
        lines.append("MMPNUM,%d" % len(border))
        lines += ["MMPLL,%d, %.6f, %.6f" % (i + 1, lon, lat) for i, (lat, lon) in enumerate(border)]
    path.write_text("\r\n".join(lines) + "\r\n")


@pytest.fixture(scope="module")
def scan():
    return Scan()


@pytest.fixture(scope="module")
def stretched():
    return Scan(turn=-3.0, stretch=1.5e-5)


def test_points_every_way_give_the_truth(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    points = scan.points()
    ways = {"gcp": gcp_args(points)}
    points_file(tmp_path / "plain.points", points)
    ways["points"] = ["--gcps", tmp_path / "plain.points"]
    points_file(tmp_path / "wkt.points", points, 'GEOGCRS["WGS 84",ID["EPSG",4326]]')
    ways["points-wgs84"] = ["--gcps", tmp_path / "wkt.points"]
    points_file(tmp_path / "web.points", points, "EPSG:3857")
    ways["points-web-mercator"] = ["--gcps", tmp_path / "web.points"]
    border = [scan.truth(x, y) for x, y in ((0, 0), (scan.width, 0), (scan.width, scan.height), (0, scan.height))]
    map_file(tmp_path / "scan.map.txt", points, "C:\\Maps\\scan.png", border)
    ways["map"] = ["--gcps", tmp_path / "scan.map.txt"]
    charts = {}
    for way, args in ways.items():
        kap = tmp_path / (way + ".kap")
        run = chartpack(*args, "--name", "Scan", picture, kap)
        assert run.returncode == 0, (way, run.stderr)
        assert "RMS" in run.stderr and "worst" in run.stderr, run.stderr
        rms, worst = error_against_truth(scan, kap)
        print("%s: RMS %.3f px, worst %.3f px against the truth" % (way, rms, worst))
        assert rms < 0.3 and worst < 0.6, (way, rms, worst)
        charts[way] = kap.read_bytes()
        made = bsbchart.read(str(kap))
        # the pixels as they are: the scan's colours, pixel for pixel
        assert np.array_equal(made.rgb(), scan.pixels)
        info = subprocess.run([os.path.join(BIN, "chartinfo"), kap], capture_output=True, text=True).stdout
        assert "the chart's polynomials" in info
        # chartinfo's reference fit is the fit chartpack reported
        reported = run.stderr.split("RMS ")[1].split(" px")[0]
        assert "rms " + reported + " px" in info, (run.stderr, info)
    assert charts["gcp"] == charts["points"] == charts["points-wgs84"]
    ply = [line for line in bsbchart.read(str(tmp_path / "map.kap")).header if line.startswith("PLY/")]
    assert len(ply) == 4  # the .map file's MMPLL border
    assert len([line for line in bsbchart.read(str(tmp_path / "gcp.kap")).header if line.startswith("PLY/")]) == 32
    sk = [line for line in bsbchart.read(str(tmp_path / "gcp.kap")).header if line.startswith("KNP/")][0]
    skew = float(sk.split("SK=")[1].split(",")[0])
    # north in the scan: the chart's north at the scan's middle, through the scan's turn and shear
    lat, lon = scan.truth(scan.width / 2, scan.height / 2)
    north = np.subtract(scan.chart.to_pixel(lat + 1e-4, lon), scan.chart.to_pixel(lat, lon))
    along = np.linalg.solve(scan.a, north)
    assert abs(skew - math.degrees(math.atan2(along[0], -along[1])) % 360) < 0.05, sk


def test_a_file_beside_the_picture_is_found_and_named(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    map_file(tmp_path / "scan.map", scan.points(), "scan.png")
    run = chartpack(picture, tmp_path / "out.kap")
    assert run.returncode == 0, run.stderr
    assert "control points from " + str(tmp_path / "scan.map") in run.stderr
    rms, worst = error_against_truth(scan, tmp_path / "out.kap")
    assert rms < 0.3 and worst < 0.6
    # a calibration page's PICTURE.points is found first, and Python finds it too
    (tmp_path / "scan.map").rename(tmp_path / "elsewhere.map")
    points_file(tmp_path / "scan.points", scan.points())
    warnings = bsbchart.write(str(tmp_path / "py.kap"), picture)
    assert any("control points from " + str(tmp_path / "scan.points") in w for w in warnings), warnings


@pytest.mark.skipif(shutil.which("cs2cs") is None, reason="PROJ's cs2cs gives the NAD27 positions")
def test_a_map_in_another_datum(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    points = scan.points()
    text = "".join("%.12f %.12f\n" % (lat, lon) for _, _, lat, lon in points)
    out = subprocess.run(["cs2cs", "-f", "%.12f", "EPSG:4326", "EPSG:4267"], input=text, capture_output=True,
                         text=True, check=True).stdout.split("\n")
    nad27 = [(x, y, float(line.split()[0]), float(line.split()[1])) for (x, y, _, _), line in zip(points, out)]
    assert max(abs(a[3] - b[3]) for a, b in zip(nad27, points)) > 1e-4  # the datums differ by some 30 m here
    map_file(tmp_path / "nad27.map", nad27, "scan.png", datum="NAD27 CONUS")
    run = chartpack("--gcps", tmp_path / "nad27.map", picture, tmp_path / "out.kap")
    assert run.returncode == 0, run.stderr
    rms, worst = error_against_truth(scan, tmp_path / "out.kap")
    assert rms < 0.3 and worst < 0.6, (rms, worst)


def test_order_2_takes_the_stretch(stretched, tmp_path):
    picture = tmp_path / "scan.png"
    stretched.save(picture)
    points = stretched.points(noise=0.2)
    results = {}
    for order in (1, 2):
        kap = tmp_path / ("order%d.kap" % order)
        run = chartpack("--order", order, *gcp_args(points), picture, kap)
        assert run.returncode == 0, run.stderr
        results[order] = error_against_truth(stretched, kap)
        print("order %d: RMS %.3f px, worst %.3f px against the truth" % (order, *results[order]))
    assert results[1][1] > 3.0  # an affine fit cannot follow the stretch
    assert results[2][0] < 0.3 and results[2][1] < 1.0, results[2]


def test_python_gives_the_command_lines_bytes(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    points = scan.points()
    points_file(tmp_path / "p.points", points)
    for kw, args in ((dict(gcps=points), gcp_args(points)),
                     (dict(gcps=str(tmp_path / "p.points"), order=2, max_error=5), ["--gcps", tmp_path / "p.points",
                                                                                   "--order", "2", "--max-error", "5"]),
                     (dict(gcps=points, border=[(36.2, -76.3), (36.2, -76.2), (36.1, -76.2)]),
                      gcp_args(points) + ["--border", "36.2,-76.3;36.2,-76.2;36.1,-76.2"]),
                     (dict(gcps=points, north_up=True), gcp_args(points) + ["--north-up"])):
        # the points as Python gives them, at the command line's precision
        if isinstance(kw["gcps"], list):
            kw["gcps"] = [tuple(float(v) for v in ("%.6f,%.6f,%.10f,%.10f" % p).split(",")) for p in kw["gcps"]]
        warnings = bsbchart.write(str(tmp_path / "py.kap"), str(picture), name="Scan", **kw)
        assert any("RMS" in w for w in warnings), warnings
        run = chartpack(*args, "--name", "Scan", picture, tmp_path / "cli.kap")
        assert run.returncode == 0, run.stderr
        assert (tmp_path / "py.kap").read_bytes() == (tmp_path / "cli.kap").read_bytes(), kw


def test_python_takes_pixels_in_memory_with_control_points(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    points = [tuple(float(v) for v in ("%.6f,%.6f,%.10f,%.10f" % p).split(",")) for p in scan.points()]
    bsbchart.write(str(tmp_path / "a.kap"), scan.pixels, gcps=points)
    run = chartpack(*gcp_args(points), picture, tmp_path / "a-cli.kap")
    assert run.returncode == 0, run.stderr
    header = [line for line in bsbchart.read(str(tmp_path / "a.kap")).header if not line.startswith("BSB/")]
    assert header == [line for line in bsbchart.read(str(tmp_path / "a-cli.kap")).header if not line.startswith("BSB/")]


def test_north_up_draws_the_scan_onto_mercator(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    run = chartpack("--north-up", *gcp_args(scan.points()), picture, tmp_path / "up.kap")
    assert run.returncode == 0, run.stderr
    up = bsbchart.read(str(tmp_path / "up.kap"))
    sk = [line for line in up.header if line.startswith("KNP/")][0]
    assert "SK=0.0" in sk
    # the scan's pixels where the truth puts them: away from the edges, nearly all alike
    rng = np.random.default_rng(3)
    x = rng.uniform(0.1, 0.9, 2000) * scan.width
    y = rng.uniform(0.1, 0.9, 2000) * scan.height
    lat, lon = scan.truth(x, y)
    px, py = up.to_pixel(lat, lon)
    rgb = up.rgb()
    same = np.all(rgb[py.astype(int), px.astype(int)] == scan.pixels[y.astype(int), x.astype(int)], axis=1)
    assert same.mean() > 0.9, same.mean()


def refusal_cases(points):
    p = ["%.6f,%.6f,%.10f,%.10f" % q for q in points]
    three = p[:3]
    dup_pixel = points[0][:2] + points[3][2:]
    dup_place = (points[0][0] + 40, points[0][1]) + points[0][2:]
    line = [(100 * i, 100 * i, 36.2 - 0.001 * i, -76.3 + 0.001 * i) for i in range(1, 4)]
    typo = list(points)
    typo[5] = typo[5][:2] + (typo[5][2] + 0.01, typo[5][3])
    nine = list(points[:9])
    nine[4] = nine[4][:2] + (nine[4][2] + 1 / 60, nine[4][3])  # a minute of latitude typed wrong
    return [
        ("too-few", dict(gcps=points[:2]), [a for q in p[:2] for a in ("--gcp", q)], "needs at least 3 control points"),
        ("too-few-order-2", dict(gcps=points[:5], order=2), [a for q in p[:5] for a in ("--gcp", q)] + ["--order", "2"],
         "order 2 needs at least 6"),
        ("too-few-order-3", dict(gcps=points[:9], order=3), [a for q in p[:9] for a in ("--gcp", q)] + ["--order", "3"],
         "order 3 needs at least 10"),
        ("same-pixel", dict(gcps=points[:3] + [dup_pixel]),
         [a for q in three + ["%.6f,%.6f,%.10f,%.10f" % dup_pixel] for a in ("--gcp", q)],
         "--gcp 1 and --gcp 4 are at the same pixel"),
        ("same-position", dict(gcps=points[:3] + [dup_place]),
         [a for q in three + ["%.6f,%.6f,%.10f,%.10f" % dup_place] for a in ("--gcp", q)],
         "--gcp 1 and --gcp 4 are at the same position"),
        ("one-line", dict(gcps=line), [a for q in line for a in ("--gcp", "%g,%g,%.4f,%.4f" % q)],
         "all lie on one line"),
        ("outside", dict(gcps=points[:3] + [(-1.0, 5.0, 36.0, -76.0)]), [a for q in three + ["-1,5,36,-76"]
                                                                      for a in ("--gcp", q)],
         "--gcp 4 at pixel -1,5 is outside the picture"),
        ("max-error", dict(gcps=typo, max_error=2), [a for q in typo for a in ("--gcp", "%.6f,%.6f,%.10f,%.10f" % q)]
         + ["--max-error", "2"], "is above --max-error 2.00"),
        ("typing-error", dict(gcps=nine), [a for q in nine for a in ("--gcp", "%.6f,%.6f,%.10f,%.10f" % q)],
         "a typing error?"),
        ("bad-order", dict(gcps=points, order=4), gcp_args(points) + ["--order", "4"], "--order takes 1, 2 or 3"),
        ("bad-gcp", dict(gcps=[(1, 2, 3)]), ["--gcp", "1,2,3"], "--gcp takes PX,PY,LAT,LON"),
        ("bad-max-error", dict(gcps=points, max_error=-1), gcp_args(points) + ["--max-error", "-1"],
         "--max-error takes a number of pixels above 0"),
        ("bad-border", dict(gcps=points, border=[(36, -76)]), gcp_args(points) + ["--border", "36,-76"],
         "--border takes at least 3 points"),
        ("no-such-file", dict(gcps="nowhere.points"), ["--gcps", "nowhere.points"], "nowhere.points"),
        ("north-up-alone", dict(north_up=True), ["--north-up"], "go with control points"),
        ("with-bounds", dict(gcps=points, bounds=(36.3, -76.4, 36.1, -76.1)),
         gcp_args(points) + ["--bounds", "36.3,-76.4,36.1,-76.1"], "--bounds"),
    ]


def test_refusals_through_the_command_line_and_python(scan, tmp_path):
    picture = tmp_path / "scan.png"
    scan.save(picture)
    for name, kw, args, message in refusal_cases(scan.points()):
        out = tmp_path / (name + ".kap")
        run = chartpack(*args, picture, out)
        assert run.returncode == 1, (name, run.stderr)
        assert message in run.stderr, (name, run.stderr)
        assert not out.exists(), name
        with pytest.raises(Exception) as raised:
            bsbchart.write(str(out), str(picture), **kw)
        assert message in str(raised.value), (name, str(raised.value))
        if name == "typing-error":
            assert raised.type is ValueError and "--gcp 5 is " in str(raised.value), raised
        assert not out.exists(), name
    # a .points file's bad line is named
    (tmp_path / "bad.points").write_text("mapX,mapY,sourceX,sourceY,enable\n-76,36,1,-2,1\n-76,36\n")
    run = chartpack("--gcps", tmp_path / "bad.points", picture, tmp_path / "bad.kap")
    assert run.returncode == 1 and "bad.points line 3" in run.stderr, run.stderr
