#!/usr/bin/env python3
"""The calibration page as one uses it, in headless Chromium from file:// with no network: a
picture opened through its file input, points placed by clicks and typed in every form of
latitude and longitude the page takes, the focus going to the field named Latitude, then by
Tab to Longitude, Enter confirming; each row's residuals, a typing error marked and mended by
dragging its cross, a point deleted, the view never moved by any of it; the fit's position
under the pointer; the saved .points file read back, and dropped on the page again; pan and
zoom; a camera's JPEG shown as its pixels are stored under each EXIF orientation; a tap on a
tablet; point sets whose typing errors the fit of the others shows, at both orders, and the
position under the pointer by the chosen order. Then, where chartpack reads .points files,
the picture is packed with the saved points and the chart's corners checked against the
truth.

    calibrate_test.py PAGE CHARTPACK CHARTINFO CHARTDUMP CHART

The picture is CHART's own raster (chartdump to PNG), north up in Mercator: its corners, from
chartinfo, give each pixel's true position.
"""
import base64
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tiles"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import Checks, mercator_latitude, mercator_northing, run  # noqa: E402
from viewer_devtools import Browser, DevToolsError  # noqa: E402

WIDTH, HEIGHT = 1024, 768
check = Checks("calibrate_page")
failures = check.failures


def mercator_y(lat):
    return mercator_northing(lat, sphere=True)


class Truth:
    """Each pixel's position on the north-up Mercator chart, from its corners."""

    def __init__(self, info):
        corners = {(c["x"], c["y"]): c for c in info["corners"]}
        self.width, self.height = info["width"], info["height"]
        top_left, bottom_right = corners[(0, 0)], corners[(self.width, self.height)]
        self.lon0, self.lon1 = top_left["lon"], bottom_right["lon"]
        self.y0, self.y1 = mercator_y(top_left["lat"]), mercator_y(bottom_right["lat"])

    def position(self, x, y):
        lon = self.lon0 + x / self.width * (self.lon1 - self.lon0)
        my = self.y0 + y / self.height * (self.y1 - self.y0)
        return mercator_latitude(my, sphere=True), lon

    def pixel(self, lat, lon):
        return ((lon - self.lon0) / (self.lon1 - self.lon0) * self.width,
                (mercator_y(lat) - self.y0) / (self.y1 - self.y0) * self.height)


def dm(value, positive, negative, symbols):
    minutes = abs(value) * 60
    degrees = int(minutes // 60)
    text = "%d%s%.4f%s" % (degrees, "\u00b0" if symbols else " ", minutes - degrees * 60, "'" if symbols else " ")
    return text + (negative if value < 0 else positive)


def dms(value, positive, negative):
    seconds = round(abs(value) * 3600, 3)
    return "%d %d %.3f %s" % (seconds // 3600, seconds % 3600 // 60, seconds % 60, negative if value < 0 else positive)


# The forms of a position the page reads, each as (latitude, longitude) text.
FORMS = [
    ("decimal, signed", lambda la, lo: ("%.7f" % la, "%.7f" % lo)),
    ("decimal and a hemisphere", lambda la, lo: ("%.7f %s" % (abs(la), "NS"[la < 0]), "%.7f %s" % (abs(lo), "EW"[lo < 0]))),
    ("degrees and minutes", lambda la, lo: (dm(la, "N", "S", False), dm(lo, "E", "W", False))),
    ("degrees and minutes with \u00b0 and '", lambda la, lo: (dm(la, "N", "S", True), dm(lo, "E", "W", True))),
    ("degrees, minutes and seconds", lambda la, lo: (dms(la, "N", "S"), dms(lo, "E", "W"))),
    ("the hemisphere first", lambda la, lo: ("NS"[la < 0] + " " + dm(la, "", "", False).strip(),
                                             "EW"[lo < 0] + " " + dm(lo, "", "", False).strip())),
]


class Page:
    def __init__(self, browser):
        self.b = browser

    def rect(self, selector):
        return self.b.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                               " return [r.left, r.top, r.width, r.height]; })()" % json.dumps(selector))

    def picture_rect(self):
        return self.rect(".leaflet-image-layer")

    def focused_name(self):
        """The focused element's accessible name, as Chromium's accessibility tree gives it."""
        found = self.b.call("Runtime.evaluate", expression="document.activeElement")["result"]
        node = self.b.call("DOM.describeNode", objectId=found["objectId"])["node"]
        tree = self.b.call("Accessibility.getPartialAXTree", backendNodeId=node["backendNodeId"], fetchRelatives=False)
        return tree["nodes"][0].get("name", {}).get("value") if tree["nodes"] else None

    def key(self, name, code, vk, text=None):
        down = dict(type="keyDown", key=name, code=code, windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk)
        if text:
            down["text"] = text
        self.b.call("Input.dispatchKeyEvent", **down)
        self.b.call("Input.dispatchKeyEvent", type="keyUp", key=name, code=code, windowsVirtualKeyCode=vk,
                    nativeVirtualKeyCode=vk)

    def rows(self):
        """Each row of the points table: its cells' text."""
        return self.b.evaluate("[...document.querySelectorAll('#points tbody tr')].map(r =>"
                               " [...r.cells].map(c => c.textContent.trim()))")

    def residuals(self, order):
        column = self.b.evaluate("[...document.querySelectorAll('#points thead th')].findIndex(h =>"
                                 " h.textContent.includes('Order %d'))" % order)
        values = []
        for row in self.rows():
            found = re.match(r"(\d+\.\d+) px", row[column])
            values.append(float(found.group(1)) if found else None)
        return values

    def outliers(self):
        return self.b.evaluate("[...document.querySelectorAll('#points tbody tr')].map(r =>"
                               " r.textContent.includes('a typing error?'))")

    def open_picture(self, path):
        document = self.b.call("DOM.getDocument")["root"]["nodeId"]
        inputs = self.b.call("DOM.querySelectorAll", nodeId=document, selector="input[type=file]")["nodeIds"]
        self.b.call("DOM.setFileInputFiles", nodeId=inputs[0], files=[path])
        self.b.wait_for("(() => { const i = document.querySelector('.leaflet-image-layer');"
                        " return i && i.complete && i.naturalWidth > 0; })()")
        self.b.wait_for("new Promise(r => setTimeout(() => r(true), 300))")
        return len(inputs)

    def pending_pixel(self):
        text = self.b.evaluate("document.getElementById('entry-title').textContent")
        found = re.search(r"at pixel (-?\d+\.\d+), (-?\d+\.\d+)", text)
        return (float(found.group(1)), float(found.group(2))) if found and text.startswith("New point") else None


def place_points(page, truth, targets, typo_at, typo):
    """Clicks each target pixel and types its true position (the one at typo_at off by typo
    degrees of latitude), each in the next of FORMS; gives the pixels the page took and the
    positions typed."""
    b = page.b
    left, top, shown_w, _ = page.picture_rect()
    scale = shown_w / truth.width
    placed, typed, off, unconfirmed = [], [], [], []
    for i, (x, y) in enumerate(targets):
        sx, sy = round(left + x * scale), round(top + y * scale)
        b.click(sx, sy)
        pixel = page.pending_pixel()
        if i == 0:
            check(page.focused_name() == "Latitude", "a click moves the focus to the field named Latitude")
        expected = ((sx - left) / scale, (sy - top) / scale)
        if pixel is None or math.hypot(pixel[0] - expected[0], pixel[1] - expected[1]) > 0.8 / scale + 0.01:
            off.append("click %d took %s for %.2f, %.2f" % (i + 1, pixel, *expected))
            break
        lat, lon = truth.position(*pixel)
        if i == typo_at:
            lat += typo
        form, write = FORMS[i % len(FORMS)]
        lat_text, lon_text = write(lat, lon)
        b.call("Input.insertText", text=lat_text)
        page.key("Tab", "Tab", 9)
        if i == 0:
            check(page.focused_name() == "Longitude", "Tab goes on to the field named Longitude")
        b.call("Input.insertText", text=lon_text)
        page.key("Enter", "Enter", 13, "\r")
        if len(page.rows()) != i + 1:
            unconfirmed.append("point %d typed as %s (%s, %s)" % (i + 1, form, lat_text, lon_text))
        placed.append(pixel)
        typed.append((lat, lon))
    check(not off, "each of %d clicks places a point at the pixel under it %s" % (len(targets), off))
    check(not unconfirmed, "Enter confirms each, typed in the %d forms in turn %s" % (len(FORMS), unconfirmed))
    return placed, typed


def refused_entry(page):
    """Minutes of 60 and more are refused: the point waits, the focus on the field to mend."""
    b = page.b
    left, top, shown_w, shown_h = page.picture_rect()
    b.click(round(left + shown_w * 0.4), round(top + shown_h * 0.55))
    b.call("Input.insertText", text="43 61.5 N")
    page.key("Tab", "Tab", 9)
    b.call("Input.insertText", text="70 14.8 W")
    before = len(page.rows())
    page.key("Enter", "Enter", 13, "\r")
    error = b.evaluate("document.getElementById('entry-error').textContent")
    check(len(page.rows()) == before and "minutes" in error and page.focused_name() == "Latitude",
          "43 61.5 N is refused: '%s', no row added, the focus back on Latitude" % error)
    # Past 85 degrees, with a longitude that would be a latitude: most likely the two swapped.
    for field, text in (("lat", "122 20.41"), ("lon", "47 37.05 N")):
        b.evaluate("(() => { const f = document.getElementById('%s'); f.focus(); f.select(); })()" % field)
        b.call("Input.insertText", text=text)
    page.key("Enter", "Enter", 13, "\r")
    error = b.evaluate("document.getElementById('entry-error').textContent")
    check(len(page.rows()) == before and "latitude and longitude swapped?" in error,
          "122 20.41 for the latitude, 47 37.05 N for the longitude: '%s'" % error)
    page.key("Escape", "Escape", 27)
    check(page.pending_pixel() is None and len(page.rows()) == before, "Escape drops the point being placed")


# What the fields read, and what they refuse: (field, text, degrees or None for refused).
READINGS = [
    ("lat", "-47.6176", -47.6176), ("lat", "47.6176 S", -47.6176), ("lat", "47.6176s", -47.6176),
    ("lat", "47 37.05 N", 47.6175), ("lat", "47\u00b037.05'N", 47.6175), ("lat", "47\u00b0 37.05\u2032 S", -47.6175),
    ("lat", "S 47 37.05", -47.6175), ("lat", "47 37 3 N", 47 + 37 / 60 + 3 / 3600), ("lat", "+12,5", 12.5),
    ("lat", "\u221247.5", -47.5), ("lon", "122 20.41 W", -(122 + 20.41 / 60)), ("lon", "8 30 E", 8.5),
    ("lon", "179.9999 W", -179.9999), ("lon", "180", 180.0),
    ("lat", "", None), ("lat", "47 37.05 W", None), ("lon", "8 30 N", None), ("lat", "-47 37.05 S", None),
    ("lat", "47 60 N", None), ("lat", "47.5 30 N", None), ("lat", "86", None), ("lon", "180.5", None),
    ("lat", "47 37 3 4 N", None), ("lat", "forty", None), ("lat", "47 N 37", None),
]


def readings(page):
    got = page.b.evaluate("%s.map(c => (c[0] === 'lat' ? parseLatitude : parseLongitude)(c[1]))"
                          % json.dumps([[f, t] for f, t, _ in READINGS]))
    wrong = []
    for (field, text, expected), result in zip(READINGS, got):
        value = result.get("value")
        if (expected is None) != ("error" in result) or (expected is not None and abs(value - expected) > 1e-12):
            wrong.append("%s %r gives %s" % (field, text, result))
    check(not wrong, "the fields read %d forms of a position and refuse the rest %s" % (len(READINGS), wrong))


def read_points(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    rows = [dict(zip(lines[1].split(","), map(float, line.split(",")))) for line in lines[2:] if line]
    return lines, rows


def with_orientation(jpeg, orientation, path):
    """The JPEG with an EXIF block whose orientation tag is `orientation`: the same stored
    pixels, which a browser shows turned or mirrored."""
    tiff = b"MM\x00\x2a" + struct.pack(">IHHHIHHI", 8, 1, 0x0112, 3, 1, orientation, 0, 0)
    app1 = b"Exif\x00\x00" + tiff
    with open(path, "wb") as out:
        out.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])


def shown_picture(page, path, name):
    """The picture as the page shows it: its pixels on the screen, and their box."""
    b = page.b
    document = b.call("DOM.getDocument")["root"]["nodeId"]
    found = b.call("DOM.querySelector", nodeId=document, selector="input[type=file]")["nodeId"]
    b.call("DOM.setFileInputFiles", nodeId=found, files=[path])
    b.wait_for("document.getElementById('status').textContent.startsWith(%s) && (() => { const i ="
               " document.querySelector('.leaflet-image-layer'); return i && i.complete; })()" % json.dumps(name))
    b.wait_for("new Promise(r => setTimeout(() => r(true), 200))")
    box = page.picture_rect()
    shot = b.call("Page.captureScreenshot", format="png", clip={"x": box[0], "y": box[1], "width": box[2],
                                                                  "height": box[3], "scale": 1})["data"]
    png = os.path.join(os.path.dirname(path), "shown.png")
    with open(png, "wb") as out:
        out.write(base64.b64decode(shot))
    return subprocess.run(["pngtopnm", png], capture_output=True, check=True).stdout, box


def orientations(browser, page_url, picture, work):
    """A camera's JPEG is shown as its pixels are stored, whatever its EXIF orientation says,
    since chartpack reads them so: each of the eight shows as the PNG does."""
    b = browser
    page = Page(b)
    b.call("Page.navigate", url=page_url)
    b.wait_for("document.readyState === 'complete'")
    ppm = os.path.join(work, "picture.ppm")
    subprocess.run(["pngtopnm", picture], stdout=open(ppm, "wb"), check=True)
    jpeg = subprocess.run(["pnmtojpeg", "--quality=95", ppm], capture_output=True, check=True).stdout
    expected, box = shown_picture(page, picture, os.path.basename(picture))
    wrong = []
    for orientation in range(1, 9):
        path = os.path.join(work, "camera-%d.jpg" % orientation)
        with_orientation(jpeg, orientation, path)
        shown, shown_box = shown_picture(page, path, os.path.basename(path))
        if len(shown) != len(expected) or shown_box != box:
            wrong.append("%d: shown %s, not %s" % (orientation, shown_box[2:], box[2:]))
            continue
        tail = len(shown) - 3 * int(box[2]) * int(box[3])
        difference = sum(abs(a - c) for a, c in zip(shown[tail:], expected[tail:])) / (len(shown) - tail)
        if difference > 6:
            wrong.append("%d: %.1f levels off" % (orientation, difference))
    check(not wrong, "a JPEG shows its pixels as stored under each EXIF orientation %s" % wrong)


def tablet(browser, page_url, picture):
    """A tablet held upright: a tap places a point and asks its latitude."""
    b = browser
    b.call("Emulation.setDeviceMetricsOverride", width=800, height=1280, deviceScaleFactor=1, mobile=True)
    b.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    b.call("Page.navigate", url=page_url)
    b.wait_for("document.readyState === 'complete'")
    page = Page(b)
    page.open_picture(picture)
    before = page.picture_rect()
    x, y = round(before[0] + before[2] * 0.3), round(before[1] + before[3] * 0.6)
    b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
    try:
        b.wait_for("document.getElementById('entry-title').textContent.startsWith('New point')", 3)
    except DevToolsError:
        pass
    check(page.pending_pixel() is not None and page.focused_name() == "Latitude",
          "on a tablet a tap places a point and asks its Latitude")
    b.call("Input.insertText", text="43.5185")
    b.evaluate("document.getElementById('lon').focus()")
    b.call("Input.insertText", text="-70.247")
    page.key("Enter", "Enter", 13, "\r")
    check(len(page.rows()) == 1 and page.picture_rect() == before, "the tapped point is confirmed, the view unmoved")
    b.call("Emulation.setTouchEmulationEnabled", enabled=False)
    b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT, deviceScaleFactor=1, mobile=False)


# Point sets on a picture of 240 x 180 pixels a tenth of a degree wide off Seattle: each
# pixel's position from (u, v), pixels of Mercator square, u east and v south from the
# top-left corner; the stretched one bends them by up to about 10 px, as paper does.
STEP = 0.1 / 240  # degrees of longitude (and of Mercator northing) a pixel


def northing(lat):
    return math.degrees(mercator_northing(lat))


def latitude_of(n):
    return mercator_latitude(math.radians(n))


class Sheet:
    LAT0, LON0 = 47.62, -122.36

    def __init__(self, stretched):
        self.bend = 1.0 if stretched else 0.0

    def pixel(self, u, v):
        return (u + self.bend * 0.0012 * (v - 90) ** 2, v + self.bend * 0.0008 * (u - 120) * (v - 90))

    def at(self, u, v):
        return latitude_of(northing(self.LAT0) - v * STEP), self.LON0 + u * STEP

    def uv(self, lat, lon):
        return (lon - self.LON0) / STEP, (northing(self.LAT0) - northing(lat)) / STEP

    def position(self, x, y):
        """The true position of pixel (x, y): Newton's method on the bend."""
        u, v = x, y
        for _ in range(30):
            px, py = self.pixel(u, v)
            h = 1e-3
            xu, yu = [(a - b) / h for a, b in zip(self.pixel(u + h, v), (px, py))]
            xv, yv = [(a - b) / h for a, b in zip(self.pixel(u, v + h), (px, py))]
            det = xu * yv - xv * yu
            u, v = u - ((px - x) * yv - (py - y) * xv) / det, v - ((py - y) * xu - (px - x) * yu) / det
        return self.at(u, v)

    def points(self, uvs):
        return [(*self.pixel(u, v), *self.at(u, v)) for u, v in uvs]


TEN = [(20, 20), (120, 20), (220, 20), (20, 90), (120, 90), (220, 90), (20, 160), (120, 160), (220, 160), (70, 55)]
SIXTEEN = [(u, v) for v in (20, 65, 115, 160) for u in (20, 85, 155, 220)]


def typo(points, at, lat=0.0, px=(0.0, 0.0), swap=False):
    x, y, la, lo = points[at]
    changed = (x + px[0], y + px[1], lo, la) if swap else (x + px[0], y + px[1], la + lat, lo)
    return points[:at] + [changed] + points[at + 1:]


def rough(points):
    """Each pixel a few px off, as a coarse scan's clicks are."""
    offsets = [(2.5, -1.5), (-2, 2.5), (1.5, 2), (-2.5, -2), (2, 1), (-1, -2.5), (2.5, 2), (-1.5, 1.5), (1, -2),
               (-2, -1)]
    return [(x + dx, y + dy, la, lo) for (x, y, la, lo), (dx, dy) in zip(points, offsets)]


FLAT, BENT = Sheet(False), Sheet(True)
# (what, order, sheet, points, the points a typing error (from 1), the swapped ones, a fit with no spare point,
# the worst left-out residual is over 5 px)
SUSPECT_CASES = [
    ("nine good points and one a degree north", 1, FLAT, typo(FLAT.points(TEN), 4, lat=1.0), [5], [], False, True),
    ("nine good points and one a minute north", 1, FLAT, typo(FLAT.points(TEN), 8, lat=1 / 60), [9], [], False, True),
    ("order 2 on a stretched sheet, one a minute south", 2, BENT, typo(BENT.points(SIXTEEN), 5, lat=-1 / 60), [6], [],
     False, True),
    ("four points at order 1, one to spare", 1, FLAT, FLAT.points(TEN[:3] + TEN[6:7]), [], [], False, None),
    ("exactly three points at order 1", 1, FLAT, FLAT.points([TEN[0], TEN[2], TEN[7]]), [], [], True, None),
    ("exactly six points at order 2", 2, BENT, BENT.points(TEN[:5] + TEN[9:]), [], [], True, None),
    ("a point's latitude and longitude swapped", 1, FLAT, typo(FLAT.points(TEN), 2, swap=True), [], [3], False,
     False),
    ("ten points each a few px off: none stands out", 1, FLAT, rough(FLAT.points(TEN)), [], [], False, True),
    ("one point 3 px off: within 5 px", 1, FLAT, typo(FLAT.points(TEN), 3, px=(3, 0)), [], [], False, False),
]
DM = r"(\d+)\u00b0 (\d+\.\d+)\u2032 ([NSEW])"


def degrees_shown(text):
    return [(int(d) + float(m) / 60) * (-1 if h in "SW" else 1) for d, m, h in re.findall(DM, text)]


def load_points(page, work, name, points):
    path = os.path.join(work, name + ".points")
    with open(path, "w", encoding="utf-8") as out:
        out.write("#CRS: EPSG:4326\nmapX,mapY,sourceX,sourceY,enable\n")
        for x, y, lat, lon in points:
            out.write("%.10f,%.10f,%.6f,%.6f,1\n" % (lon, lat, x, -y))
    b = page.b
    document = b.call("DOM.getDocument")["root"]["nodeId"]
    found = b.call("DOM.querySelector", nodeId=document, selector="input[type=file]")["nodeId"]
    b.call("DOM.setFileInputFiles", nodeId=found, files=[path])
    b.wait_for("document.getElementById('status').textContent.startsWith(%s)" % json.dumps(name + ".points:"))


def choose_order(page, order):
    page.b.evaluate("(() => { const s = document.getElementById('order'); s.value = '%d';"
                    " s.dispatchEvent(new Event('change')); })()" % order)


def suspect_case(page, work, number, case):
    what, order, sheet, points, typos, swapped, no_spare, over_5 = case
    load_points(page, work, "case-%d" % number, points)
    choose_order(page, order)
    b = page.b
    rows = b.evaluate("[...document.querySelectorAll('#points tbody tr')].map(r =>"
                      " r.classList.contains('suspect') ? r.textContent : '')")
    crosses = b.evaluate("[...document.querySelectorAll('.gcp.suspect')].map(e => Number(e.textContent))")
    fit_text = b.evaluate("document.getElementById('fit').textContent")
    warnings = b.evaluate("document.getElementById('warnings').textContent")
    wrong = []
    marked = [i + 1 for i, r in enumerate(rows) if "a typing error?" in r]
    if marked != typos or sorted(crosses) != sorted(typos + swapped):
        wrong.append("rows %s and crosses %s marked as typing errors, not %s" % (marked, crosses, typos))
    for n in typos:
        x, y, lat, lon = points[n - 1]
        found = re.search(r"Point %d is (\d+\.\d+) px \((\d+\.\d) m\) from where the other points put it: a typing"
                          r" error\? They give (%s %s) at its pixel" % (n, DM, DM), fit_text)
        if not found:
            wrong.append("no word of point %d in %r" % (n, fit_text))
            continue
        given = degrees_shown(found.group(3))
        true_lat, true_lon = sheet.position(x, y)
        # where the typed position's pixel is, and a minute of latitude a nautical mile
        tx, ty = sheet.pixel(*sheet.uv(lat, lon))
        px, metres = math.hypot(tx - x, ty - y), abs(lat - true_lat) * 60 * 1852
        if max(abs(given[0] - true_lat), abs(given[1] - true_lon)) > 2e-6:
            wrong.append("point %d: they give %s, not %.6f, %.6f" % (n, given, true_lat, true_lon))
        if abs(float(found.group(1)) - px) > 0.01 or abs(float(found.group(2)) - metres) > 0.01 * metres:
            wrong.append("point %d: %s px (%s m) off, not %.2f px (%.0f m)"
                         % (n, found.group(1), found.group(2), px, metres))
    asked = [i + 1 for i, r in enumerate(rows) if "latitude and longitude swapped?" in r]
    if asked != swapped or any("point %d" % n not in warnings for n in swapped):
        wrong.append("rows %s asked whether swapped, not %s (%r)" % (asked, swapped, warnings))
    if no_spare != ("cannot check itself" in fit_text):
        wrong.append("%s 'cannot check itself' in %r" % ("no" if no_spare else "a", fit_text))
    worst = re.search(r"Order %d: .*?worst (\d+\.\d+) px .*?from the others' fit" % order, fit_text)
    if over_5 is not None and (not worst or (float(worst.group(1)) > 5) != over_5):
        wrong.append("the worst left-out residual is %s, not %s 5 px"
                     % (worst and worst.group(1), "over" if over_5 else "under"))
    return wrong


def suspects(browser, page_url, picture, work):
    """A point set's typing errors, each point's residual in the fit of the others, at both orders."""
    b = browser
    b.call("Page.navigate", url=page_url)
    b.wait_for("document.readyState === 'complete'")
    page = Page(b)
    page.open_picture(picture)
    for number, case in enumerate(SUSPECT_CASES):
        wrong = suspect_case(page, work, number, case)
        check(not wrong, "%s: %s" % (case[0], "; ".join(wrong) or "as the fit of the others says"))


def pointer(browser, page_url, picture, work):
    """Under the pointer, the position the chosen order's fit gives, kept as the fit changes."""
    b = browser
    b.call("Page.navigate", url=page_url)
    b.wait_for("document.readyState === 'complete'")
    page = Page(b)
    page.open_picture(picture)
    load_points(page, work, "stretched", BENT.points(TEN))
    left, top, shown_w, _ = page.picture_rect()
    scale = shown_w / 240
    b.mouse("mouseMoved", round(left + 166.4 * scale), round(top + 141.7 * scale))
    choose_order(page, 2)
    text = b.evaluate("document.querySelector('.readout').textContent")
    at = re.match(r"pixel (\d+\.\d+), (\d+\.\d+)", text)
    lat, lon = BENT.position(float(at.group(1)), float(at.group(2))) if at else (math.nan, math.nan)
    shown = degrees_shown(text)
    check(len(shown) == 2 and abs(shown[0] - lat) < 2e-6 and abs(shown[1] - lon) < 2e-6 and "order 2" in text,
          "under the pointer, once order 2 is chosen, its position: %s for %.6f, %.6f" % (text, lat, lon))


def pack(chartpack, chartinfo, picture, points, truth, work):
    """The picture packed with the saved points: its corners where the truth has them."""
    help_text = run(chartpack, "--help")
    if "--gcps" not in help_text.stdout + help_text.stderr:
        print("calibrate_page: skipped packing: this chartpack takes no --gcps")
        return
    chart = os.path.join(work, "calibrated.kap")
    made = run(chartpack, "--gcps", points, picture, chart)
    check(made.returncode == 0, "chartpack --gcps packs the picture with the saved points: %s" % made.stderr.strip())
    if made.returncode != 0:
        return
    info = json.loads(run(chartinfo, "--json", chart).stdout)
    off = []
    for corner in info["corners"]:
        x, y = truth.pixel(corner["lat"], corner["lon"])
        off.append(math.hypot(x - corner["x"], y - corner["y"]))
    check(len(off) == 4 and max(off) < 0.5,
          "the chart's corners lie where the truth has them: at most %.3f px off" % max(off or [math.inf]))


def main():
    page_path, chartpack, chartinfo, chartdump, chart = sys.argv[1:6]
    browser_path = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser_path:
        if os.environ.get("CI"):
            print("calibrate_page: Chromium is not installed (scripts/install-deps --test installs it)")
            return 1
        print("skipped: Chromium is not installed")
        return 0
    work = tempfile.mkdtemp()
    browser = None
    try:
        picture = os.path.join(work, "harbour scan.png")
        assert run(chartdump, chart, picture).returncode == 0
        truth = Truth(json.loads(run(chartinfo, "--json", chart).stdout))
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        os.makedirs(os.path.join(work, "profile"))
        browser = Browser(browser_path, os.path.join(work, "profile"), WIDTH, HEIGHT)
        b = browser
        page = Page(b)
        b.call("Network.enable")
        b.call("Page.enable")
        b.call("DOM.enable")
        b.call("Accessibility.enable")
        b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT, deviceScaleFactor=1, mobile=False)
        try:
            b.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
        except DevToolsError:
            b.call("Page.setDownloadBehavior", behavior="allow", downloadPath=downloads)
        page_url = "file://" + os.path.abspath(page_path)
        b.call("Page.navigate", url=page_url)
        b.wait_for("document.readyState === 'complete'")
        readings(page)
        inputs = page.open_picture(picture)
        check(inputs == 1, "one file input: %d" % inputs)
        view = page.picture_rect()
        check(abs(view[2] / view[3] - truth.width / truth.height) < 0.01 and view[2] > truth.width,
              "the picture is shown whole, its shape kept: %.0f x %.0f" % (view[2], view[3]))

        # Sixteen points on a grid, the sixth typed a hundredth of a minute too far north.
        targets = [(x, y) for y in (22, 68, 114, 158) for x in (28, 92, 150, 212)]
        typo_at, typo = 5, 0.01 / 60
        placed, typed = place_points(page, truth, targets, typo_at, typo)
        check(page.picture_rect() == view, "placing points did not pan or zoom the view")
        order1, order2 = page.residuals(1), page.residuals(2)
        good = [r for i, r in enumerate(order1) if i != typo_at and r is not None]
        check(len(order1) == 16 and None not in order1 and None not in order2,
              "every row shows its residuals in pixels for order 1 and 2")
        marked = page.outliers()
        check(len(marked) == 16 and marked[typo_at] and sum(marked) == 1,
              "the typing error (%.1f px off) is marked, alone" % (order1[typo_at] or 0))
        check(order1[typo_at] > 3 * max(good), "its residual %.2f px stands out of the others' %.2f px"
              % (order1[typo_at], max(good)))
        fit_text = b.evaluate("document.getElementById('fit').textContent")
        check(re.search(r"Order 1: RMS \d+\.\d\d px", fit_text) and re.search(r"Order 2: RMS \d+\.\d\d px", fit_text),
              "the RMS of both orders is shown: %s" % fit_text)
        # In metres: between the ground sizes of a pixel across and down (its Mercator cell is
        # not square).
        worst = re.search(r"Order 1: .*?worst (\d+\.\d+) px \((\d+\.\d) m\)", fit_text)
        x, y = truth.width / 2, truth.height / 2
        lat_mid, lon_mid = truth.position(x, y)
        across = math.radians(truth.position(x + 1, y)[1] - lon_mid) * 6371008.8 * math.cos(math.radians(lat_mid))
        down = math.radians(lat_mid - truth.position(x, y + 1)[0]) * 6371008.8
        ratio = float(worst.group(2)) / float(worst.group(1)) if worst else 0
        check(min(across, down) * 0.99 < ratio < max(across, down) * 1.01,
              "the worst in metres, %.2f m a pixel, where a pixel is %.2f m across and %.2f m down: %s"
              % (ratio, across, down, worst and worst.group(0)))

        # The cross dragged to where the typed position lies mends it.
        mx, my, mw, mh = b.evaluate("(() => { const r = [...document.querySelectorAll('.gcp')].find(e =>"
                                    " e.textContent === '%d').getBoundingClientRect();"
                                    " return [r.left, r.top, r.width, r.height]; })()" % (typo_at + 1))
        to_x, to_y = truth.pixel(*typed[typo_at])
        left, top, shown_w, _ = view
        scale = shown_w / truth.width
        # Leaflet picks a cross up at the first move past its click tolerance, the cross
        # following the pointer from there: that move is added to the way to go.
        cx, cy, lift = mx + mw / 2, my + mh / 2, -5
        b.mouse("mouseMoved", cx, cy)
        b.mouse("mousePressed", cx, cy, 1, "left", 1)
        b.mouse("mouseMoved", cx, cy + lift, 1, "left")
        goal = (round(left + to_x * scale), round(top + to_y * scale) + lift)
        for step in range(1, 6):
            b.mouse("mouseMoved", cx + (goal[0] - cx) * step / 5, cy + lift + (goal[1] - cy - lift) * step / 5, 1, "left")
        b.mouse("mouseReleased", *goal, 0, "left", 1)
        b.wait_for("new Promise(r => setTimeout(() => r(true), 200))")
        moved = page.rows()[typo_at][2]
        after = page.residuals(1)
        check(after[typo_at] is not None and after[typo_at] < 1 and not any(page.outliers()),
              "dragged to %.2f, %.2f (now %s), its residual is %.2f px and nothing is marked"
              % (to_x, to_y, moved, after[typo_at] or -1))
        check(page.picture_rect() == view, "dragging a point did not move the view")
        placed[typo_at] = tuple(float(v) for v in moved.split(","))

        # The last point deleted by its button.
        b.evaluate("document.querySelector('#points tbody tr:last-child button').scrollIntoView({block: 'center'})")
        x, y, w, h = page.rect("#points tbody tr:last-child button")
        b.click(x + w / 2, y + h / 2)
        rows = page.rows()
        check(len(rows) == 15, "the last point's delete button leaves 15 rows: %d" % len(rows))
        placed, typed = placed[:15], typed[:15]
        refused_entry(page)
        rms = float(re.search(r"Order 1: RMS (\d+\.\d+)", b.evaluate("document.getElementById('fit').textContent"))
                    .group(1))
        check(rms < 0.3, "the points typed from the truth fit it: order 1 RMS %.2f px" % rms)

        # Under the pointer, the position the fit gives.
        b.mouse("mouseMoved", round(left + 131.3 * scale), round(top + 97.6 * scale))
        text = b.evaluate("document.querySelector('.readout').textContent")
        found = re.findall(r"(\d+)\u00b0 (\d+\.\d+)\u2032 ([NSEW])", text)
        shown = [(int(d) + float(m) / 60) * (-1 if h in "SW" else 1) for d, m, h in found]
        at = re.match(r"pixel (\d+\.\d+), (\d+\.\d+)", text)
        lat, lon = truth.position(float(at.group(1)), float(at.group(2))) if at else (math.nan, math.nan)
        check(len(shown) == 2 and abs(shown[0] - lat) < 3e-6 and abs(shown[1] - lon) < 3e-6,
              "under the pointer the fit's position: %s for %.6f, %.6f" % (text, lat, lon))
        residuals_saved = page.residuals(1)

        # Saved as PICTURE.points.
        save = b.evaluate("(() => { const s = [...document.querySelectorAll('button')].find(e =>"
                          " e.textContent.trim() === 'Save .points'); const r = s.getBoundingClientRect();"
                          " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        b.call("Runtime.evaluate", expression="document.activeElement.blur()")
        b.click(*save)
        saved = os.path.join(downloads, "harbour scan.points")
        deadline = time.time() + 10
        while not os.path.exists(saved) and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(saved), "Save .points downloads 'harbour scan.points': %s" % os.listdir(downloads))
        if os.path.exists(saved):
            lines, rows = read_points(saved)
            check(lines[0] == "#CRS: EPSG:4326" and lines[1] == "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual",
                  "the file begins with the CRS line and QGIS's header")
            check(len(rows) == 15 and all(r["enable"] == 1 for r in rows), "15 points, all enabled")
            worst_pixel = max(math.hypot(r["sourceX"] - p[0], -r["sourceY"] - p[1]) for r, p in zip(rows, placed))
            worst_position = max(max(abs(r["mapY"] - t[0]), abs(r["mapX"] - t[1])) for r, t in zip(rows, typed))
            check(worst_pixel < 0.006 and all(r["sourceY"] < 0 for r in rows),
                  "each pixel as placed, source Y negative: at most %.4f px off" % worst_pixel)
            check(worst_position < 1e-6, "mapX the longitude, mapY the latitude, as typed: %.1e degrees off"
                  % worst_position)
            pack(chartpack, chartinfo, picture, saved, truth, work)

            # The file dropped on the page again, after its picture, brings the points back.
            b.call("Page.reload")
            b.wait_for("document.readyState === 'complete' && !document.querySelector('.leaflet-image-layer')")
            page.open_picture(picture)
            drop = {"items": [], "files": [saved], "dragOperationsMask": 1}
            for kind in ("dragEnter", "dragOver", "drop"):
                b.call("Input.dispatchDragEvent", type=kind, x=view[0] + 50, y=view[1] + 50, data=drop)
            try:
                b.wait_for("document.querySelectorAll('#points tbody tr').length === 15", 5)
            except DevToolsError:
                pass
            check(page.residuals(1) == residuals_saved, "the dropped .points file gives the rows back as saved")

        # The view pans and zooms: the wheel, then a drag, which places no point.
        b.call("Input.dispatchMouseEvent", type="mouseWheel", x=view[0] + view[2] / 2, y=view[1] + view[3] / 2,
               deltaX=0, deltaY=-240)
        b.wait_for("new Promise(r => setTimeout(() => r(true), 600))")
        zoomed = page.picture_rect()
        check(zoomed[2] > view[2] * 1.5, "the wheel zooms in: %.0f px wide, was %.0f" % (zoomed[2], view[2]))
        b.drag(300, 400, 200, 300)
        b.wait_for("new Promise(r => setTimeout(() => r(true), 600))")
        panned = page.picture_rect()
        # a loaded machine may drop one of the drag's moves, a step short of its 100 px
        check(panned[0] < zoomed[0] - 75 and panned[1] < zoomed[1] - 75 and page.pending_pixel() is None,
              "a drag pans the picture (by %.0f, %.0f) and places no point"
              % (panned[0] - zoomed[0], panned[1] - zoomed[1]))

        orientations(b, page_url, picture, work)
        tablet(b, page_url, picture)
        suspects(b, page_url, picture, work)
        pointer(b, page_url, picture, work)
        requests = [e["params"]["request"]["url"] for e in b.events if e["method"] == "Network.requestWillBeSent"]
        remote = [u for u in requests if re.match(r"(?i)(https?|wss?|ftp):", u)]
        check(not remote, "%d requests, none to a network %s" % (len(requests), remote[:3]))
        if failures and os.environ.get("BSB_KEEP_CALIBRATE"):
            b.screenshot(os.path.join(work, "failed.png"))
            print("calibrate_page: kept", work)
            work = None
    finally:
        if browser:
            browser.close()
        if work:
            shutil.rmtree(work, ignore_errors=True)
    print("calibrate_page: %d failed" % len(failures))
    return 1 if failures else 0


sys.exit(main())
