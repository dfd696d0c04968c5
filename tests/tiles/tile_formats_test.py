#!/usr/bin/env python3
"""charttiles' tile encodings and sizes, decoded back by Pillow: for each format and tile size,
every output (folder, MBTiles, PMTiles) names the format (file extension, TileJSON, MBTiles
metadata, PMTiles tile type, the page's settings); WebP tiles hold exactly the PNG tiles'
pixels, JPEG tiles those pixels laid over white within a tolerance; a 512 tile of zoom z is
the four 256 tiles of zoom z + 1 under it; the bytes are the same for 1 and 8 threads; the
options' wrong values are refused; the page (in Chromium, when there is one) shows 512 WebP
tiles of zoom z at map zoom z + 1, 512 px each.

    tile_formats_test.py CHARTTILES CHART
"""
import gzip
import io
import json
import os
import re
import sqlite3
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import Checks, find_chromium, run  # noqa: E402

try:
    from PIL import Image
except ImportError:
    print("skipped: no Pillow (python3-pil)")
    sys.exit(0)

ZOOMS_256 = (14, 17)  # MIN, MAX of the 256 tiles; the 512 ones one zoom less
FORMATS = {"png": ("png", "PNG", 2), "webp": ("webp", "WEBP", 4), "jpeg": ("jpg", "JPEG", 3)}
check = Checks("tile_formats")


# Under the sanitizer (its options set by the test preset) each encoder and each writer runs
# once: every run there takes a second or two.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS"))


def make(charttiles, chart, out, fmt, size, threads=8, extra=()):
    low, high = ZOOMS_256 if size == 256 else (ZOOMS_256[0] - 1, ZOOMS_256[1] - 1)
    made = run(charttiles, "--quiet", "--threads", str(threads), "--format", fmt, "--tile-size", str(size),
               "--zoom", "%d-%d" % (low, high), *extra, chart, out)
    assert made.returncode == 0, made.stderr
    return out


def mbtiles(path):
    """The tiles by (z, x, y from the top) and the metadata."""
    with sqlite3.connect(path) as db:
        tiles = {(z, x, (1 << z) - 1 - row): bytes(data)
                 for z, x, row, data in db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}
        meta = dict(db.execute("SELECT name, value FROM metadata"))
    return tiles, meta


def folder_tiles(folder, extension):
    tiles = {}
    for root, _, files in os.walk(folder):
        for name in files:
            m = re.fullmatch(r"(\d+)/(\d+)/(\d+)\.(\w+)", os.path.relpath(os.path.join(root, name), folder))
            if m:
                check(m.group(4) == extension, "%s: a tile named .%s" % (folder, m.group(4)), False)
                with open(os.path.join(root, name), "rb") as f:
                    tiles[tuple(int(g) for g in m.groups()[:3])] = f.read()
    return tiles


def pmtiles_type_and_metadata(path):
    with open(path, "rb") as f:
        head = f.read(127)
        meta_offset, meta_length = struct.unpack_from("<QQ", head, 24)
        f.seek(meta_offset)
        meta = json.loads(gzip.decompress(f.read(meta_length)))
    return head[99], meta


def rgba(data, pil_format, size):
    image = Image.open(io.BytesIO(data))
    check(image.format == pil_format and image.size == (size, size),
          "a %s tile of %d px decodes as one (%s %s)" % (pil_format, size, image.format, image.size), False)
    image = image.convert("RGBA")
    # the colour under a wholly transparent pixel is free
    return bytes(b for px in zip(*[iter(image.tobytes())] * 4) for b in (px if px[3] else (0, 0, 0, 0)))


def over_white(pixels):
    out = bytearray()
    for r, g, b, a in zip(*[iter(pixels)] * 4):
        out += bytes((c * a + 255 * (255 - a) + 127) // 255 for c in (r, g, b))
    return bytes(out)


def compare_with_png(fmt, size, tiles, png_tiles):
    _, pil_format, _ = FORMATS[fmt]
    check(tiles.keys() == png_tiles.keys(), "%s %d: the same tiles as PNG's" % (fmt, size))
    worst_mean = 0.0
    exact = True
    for key in sorted(tiles.keys() & png_tiles.keys()):
        png = rgba(png_tiles[key], "PNG", size)
        if fmt == "webp":
            exact = exact and rgba(tiles[key], pil_format, size) == png
        elif fmt == "jpeg":
            got = Image.open(io.BytesIO(tiles[key]))
            check(got.format == "JPEG" and got.mode == "RGB" and got.size == (size, size), "a JPEG tile of RGB", False)
            want = over_white(png)
            diff = sum(abs(a - b) for a, b in zip(got.tobytes(), want)) / len(want)
            worst_mean = max(worst_mean, diff)
    if fmt == "webp":
        check(exact, "webp %d: every tile's pixels exactly the PNG tile's" % size)
    if fmt == "jpeg":
        check(worst_mean < 6.0, "jpeg %d: pixels over white within 6 of PNG's on average (worst tile %.2f)"
              % (size, worst_mean))


def check_outputs(charttiles, chart, work, fmt, size, png_tiles):
    extension, pil_format, tile_type = FORMATS[fmt]
    name = "%s_%d" % (fmt, size)
    tiles, meta = mbtiles(make(charttiles, chart, os.path.join(work, name + ".mbtiles"), fmt, size))
    check(meta.get("format") == extension, "%s: MBTiles format %s (%s)" % (name, extension, meta.get("format")))
    if png_tiles is not None:
        compare_with_png(fmt, size, tiles, png_tiles)
    if SANITIZED and (fmt, size) != ("png", 256):
        return tiles  # every encoder once under the sanitizer; the writers' paths once, below
    one_thread, _ = mbtiles(make(charttiles, chart, os.path.join(work, name + "_1.mbtiles"), fmt, size, threads=1))
    check(one_thread == tiles, "%s: the same bytes for 1 and 8 threads" % name)

    folder = make(charttiles, chart, os.path.join(work, name), fmt, size)
    check(folder_tiles(folder, extension) == tiles, "%s: the folder's tiles are the MBTiles'" % name)
    with open(os.path.join(folder, "metadata.json"), encoding="utf-8") as f:
        tile_json = json.load(f)
    check(tile_json["tiles"] == ["{z}/{x}/{y}." + extension] and tile_json["format"] == extension and
          tile_json.get("tilesize", 256) == size, "%s: TileJSON's tiles, format and tile size" % name)
    with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
        page = f.read()
    settings = json.loads(re.search(r"const tiles = (\{.*\});", page).group(1))
    check(settings["extension"] == extension and settings.get("tilesize", 256) == size,
          "%s: the page's tile extension and size" % name)

    kind, pm_meta = pmtiles_type_and_metadata(make(charttiles, chart, os.path.join(work, name + ".pmtiles"), fmt,
                                                   size))
    check(kind == tile_type and pm_meta["format"] == extension,
          "%s: PMTiles tile type %d and format %s (%d, %s)" % (name, tile_type, extension, kind, pm_meta["format"]))
    return tiles


def check_512_is_256_below(tiles_512, tiles_256):
    """A 512 tile of zoom z is the four 256 tiles of zoom z + 1 under it (missing: transparent)."""
    children = {(z - 1, x // 2, y // 2) for z, x, y in tiles_256}
    check(children == set(tiles_512), "512: a tile of zoom z wherever zoom z + 1 has a 256 tile under it")
    same = True
    for (z, x, y), data in sorted(tiles_512.items()):
        whole = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
        for q in range(4):
            child = tiles_256.get((z + 1, 2 * x + q % 2, 2 * y + q // 2))
            if child is not None:
                whole.paste(Image.open(io.BytesIO(child)).convert("RGBA"), (256 * (q % 2), 256 * (q // 2)))
        same = same and rgba(data, "PNG", 512) == rgba(_png_bytes(whole), "PNG", 512)
    check(same, "512: each tile's pixels are the four 256 tiles' of the zoom below")


def _png_bytes(image):
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def check_options(charttiles, chart, work):
    for args, says in ((("--format", "gif"), "--format takes png, webp or jpeg"),
                       (("--quality", "0"), "--quality takes 1 to 100"),
                       (("--quality", "101"), "--quality takes 1 to 100"),
                       (("--quality", "high"), "--quality takes 1 to 100"),
                       (("--tile-size", "300"), "--tile-size takes 256 or 512")):
        out = os.path.join(work, "refused.mbtiles")
        done = run(charttiles, "--quiet", *args, chart, out)
        check(done.returncode == 1 and says in done.stderr and not os.path.exists(out),
              "%s refused: %s" % (" ".join(args), done.stderr.strip()))
    sizes = {}
    for quality in (20, 95):
        tiles, _ = mbtiles(make(charttiles, chart, os.path.join(work, "q%d.mbtiles" % quality), "jpeg", 256,
                                extra=("--quality", str(quality))))
        sizes[quality] = sum(len(t) for t in tiles.values())
    check(sizes[20] < sizes[95], "--quality: JPEG at 20 smaller than at 95 (%d, %d bytes)" % (sizes[20], sizes[95]))
    # by default the 512 tiles stop one zoom short of the 256 ones: the same pixels
    tops = {}
    for size in (256, 512):
        out = os.path.join(work, "default_%d.mbtiles" % size)
        done = run(charttiles, "--quiet", "--tile-size", str(size), chart, out)
        assert done.returncode == 0, done.stderr
        tops[size] = int(mbtiles(out)[1]["maxzoom"])
    check(tops[512] == tops[256] - 1, "512 by default: maximum zoom one less than 256's (%s)" % tops)


def check_page(charttiles, chart, work):
    """The page of 512 WebP tiles: at map zoom z + 1 it shows zoom z's tiles, 512 px each."""
    browser_path = find_chromium()
    if not browser_path:
        print("tile_formats: the page not checked: Chromium is not installed")
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from viewer_devtools import Browser  # pylint: disable=import-outside-toplevel
    folder = make(charttiles, chart, os.path.join(work, "page"), "webp", 512)
    with open(os.path.join(folder, "metadata.json"), encoding="utf-8") as f:
        lon, lat, _ = json.load(f)["center"]
    top = ZOOMS_256[1] - 1
    os.makedirs(os.path.join(work, "profile"))
    browser = Browser(browser_path, os.path.join(work, "profile"), 1024, 768)
    try:
        browser.call("Emulation.setDeviceMetricsOverride", width=1024, height=768, deviceScaleFactor=1, mobile=False)
        browser.call("Page.navigate", url="file://%s/index.html#%d/%.5f/%.5f" % (folder, top + 1, lat, lon))
        browser.wait_for("document.readyState === 'complete' && "
                         "document.querySelectorAll('.leaflet-tile-loaded').length > 0")
        browser.wait_for("new Promise(r => setTimeout(() => r(true), 300))")
        shown = browser.evaluate("[...document.querySelectorAll('img.leaflet-tile-loaded')].map(i => "
                                 "[i.getAttribute('src'), i.naturalWidth, i.getBoundingClientRect().width])")
    finally:
        browser.close()
    want = r"%d/\d+/\d+\.webp" % top
    check(bool(shown) and all(re.fullmatch(want, src) and natural == 512 and abs(width - 512) < 0.5
                              for src, natural, width in shown),
          "the page at zoom %d shows zoom %d's 512 WebP tiles at 512 px: %s" % (top + 1, top, shown[:3]))


def main():
    charttiles, chart = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        png = {size: check_outputs(charttiles, chart, work, "png", size, None) for size in (256, 512)}
        for fmt in ("webp", "jpeg"):
            for size in (256, 512):
                check_outputs(charttiles, chart, work, fmt, size, png[size])
        check_512_is_256_below(png[512], png[256])
        check_options(charttiles, chart, work)
        check_page(charttiles, chart, work)
    if check.failures:
        sys.exit(check.summary())


if __name__ == "__main__":
    main()
