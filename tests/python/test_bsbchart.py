"""The Python module against the programs: the same charts read, the same charts written,
the same messages, the same corners."""
import json
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import bsbchart

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import CHARTS, EXAMPLES, program, ppm_array as ppm_pixels  # noqa: E402

PUBLISHED = sorted(os.path.join(CHARTS, f) for f in os.listdir(CHARTS) if f.endswith(".KAP")) \
    if os.path.isdir(CHARTS) else []
EXAMPLE = os.path.join(EXAMPLES, "example.kap")


@pytest.mark.parametrize("path", PUBLISHED + [EXAMPLE])
def test_read_gives_chartdumps_pixels(path):
    chart = bsbchart.read(path)
    for tag in ["RGB"] + [t for t in chart.palettes if t != "RGB"][:2]:
        dump = program("chartdump", "--palette", tag, path, "-")
        assert dump.returncode == 0
        assert np.array_equal(chart.rgb(tag), ppm_pixels(dump.stdout)), tag
    info = json.loads(program("chartinfo", "--json", path).stdout)
    assert (chart.width, chart.height, chart.depth) == (info["width"], info["height"], info["depth"])
    assert {t: len(p) for t, p in chart.palettes.items()} == info["palettes"]
    rgb = chart.palettes["RGB"]
    assert np.array_equal(rgb[chart.indices], chart.rgb())
    assert chart.header[0] == open(path, "rb").read().split(b"\n")[0].rstrip(b"\r").decode("latin-1")
    assert chart.warnings == []


def test_damaged_chart_rows_and_warnings(tmp_path):
    data = open(EXAMPLE, "rb").read()
    cut = tmp_path / "cut.kap"
    cut.write_bytes(data[: len(data) * 9 // 10])
    fixed = tmp_path / "fixed.kap"
    assert program("chartfix", cut, fixed).returncode == 0
    chart = bsbchart.read(str(fixed))
    assert np.array_equal(chart.rows(50, 80), chart.indices[50:80])
    damaged = tmp_path / "damaged.kap"
    raw = bytearray(data)
    raw[len(raw) // 2] ^= 0x55
    damaged.write_bytes(bytes(raw))
    chart = bsbchart.read(str(damaged))
    dump = program("chartdump", damaged, "-")
    assert np.array_equal(chart.rgb(), ppm_pixels(dump.stdout))
    assert chart.warnings == dump.stderr.decode().splitlines()
    for start, stop in [(0, 180), (30, 95), (89, 91), (179, 180)]:
        assert np.array_equal(chart.rows(start, stop), chart.indices[start:stop]), (start, stop)


def test_no1_charts(tmp_path):
    no1 = tmp_path / "e.NO1"
    no1.write_bytes(bytes((b + 9) % 256 for b in open(EXAMPLE, "rb").read()))
    assert np.array_equal(bsbchart.read(str(no1)).indices, bsbchart.read(EXAMPLE).indices)


def test_write_as_chartpack_writes(tmp_path):
    template = os.path.join(EXAMPLES, "template.kap")
    image = bsbchart.read(EXAMPLE).rgb()
    out = tmp_path / "w.kap"
    assert bsbchart.write(str(out), image, template=template) == []
    assert out.read_bytes() == open(EXAMPLE, "rb").read()
    chart = bsbchart.read(EXAMPLE)
    out2 = tmp_path / "i.kap"
    bsbchart.write(str(out2), chart.indices, palette=chart.palettes["RGB"], template=template)
    assert out2.read_bytes() == open(EXAMPLE, "rb").read()
    # many colours, chosen; and a chart from corners
    rng = np.random.default_rng(1)
    noisy = np.clip(image.astype(int) + rng.integers(-3, 4, image.shape), 0, 255).astype(np.uint8)
    (tmp_path / "n.ppm").write_bytes(b"P6\n240 180\n255\n" + noisy.tobytes())
    out3 = tmp_path / "c.kap"
    bsbchart.write(str(out3), noisy, bounds=(43.52, -70.25, 43.5166816, -70.2433724), colors=16, name="Bay")
    cli = program("chartpack", "--colors", 16, "--bounds", "43.52,-70.25,43.5166816,-70.2433724", "--name", "Bay",
                  tmp_path / "n.ppm", tmp_path / "cli.kap")
    assert cli.returncode == 0, cli.stderr
    assert out3.read_bytes() == (tmp_path / "cli.kap").read_bytes()
    back = bsbchart.read(str(out3))
    assert len(back.palettes["RGB"]) <= 16
    assert back.corners[2] == pytest.approx((43.5166816, -70.2433724), abs=1e-9)


def test_write_warns_as_chartpack(tmp_path):
    template = os.path.join(EXAMPLES, "template.kap")
    image = bsbchart.read(EXAMPLE).rgb()[:100, :120]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        said = bsbchart.write(str(tmp_path / "s.kap"), image, template=template)
    assert said == ["Warning: header size set to the image's, RA=120,100; check the template's REF/ points"]
    assert [str(w.message) for w in caught] == said


@pytest.mark.parametrize("kw, error, message", [
    (dict(colors=200), ValueError, 'chartpack: --colors takes a number from 1 to 127, not "200"'),
    (dict(dither=True), ValueError, "chartpack: --dither works with --colors N only"),
    (dict(name="X"), ValueError, "chartpack: --name goes with --bounds or a georeferenced picture only"),
    (dict(bounds=(10, 20, 9, 21)), ValueError, "chartpack: --bounds makes the header: give the image and the output, "
                                                 "no template"),
    (dict(template=None, bounds=(10, 20, 11, 21)), ValueError, "chartpack: --bounds: north must be above south"),
    (dict(template=None), ValueError, "chartpack: pixels in memory need a template, --bounds or control points: "
                                      "only a picture's file says where it lies"),
    (dict(template=None, bounds=(10, 20, 9, 21), units="feet"), ValueError,
     'chartpack: --units takes METRES, FEET, FATHOMS, not "feet"'),
    (dict(template="/no/such.kap"), OSError, "/no/such.kap: No such file or directory"),
    (dict(template=EXAMPLE + ".none"), OSError, EXAMPLE + ".none: No such file or directory"),
])
def test_write_errors_leave_nothing(tmp_path, kw, error, message):
    args = dict(template=os.path.join(EXAMPLES, "template.kap"))
    args.update(kw)
    image = np.full((60, 2000, 3), 200, np.uint8)
    image[:, ::2] = np.arange(2000 // 2)[:, None] % 256 if "colors" in kw else 200
    out = tmp_path / "o.kap"
    with pytest.raises(error) as raised:
        bsbchart.write(str(out), image, **args)
    assert str(raised.value) == message
    assert os.listdir(tmp_path) == []


def pack_refusals():
    """The table of refusals that chartpack's tests run through the command line."""
    cases = []
    with open(os.path.join(os.path.dirname(__file__), "..", "tools", "pack_refusals.txt"), encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                name, args, message = line.split("\t")
                cases.append(pytest.param(args.split(), message, id=name))
    return cases


@pytest.mark.parametrize("args, message", pack_refusals())
def test_write_refuses_as_chartpack(tmp_path, args, message):
    (tmp_path / "t.kap").write_bytes(b"BSB/NA=R,RA=2,1\r\n")
    (tmp_path / "i.ppm").write_bytes(b"P6\n2 1\n255\n" + bytes([255, 0, 0, 0, 0, 255]))
    kw = {}
    words = iter(args)
    for word in words:  # chartpack's options by name; I and O stand where write takes them
        if word == "T":
            kw["template"] = str(tmp_path / "t.kap")
        elif word in ("--dither", "--template-palette", "--north-up"):
            kw[word[2:].replace("-", "_")] = True
        elif word == "--gcp":  # repeatable: write takes a list of (x, y, lat, lon)
            kw.setdefault("gcps", []).append(tuple(float(v) for v in next(words).split(",")))
        elif word.startswith("--"):
            kw[word[2:].replace("-", "_")] = next(words)
    with pytest.raises(ValueError) as raised:
        bsbchart.write(str(tmp_path / "o.kap"), str(tmp_path / "i.ppm"), **kw)
    assert str(raised.value) == message
    assert sorted(os.listdir(tmp_path)) == ["i.ppm", "t.kap"]


def test_write_takes_a_picture_that_knows_where_it_lies(tmp_path):
    pytest.importorskip("tifffile")
    pytest.importorskip("PIL")
    maker = os.path.join(EXAMPLES, "..", "tests", "geo", "make_placed.py")
    subprocess.run([sys.executable, maker, str(tmp_path)], check=True)
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    for picture, kw in (("web.tif", {}), ("utm.tif", dict(name="U", colors=50)),
                        ("turned.png", dict(crs="EPSG:3857", resample="bilinear"))):
        args = [a for k, v in kw.items() for a in ("--" + k, v)]
        said = bsbchart.write(str(tmp_path / "py" / "c.kap"), tmp_path / picture, **kw)
        cli = program("chartpack", *args, tmp_path / picture, tmp_path / "cli" / "c.kap")
        assert cli.returncode == 0, cli.stderr
        # bilinear means are new colours: 127 chosen, and said, as chartpack says it
        assert said == cli.stderr.decode().splitlines(), picture
        assert [w.endswith(" colours, reduced to 127 (--colors N chooses another number)") for w in said] == \
            ([True] if "resample" in kw else []), picture
        assert (tmp_path / "py" / "c.kap").read_bytes() == (tmp_path / "cli" / "c.kap").read_bytes(), picture
    with pytest.raises(ValueError, match="--projection goes with --bounds only"):
        bsbchart.write(str(tmp_path / "p.kap"), str(tmp_path / "web.tif"), projection="mercator")
    with pytest.raises(ValueError, match="--crs goes with a georeferenced picture only"):
        bsbchart.write(str(tmp_path / "p.kap"), np.zeros((2, 2, 3), np.uint8), crs="EPSG:3857")
    with pytest.raises(ValueError, match="does not say where it lies"):
        bsbchart.write(str(tmp_path / "p.kap"), os.path.join(EXAMPLES, "example.ppm"))
    assert not os.path.exists(tmp_path / "p.kap") and not os.path.exists(tmp_path / "p.kap.partial")


def test_write_takes_a_geospatial_pdf_as_chartpack(tmp_path):
    """A GeoPDF's panel, by its viewport and by its LGIDict, with the PDF's options: chartpack's bytes."""
    if subprocess.run(["sh", "-c", "command -v cs2cs"], capture_output=True, check=False).returncode != 0:
        pytest.skip("PROJ's cs2cs is not installed")
    maker = os.path.join(EXAMPLES, "..", "tests", "image", "make_geopdf.py")
    subprocess.run([sys.executable, maker, str(tmp_path)], check=True)
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    for pdf, kw, args in (("epsg.pdf", dict(dpi=127, antialias=True), ["--dpi", 127, "--antialias", "on"]),
                          ("epsg.pdf", dict(viewport=1, antialias="off"), ["--viewport", 1, "--antialias", "off"]),
                          ("second-page.pdf", dict(page=2), ["--page", 2]),
                          ("lgi-mercator.pdf", {}, [])):
        bsbchart.write(str(tmp_path / "py" / "c.kap"), tmp_path / pdf, **kw)
        cli = program("chartpack", *args, tmp_path / pdf, tmp_path / "cli" / "c.kap")
        assert cli.returncode == 0, cli.stderr
        assert (tmp_path / "py" / "c.kap").read_bytes() == (tmp_path / "cli" / "c.kap").read_bytes(), (pdf, kw)
    with pytest.raises(ValueError, match="--dpi takes a number from 10 to 2400"):
        bsbchart.write(str(tmp_path / "p.kap"), tmp_path / "epsg.pdf", dpi=5)
    with pytest.raises(ValueError, match="--dpi goes with a PDF picture only"):
        bsbchart.write(str(tmp_path / "p.kap"), os.path.join(EXAMPLES, "example.ppm"), dpi=300,
                       bounds=(41, -70, 40, -69))
    assert not os.path.exists(tmp_path / "p.kap")


def test_too_many_colours_and_read_errors(tmp_path):
    image = np.random.default_rng(2).integers(0, 256, (20, 30, 3), dtype=np.uint8)
    with pytest.raises(ValueError, match=r"Too many colors for BSB format \(257 > 128 max.\)"):
        bsbchart.write(str(tmp_path / "o.kap"), image, template=os.path.join(EXAMPLES, "template.kap"))
    assert os.listdir(tmp_path) == []
    # a header of its own: 127 chosen as colors=127 chooses them, and said
    count = len(np.unique(image.reshape(-1, 3), axis=0))
    with pytest.warns(UserWarning) as caught:
        said = bsbchart.write(str(tmp_path / "b.kap"), image, bounds=(10, 20, 9, 21), name="M")
    assert said == [f"image: {count} colours, reduced to 127 (--colors N chooses another number)"]
    assert [str(w.message) for w in caught] == said
    assert bsbchart.write(str(tmp_path / "c.kap"), image, bounds=(10, 20, 9, 21), name="M", colors=127) == []
    assert (tmp_path / "b.kap").read_bytes() == (tmp_path / "c.kap").read_bytes()
    with pytest.raises(OSError, match="No such file or directory"):
        bsbchart.read(str(tmp_path / "none.kap"))
    (tmp_path / "bad.kap").write_bytes(b"VER/3.0\nBSB/NA=X\n\x1a\x00\x03")
    with pytest.raises(ValueError, match="Could not read RA="):
        bsbchart.read(str(tmp_path / "bad.kap"))
    with pytest.raises(ValueError, match="no XYZ palette in the chart; it has RGB"):
        bsbchart.read(os.path.join(CHARTS, "11361_2.KAP") if PUBLISHED else EXAMPLE).rgb("XYZ")


@pytest.mark.parametrize("path", PUBLISHED + [EXAMPLE])
def test_georeference_as_chartinfo(path):
    chart = bsbchart.read(path)
    info = json.loads(program("chartinfo", "--json", path).stdout)
    for (lat, lon), corner in zip(chart.corners, info["corners"]):
        assert (lat, lon) == pytest.approx((corner["lat"], corner["lon"]), abs=1e-8)
    xs = np.array([[0.0, chart.width / 3], [chart.width, 17.25]])
    ys = np.array([[0.0, chart.height], [chart.height / 2, 3.5]])
    lat, lon = chart.to_latlon(xs, ys)
    assert lat.shape == xs.shape
    x, y = chart.to_pixel(lat, lon)
    assert np.allclose(x, xs, atol=1e-7) and np.allclose(y, ys, atol=1e-7)
    assert chart.to_latlon(0, 0) == pytest.approx(chart.corners[0])
