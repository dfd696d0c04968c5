#!/usr/bin/env python3
"""charttiles' viewer page as a sailor uses it, in headless Chromium from file:// with no flag
that widens file access: it opens where the address says, panning rewrites the address and
back returns; the crosshair and the centre's position; a click on a chart names it; the chart
list's filter; the distance and bearing tool against a great circle computed here; the night
palette's tiles and dark chrome; the land and the chart in a screenshot; and not one request
to a network.

    viewer_page_test.py CHARTTILES CHARTINFO CHARTDUMP CHART

The fixture is a real charttiles folder of CHART in the DAY and NGT palettes. Where the
settings the page is given lack the chart index or the palettes, they are added here as
charttiles gives them (the number, name and scale from chartinfo, the outline from its
corners), with a second, made-up chart in the index for the list.
"""
import json
import math
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import (Checks, chromium_or_skip, png_pixels as pixels, ppm_pixels, requests_made,  # noqa: E402
                             run, web_map_pixel as world_pixel, web_map_position as lat_lon)
from viewer_devtools import Browser  # noqa: E402

WIDTH, HEIGHT = 1024, 768
EARTH_NM = 6371.0088 / 1.852
check = Checks("viewer_page")
failures = check.failures


# An attribution that is markup: the page shows it as text, and runs nothing of it.
ATTRIBUTION = '<img src=x onerror="window.attributionRan = true"> & Co'


def make_folder(charttiles, chart, work):
    folder = os.path.join(work, "tiles")
    if run(charttiles, "--quiet", "--palette", "DAY,NGT", "--attribution", ATTRIBUTION, chart, folder).returncode == 0:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    for tag in ("DAY", "NGT"):  # one run a palette, each set moved into its TAG/ folder
        one = os.path.join(work, tag.lower())
        made = run(charttiles, "--quiet", "--palette", tag, "--attribution", ATTRIBUTION, chart, one)
        assert made.returncode == 0, made.stderr
        if tag == "DAY":
            shutil.copytree(one, folder, ignore=shutil.ignore_patterns("[0-9]*"))
        os.mkdir(os.path.join(folder, tag))
        for zoom in (name for name in os.listdir(one) if name.isdigit()):
            os.rename(os.path.join(one, zoom), os.path.join(folder, tag, zoom))
    return folder


def complete_settings(folder, chartinfo, chart):
    page_path = os.path.join(folder, "index.html")
    page = open(page_path, encoding="utf-8").read()
    line = re.search(r"^const tiles = (.*);$", page, re.M)
    settings = json.loads(line.group(1))
    info = json.loads(run(chartinfo, "--json", chart).stdout)
    if "charts" not in settings:
        ring = [[c["lon"], c["lat"]] for c in reversed(info["corners"])]
        settings["charts"] = {"type": "FeatureCollection", "features": [{
            "type": "Feature",
            "properties": {"file": chart, "number": info["number"], "name": info["name"],
                           "scale": int(info["scale"]), "edition": "", "datum": info["datum"],
                           "projection": info["projection"], "palettes": ["DAY", "NGT"],
                           "maxzoom": settings["maxzoom"]},
            "geometry": {"type": "Polygon", "coordinates": [ring + [ring[0]]]}}]}
    if "palettes" not in settings:
        settings["palettes"] = ["DAY", "NGT"]
    w, s, e, n = settings["bounds"]
    settings["charts"]["features"].append({
        "type": "Feature",
        "properties": {"file": "approaches.kap", "number": "EX002", "name": "Outer Approaches", "scale": 80000,
                       "edition": "", "datum": "WGS84", "projection": "MERCATOR", "palettes": ["DAY", "NGT"],
                       "maxzoom": settings["maxzoom"] - 2},
        "geometry": {"type": "Polygon", "coordinates": [[[w - 0.02, s - 0.02], [e + 0.02, s - 0.02],
                                                         [e + 0.02, n + 0.02], [w - 0.02, n + 0.02],
                                                         [w - 0.02, s - 0.02]]]}})
    text = json.dumps(settings).replace("<", "\\u003c")
    open(page_path, "w", encoding="utf-8").write(page[:line.start(1)] + text + page[line.end(1):])
    return info, settings


def chart_colours(chartdump, chart, tag, work):
    ppm = os.path.join(work, tag + ".ppm")
    assert run(chartdump, "--palette", tag, chart, ppm).returncode == 0
    return set(ppm_pixels(open(ppm, "rb").read())[1])


def colour(css):
    return bytes(int(css[i:i + 2], 16) for i in (1, 3, 5))


def degrees_minutes(text):
    """The centre text's two values, in degrees: 43° 31.104′ N  70° 14.802′ W."""
    found = re.findall(r"(\d+)\u00b0 (\d+\.\d+)\u2032 ([NSEW])", text)
    values = [(int(d) + float(m) / 60) * (-1 if h in "SW" else 1) for d, m, h in found]
    return values if len(values) == 2 else None


def great_circle(a, b):
    p1, p2, dl = math.radians(a[0]), math.radians(b[0]), math.radians(b[1] - a[1])
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    nm = 2 * math.asin(math.sqrt(h)) * EARTH_NM
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return nm, (math.degrees(math.atan2(y, x)) + 360) % 360


def main():
    charttiles, chartinfo, chartdump, chart = sys.argv[1:5]
    browser_path = chromium_or_skip("viewer_page")
    work = tempfile.mkdtemp()
    browser = None
    try:
        folder = make_folder(charttiles, chart, work)
        info, settings = complete_settings(folder, chartinfo, chart)
        day_colours = chart_colours(chartdump, chart, "DAY", work)
        os.makedirs(os.path.join(work, "profile"))
        browser = Browser(browser_path, os.path.join(work, "profile"), WIDTH, HEIGHT)
        b = browser
        b.call("Network.enable")
        b.call("Page.enable")
        b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT, deviceScaleFactor=1, mobile=False)
        corners = info["corners"]
        lat0 = (corners[0]["lat"] + corners[2]["lat"]) / 2
        lon0 = (corners[0]["lon"] + corners[2]["lon"]) / 2
        zoom = settings["maxzoom"]
        b.call("Page.navigate", url="file://%s/index.html#%d/%.5f/%.5f" % (folder, zoom, lat0, lon0))
        b.wait_for("document.readyState === 'complete' && document.querySelectorAll('.leaflet-tile-loaded').length > 0")
        b.wait_for("new Promise(r => setTimeout(() => r(true), 300))")

        # Where the address says, the crosshair and the centre's position.
        centre = degrees_minutes(b.evaluate("document.getElementById('centre').textContent"))
        check(centre is not None and abs(centre[0] - lat0) < 1e-4 and abs(centre[1] - lon0) < 1e-4,
              "#%d/%.5f/%.5f opens there: the text shows %s" % (zoom, lat0, lon0, centre))
        check(b.evaluate("location.hash") == "#%d/%.5f/%.5f" % (zoom, lat0, lon0), "the address is kept as given")
        shot = os.path.join(work, "chart.png")
        b.screenshot(shot)
        width, shown = pixels(shot)
        cross = colour("#d00000")
        arms = [shown[(HEIGHT // 2) * width + WIDTH // 2 + dx] for dx in (-10, -5, 5, 10)]
        arms += [shown[(HEIGHT // 2 + dy) * width + WIDTH // 2] for dy in (-10, -5, 5, 10)]
        check(all(p == cross for p in arms), "the crosshair is drawn at the window's centre")
        in_chart = sum(1 for p in shown if p in day_colours)
        check(in_chart >= 20000, "the chart's tiles are shown: %d pixels in its colours" % in_chart)

        # The attribution as text.
        shown_attribution = b.evaluate("document.querySelector('.leaflet-control-attribution').textContent")
        check(ATTRIBUTION in shown_attribution and
              b.evaluate("document.querySelector('.leaflet-control-attribution img') === null && "
                         "window.attributionRan === undefined"),
              "the attribution is shown as text, nothing of it run: %r" % shown_attribution)

        # Past the top zoom the top zoom's tiles are shown scaled.
        b.evaluate("location.hash = '#%d/%.5f/%.5f'" % (zoom + 2, lat0, lon0))
        b.wait_for("location.hash.startsWith('#%d/')" % (zoom + 2))
        b.wait_for("new Promise(r => setTimeout(() => r(true), 400))")
        b.screenshot(shot)
        _, shown = pixels(shot)
        in_chart = sum(1 for p in shown if p in day_colours)
        check(in_chart >= WIDTH * HEIGHT // 2, "two zooms past the top the chart fills the window: %d pixels" % in_chart)
        b.evaluate("history.back()")
        b.wait_for("location.hash === '#%d/%.5f/%.5f'" % (zoom, lat0, lon0))

        # Panning rewrites the address; back restores the position.
        b.drag(WIDTH / 2, HEIGHT / 2, WIDTH / 2 - 200, HEIGHT / 2 + 100)
        b.wait_for("location.hash !== '#%d/%.5f/%.5f'" % (zoom, lat0, lon0))
        # the map settled: on a loaded machine the inertia may still be carrying it (and a
        # move of the drag may be dropped, a step short of its length)
        b.wait_for("new Promise(r => { let h = location.hash; const t = setInterval(() => {"
                   " if (location.hash === h) { clearInterval(t); r(true); } h = location.hash; }, 300); })")
        moved = degrees_minutes(b.evaluate("document.getElementById('centre').textContent"))
        hash_lat, hash_lon = (float(v) for v in b.evaluate("location.hash").split("/")[1:])
        x0, y0 = world_pixel(zoom, lat0, lon0)
        x1, y1 = world_pixel(zoom, hash_lat, hash_lon)
        # Leaflet's inertia carries the map on past the drag, along its line.
        along = ((x1 - x0) * 200 + (y0 - y1) * 100) / math.hypot(200, 100)
        across = abs((x1 - x0) * 100 - (y0 - y1) * 200) / math.hypot(200, 100)
        check(along >= 0.8 * math.hypot(200, 100) and across < 3 and moved is not None and
              abs(moved[0] - hash_lat) < 1e-4 and abs(moved[1] - hash_lon) < 1e-4,
              "a drag 200 px left and 100 down moves the map along it (%.0f px, %.1f px aside), the address and the "
              "text alike" % (along, across))
        b.evaluate("history.back()")
        b.wait_for("location.hash === '#%d/%.5f/%.5f'" % (zoom, lat0, lon0))
        b.wait_for("new Promise(r => setTimeout(() => r(true), 100))")
        back = degrees_minutes(b.evaluate("document.getElementById('centre').textContent"))
        check(back is not None and abs(back[0] - lat0) < 1e-4 and abs(back[1] - lon0) < 1e-4,
              "back restores the position: %s" % back)

        # A click on the chart: its number and scale.
        b.click(WIDTH / 2, HEIGHT / 2)
        text = b.evaluate("document.body.innerText")
        check("NU=%s" % info["number"] in text and "SC=%s" % info["scale"] in text,
              "a click on the chart shows NU=%s and SC=%s" % (info["number"], info["scale"]))

        # The chart list, filtered as one types.
        listed = "document.querySelectorAll('#list li:not([hidden])').length"
        before = b.evaluate(listed)
        box = b.evaluate("(() => { const r = document.querySelector('input[type=search]').getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2, r.width > 0]; })()")
        b.click(box[0], box[1])
        b.call("Input.insertText", text="approach")
        after = b.evaluate(listed)
        check(box[2] and before == 2 and after == 1, "the filter narrows the list of charts: %s to %s" % (before, after))
        first = "document.querySelector('#list li:not([hidden])')"
        check("EX002" in b.evaluate(first + ".textContent"), "the one left is the one typed")
        b.evaluate(first + ".click()")
        fitted = b.evaluate("location.hash")
        check(int(fitted[1:].split("/")[0]) < zoom, "a click on the list fits the map to that chart: %s" % fitted)

        # Distance and bearing between two clicks.
        b.evaluate("location.hash = '#%d/%.5f/%.5f'" % (zoom, lat0, lon0))
        b.wait_for("document.getElementById('centre').textContent.length > 0 && location.hash === '#%d/%.5f/%.5f'"
                   % (zoom, lat0, lon0))
        tool = b.evaluate("(() => { for (const e of document.querySelectorAll('button, [role=button]')) {"
                          " const t = (e.textContent + ' ' + (e.title || '') + ' ' + (e.getAttribute('aria-label') || ''))"
                          ".toLowerCase(); if (/distance|measure|ruler/.test(t)) { const r = e.getBoundingClientRect();"
                          " return [r.x + r.width / 2, r.y + r.height / 2]; } } return null; })()")
        check(tool is not None, "a distance tool is there")
        a_px, b_px = (WIDTH / 2 - 300, HEIGHT / 2 + 200), (WIDTH / 2 + 250, HEIGHT / 2 - 150)
        if tool:
            b.click(*tool)
            b.click(*a_px)
            b.click(*b_px)
            text = b.evaluate("document.body.innerText")
            nm_text = re.search(r"(\d+(?:\.\d+)?) NM", text)
            deg_text = re.search(r"(\d+)\u00b0(?! \d)", text)
            a = lat_lon(zoom, x0 + a_px[0] - WIDTH / 2, y0 + a_px[1] - HEIGHT / 2)
            z = lat_lon(zoom, x0 + b_px[0] - WIDTH / 2, y0 + b_px[1] - HEIGHT / 2)
            nm, bearing = great_circle(a, z)
            shown_nm = float(nm_text.group(1)) if nm_text else None
            shown_deg = int(deg_text.group(1)) if deg_text else None
            decimals = len(nm_text.group(1).partition(".")[2]) if nm_text else 0
            check(shown_nm is not None and abs(shown_nm - nm) <= 0.5 * 10 ** -decimals + 1e-3 * nm,
                  "the distance %s NM against a great circle of %.4f NM" % (shown_nm, nm))
            check(shown_deg is not None and min(abs(shown_deg - bearing), 360 - abs(shown_deg - bearing)) <= 0.6,
                  "the bearing %s\u00b0 against %.2f\u00b0" % (shown_deg, bearing))
            b.click(*tool)  # off again

        # The night palette: its tiles and dark chrome.
        night = b.evaluate("(() => { for (const e of document.querySelectorAll('button')) {"
                           " if (e.textContent.trim() === 'NGT') { const r = e.getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; } } return null; })()")
        check(night is not None, "a palette switch reads NGT")
        if night:
            b.click(*night)
            b.wait_for("[...document.querySelectorAll('.leaflet-tile-loaded')].some(t => t.src.includes('/NGT/'))")
            day_tiles = b.evaluate("[...document.querySelectorAll('.leaflet-tile')].filter(t => t.src.includes('/DAY/')"
                                   " && t.closest('.leaflet-tile-container').style.visibility !== 'hidden').length")
            panel = b.evaluate("getComputedStyle(document.getElementById('centre')).backgroundColor")
            rgb = [int(v) for v in re.findall(r"[\d.]+", panel)[:3]]
            check(sum(rgb) / 3 < 80, "NGT darkens the page's own panels: %s" % panel)
            b.wait_for("new Promise(r => setTimeout(() => r(true), 300))")
            night_colours = chart_colours(chartdump, chart, "NGT", work) - day_colours
            b.screenshot(os.path.join(work, "night.png"))
            _, shown = pixels(os.path.join(work, "night.png"))
            in_night = sum(1 for p in shown if p in night_colours)
            check(in_night >= 20000, "NGT switches the tiles: %d pixels in the night colours (%d DAY tiles left)"
                  % (in_night, day_tiles))
            b.click(*b.evaluate("(() => { for (const e of document.querySelectorAll('button')) {"
                                " if (e.textContent.trim() === 'DAY') { const r = e.getBoundingClientRect();"
                                " return [r.x + r.width / 2, r.y + r.height / 2]; } } })()"))

        # Farther out: the land around the chart and the chart's outline.
        b.evaluate("location.hash = '#%d/%.5f/%.5f'" % (12, lat0, lon0))
        b.wait_for("location.hash.startsWith('#12/') && document.getElementById('centre').textContent.length > 0")
        b.wait_for("new Promise(r => setTimeout(() => r(true), 500))")
        shot = os.path.join(work, "land.png")
        b.screenshot(shot)
        _, shown = pixels(shot)
        land = sum(1 for p in shown if p == colour("#ece6d2"))
        sea = sum(1 for p in shown if p == colour("#cfe0ea"))
        outline = sum(1 for p in shown if p == colour("#ff6a00"))
        check(land >= 20000 and sea >= 20000, "the land and the sea around it: %d and %d pixels" % (land, sea))
        check(outline >= 40, "the chart's outline: %d pixels" % outline)

        requests, remote = requests_made(b)
        check(len(requests) > 10 and not remote, "%d requests, none to a network %s" % (len(requests), remote[:3]))
        if failures and os.environ.get("BSB_KEEP_VIEWER"):
            print("viewer_page: kept", work)
            work = None
    finally:
        if browser:
            browser.close()
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return check.summary()


sys.exit(main())
