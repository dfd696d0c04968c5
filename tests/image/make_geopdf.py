#!/usr/bin/python3
"""Writes geospatial PDFs into a folder, their PDF text by hand (offsets and cross-reference
table counted here), with a manifest of what each must give. A page of 4 x 4 inches: a panel
of 3 x 2 inches (762 x 508 pixels at 254 dpi, its edges on whole pixels) holding fills, a
graticule and text, margins of magenta around it with a title and a small inset viewport.

Each line of manifest.txt is one of
    size NAME WIDTH HEIGHT          the chart's size at 254 dpi
    cross NAME LAT LON              a graticule crossing, dark lines through it
    fill NAME R G B LAT LON         a fill's colour around that place

    make_geopdf.py FOLDER
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing_support import mercator_latitude, mercator_northing  # noqa: E402

A = 6378137.0

PAGE = (0, 0, 288, 288)
PANEL = (36, 72, 252, 216)  # 216 x 144 points
INSET = (216, 18, 270, 54)  # in the margin, below the panel's right corner
WEST, EAST, SOUTH = -70.0, -69.7, 40.0
MAGENTA = (1, 0, 1)
FILLS = [((0.98, 0.9, 0.7), (0.0, 0.0, 0.5, 0.5)),  # land, the unit square's lower left quarter
         ((0.6, 0.8, 0.95), (0.5, 0.0, 1.0, 0.5)),  # water
         ((0.4, 0.8, 0.4), (0.0, 0.5, 0.5, 1.0))]   # marsh; the upper right stays white

MERCATOR_WKT = ('PROJCS["WGS 84 / World Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,'
                '298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Mercator_1SP"],'
                'PARAMETER["central_meridian",0],PARAMETER["scale_factor",1],PARAMETER["false_easting",0],'
                'PARAMETER["false_northing",0],UNIT["metre",1]]')


def northing(lat):
    return A * mercator_northing(lat)


def latitude(y):
    return mercator_latitude(y / A)


# The panel's north: its Mercator scale the same both ways.
NORTH = latitude(northing(SOUTH) + A * math.radians(EAST - WEST) * (PANEL[3] - PANEL[1]) / (PANEL[2] - PANEL[0]))


def merc_unit(lat, lon):
    """A place's position in the panel's unit square (Mercator)."""
    return ((lon - WEST) / (EAST - WEST), (northing(lat) - northing(SOUTH)) / (northing(NORTH) - northing(SOUTH)))


def on_page(box, u, v):
    return box[0] + u * (box[2] - box[0]), box[1] + v * (box[3] - box[1])


def fmt(*numbers):
    return " ".join(("%.9f" % n).rstrip("0").rstrip(".") for n in numbers)


def cs2cs(args, points):
    text = "".join("%r %r\n" % p for p in points)
    out = subprocess.run(["cs2cs", "-f", "%.10f"] + args, input=text, capture_output=True, text=True, check=True)
    return [tuple(float(v) for v in line.split()[:2]) for line in out.stdout.splitlines()]


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


class Panel:
    """What the page draws in the panel, and its measure."""

    def __init__(self, to_unit, gpts, gcs, lpts=True, bounds=None, crossings=(), fills=FILLS):
        self.to_unit = to_unit  # (lat, lon) -> (u, v)
        self.gpts = gpts        # the corners' (lat, lon): lower left, upper left, upper right, lower right
        self.gcs = gcs
        self.lpts = lpts
        self.bounds = bounds
        self.crossings = crossings
        self.fills = fills


def content(panel, lines):
    ops = ["%s rg %s re f" % (fmt(*MAGENTA), fmt(*PAGE[:2], PAGE[2], PAGE[3]))]
    ops.append("1 1 1 rg %s re f" % fmt(PANEL[0], PANEL[1], PANEL[2] - PANEL[0], PANEL[3] - PANEL[1]))
    for colour, (u0, v0, u1, v1) in panel.fills:
        x0, y0 = on_page(PANEL, u0, v0)
        x1, y1 = on_page(PANEL, u1, v1)
        ops.append("%s rg %s re f" % (fmt(*colour), fmt(x0, y0, x1 - x0, y1 - y0)))
    ops.append("0 0 0.3 RG 0.6 w")
    for polyline in lines:
        pts = [on_page(PANEL, *panel.to_unit(lat, lon)) for lat, lon in polyline]
        ops.append(" ".join(["%s m" % fmt(*pts[0])] + ["%s l" % fmt(*p) for p in pts[1:]] + ["S"]))
    ops.append("0.5 0.5 0.5 rg 1 1 1 RG %s re f" % fmt(INSET[0], INSET[1], INSET[2] - INSET[0], INSET[3] - INSET[1]))
    ops.append("BT /F1 14 Tf 0 0 0 rg 40 30 Td (Test Bay) Tj ET")
    ops.append("BT /F1 7 Tf 0 0 0 rg %s Td (SOUNDINGS IN METRES) Tj ET" % fmt(PANEL[0] + 110, PANEL[1] + 100))
    return "\n".join(ops) + "\n"


def measure(gpts, gcs, lpts, bounds):
    m = "<< /Type /Measure /Subtype /GEO /GPTS [%s]" % fmt(*[c for p in gpts for c in p])
    if lpts:
        m += " /LPTS [0 0 0 1 1 1 1 0]"
    if bounds:
        m += " /Bounds [%s]" % fmt(*bounds)
    return m + " /GCS " + gcs + " >>"


def write_pdf(path, page_content, vp=None, title="Test Bay", kids_loop=False, length_delta=0, page_extra="",
              first_plain=False, catalog_extra="", media=PAGE):
    """One page of `page_content` (its MediaBox `media`) with the viewports `vp`; with
    `first_plain`, a page without them before it (object 7)."""
    objects = ["<< /Type /Catalog /Pages 2 0 R%s >>" % catalog_extra]
    kids = "[3 0 R 2 0 R]" if kids_loop else "[7 0 R 3 0 R]" if first_plain else "[3 0 R]"
    objects.append("<< /Type /Pages /Kids %s /Count %d >>" % (kids, 2 if first_plain else 1))
    page = "<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents 4 0 R" % fmt(*media)
    page += " /Resources << /Font << /F1 5 0 R >> >>"
    if vp:
        page += " /VP [%s]" % " ".join(vp)
    page += page_extra
    objects.append(page + " >>")
    body = page_content.encode()
    objects.append(b"<< /Length %d >>\nstream\n" % (len(body) + length_delta) + body + b"endstream")
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    objects.append("<< /Title %s /Producer (make_geopdf.py) >>" % pdf_string(title))
    if first_plain:
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R"
                       " /Resources << /Font << /F1 5 0 R >> >> >>")
    info = 6
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, o in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + (o if isinstance(o, bytes) else o.encode("latin-1")) + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, info, xref)
    with open(path, "wb") as f:
        f.write(out)
    return bytes(out)


def banded_pdf(folder):
    """bands.pdf: a page of 4001 x 2900 points, at 72 dpi rendered in three bands (the last of
    106 rows) whose rows are 12003 bytes, not a multiple of four; fills, a line and text
    cross the bands' edges, at rows 1397 and 2794."""
    ops = ["1 1 1 rg 0 0 4001 2900 re f", "0.6 0.8 0.95 rg 0 0 4001 1450 re f",
           "0.98 0.9 0.7 rg 100 50 m 3900 2850 l 3900 50 l h f", "0 0 0.3 RG 3 w 0 0 m 4001 2900 l S",
           "BT /F1 40 Tf 0 0 0 rg 200 1490 Td (ACROSS THE FIRST BAND) Tj ET",
           "BT /F1 40 Tf 0 0 0 rg 2000 96 Td (AND THE SECOND) Tj ET"]
    write_pdf(os.path.join(folder, "bands.pdf"), "\n".join(ops) + "\n", media=(0, 0, 4001, 2900))


def graticule(lats, lons, south, north, west, east, steps=1):
    lines = [[(lat, west + (east - west) * i / steps) for i in range(steps + 1)] for lat in lats]
    lines += [[(south + (north - south) * i / steps, lon) for i in range(steps + 1)] for lon in lons]
    return lines


def main(folder):
    manifest = []
    lats = [40.05, 40.1, 40.15]
    lons = [-69.9, -69.8]
    merc_lines = graticule(lats, lons, SOUTH - 1, NORTH + 1, WEST - 1, EAST + 1)
    corners = [(SOUTH, WEST), (NORTH, WEST), (NORTH, EAST), (SOUTH, EAST)]
    inset_vp = "<< /Type /Viewport /BBox [%s] /Name (Inset) /Measure %s >>" % (
        fmt(*INSET), measure([(10.0, 10.0), (10.1, 10.0), (10.1, 10.1), (10.0, 10.1)], "<< /Type /GEOGCS /EPSG 4326 >>",
                             True, None))
    crossings = [(lat, lon) for lat in lats for lon in lons]
    fill_places = [(FILLS[0][0], (SOUTH + 0.02, WEST + 0.03)), (FILLS[1][0], (SOUTH + 0.02, EAST - 0.03)),
                   (FILLS[2][0], (NORTH - 0.02, WEST + 0.03))]

    def mercator_pdf(name, gcs, lpts, bounds):
        panel_vp = "<< /Type /Viewport /BBox [%s] /Name (Panel) /Measure %s >>" % (
            fmt(*PANEL), measure(corners, gcs, lpts, bounds))
        write_pdf(os.path.join(folder, name + ".pdf"), content(Panel(merc_unit, corners, gcs), merc_lines),
                  [inset_vp, panel_vp])
        manifest.append("size %s 762 508" % name)
        for lat, lon in crossings:
            manifest.append("cross %s %s" % (name, fmt(lat, lon)))
        for colour, (lat, lon) in fill_places:
            manifest.append("fill %s %s %s" % (name, " ".join(str(round(c * 255)) for c in colour), fmt(lat, lon)))

    mercator_pdf("epsg", "<< /Type /PROJCS /EPSG 3395 >>", True, [0, 0, 0, 1, 1, 1, 1, 0])
    # The panel on page 2, after a small page that says nothing.
    panel_vp = "<< /Type /Viewport /BBox [%s] /Measure %s >>" % (
        fmt(*PANEL), measure(corners, "<< /Type /PROJCS /EPSG 3395 >>", True, None))
    write_pdf(os.path.join(folder, "second-page.pdf"), content(Panel(merc_unit, corners, ""), merc_lines),
              [panel_vp], first_plain=True)
    mercator_pdf("wkt", "<< /Type /PROJCS /WKT %s >>" % pdf_string(MERCATOR_WKT), False, None)
    mercator_pdf("bounded", "<< /Type /PROJCS /EPSG 3395 >>", False, [0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9, 0.1])

    # A UTM panel (zone 19 north): the page is linear in UTM metres; its graticule curves.
    utm = ["+proj=utm", "+zone=19", "+datum=WGS84"]
    (x0, y0), (x1, y1) = cs2cs(utm, [(WEST, SOUTH), (EAST, NORTH)])
    y1 = y0 + (x1 - x0) * (PANEL[3] - PANEL[1]) / (PANEL[2] - PANEL[0])
    utm_corners = [(lat, lon) for lon, lat in cs2cs(["-I"] + utm, [(x0, y0), (x0, y1), (x1, y1), (x1, y0)])]
    grid = {}

    def utm_unit(lat, lon):
        x, y = grid[(lat, lon)]
        return (x - x0) / (x1 - x0), (y - y0) / (y1 - y0)

    utm_lines = graticule(lats, lons, SOUTH - 0.1, NORTH + 0.1, WEST - 0.1, EAST + 0.1, 40)
    places = [p for line in utm_lines for p in line] + crossings + [p for _, p in fill_places]
    for p, xy in zip(places, cs2cs(utm, [(lon, lat) for lat, lon in places])):
        grid[p] = xy
    utm_gcs = "<< /Type /PROJCS /EPSG 32619 >>"
    panel_vp = "<< /Type /Viewport /BBox [%s] /Measure %s >>" % (fmt(*PANEL), measure(utm_corners, utm_gcs, True, None))
    write_pdf(os.path.join(folder, "utm.pdf"), content(Panel(utm_unit, utm_corners, utm_gcs),
                                                          utm_lines), [panel_vp, inset_vp])
    for lat, lon in crossings:
        manifest.append("cross utm %s" % fmt(lat, lon))
    # The same with Bounds on the panel's edges, clockwise from its upper left corner.
    bounded_vp = "<< /Type /Viewport /BBox [%s] /Measure %s >>" % (
        fmt(*PANEL), measure(utm_corners, utm_gcs, True, [0, 1, 1, 1, 1, 0, 0, 0]))
    write_pdf(os.path.join(folder, "utm-bounded.pdf"), content(Panel(utm_unit, utm_corners, utm_gcs), utm_lines),
              [bounded_vp, inset_vp])

    plain = content(Panel(merc_unit, corners, ""), merc_lines)
    write_pdf(os.path.join(folder, "plain.pdf"), plain)
    # The older OGC encoding without a Projection, which chartpack names and does not read.
    write_pdf(os.path.join(folder, "lgidict.pdf"), plain,
              page_extra=" /LGIDict << /Type /LGIDict /Version (2.1) /CTM [(1) (0) (0) (1) (0) (0)] >>")
    lgidict_pdfs(folder, manifest, merc_lines, crossings, fill_places)
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")
    bad_inputs(folder, plain, inset_vp)
    banded_pdf(folder)


def lgidict_pdfs(folder, manifest, merc_lines, crossings, fill_places):
    """The older OGC encoding (LGIDict, no /VP): a Mercator panel by Registration points, its
    numbers as strings, on a central meridian and false easting of its own; a geographic one by
    CTM, in the page and in the catalog; a UTM one and a Mercator one on NAD27, which chartpack
    refuses naming the type and the datum. Each
    Neatline is the panel."""
    neatline = " /Neatline [%s]" % fmt(PANEL[0], PANEL[1], PANEL[0], PANEL[3], PANEL[2], PANEL[3], PANEL[2], PANEL[1])
    lon0, x0 = -69.0, 500000.0

    def mercator_xy(lat, lon):
        return x0 + A * math.radians(lon - lon0), northing(lat)

    points = []
    for u, v in [(0, 0), (0, 1), (1, 1), (1, 0)]:
        x, y = mercator_xy(NORTH if v else SOUTH, EAST if u else WEST)
        points.append("[%s]" % " ".join("(%s)" % fmt(n) for n in (*on_page(PANEL, u, v), x, y)))
    mercator = (" /LGIDict [<< /Type /LGIDict /Version (2.1) /Registration [%s]%s /Projection << /Type /Projection"
                " /ProjectionType (MC) /Datum (WGE) /CentralMeridian (%s) /FalseEasting %s >> >>]") % (
                    " ".join(points), neatline, fmt(lon0), fmt(x0))
    write_pdf(os.path.join(folder, "lgi-mercator.pdf"), content(Panel(merc_unit, [], ""), merc_lines),
              page_extra=mercator)
    manifest.append("size lgi-mercator 762 508")
    for lat, lon in crossings:
        manifest.append("cross lgi-mercator %s" % fmt(lat, lon))
    for colour, (lat, lon) in fill_places:
        manifest.append("fill lgi-mercator %s %s" % (" ".join(str(round(c * 255)) for c in colour), fmt(lat, lon)))

    # Geographic: the page linear in longitude and latitude, a CTM from page to degrees.
    def geo_unit(lat, lon):
        return (lon - WEST) / (EAST - WEST), (lat - SOUTH) / (NORTH - SOUTH)

    a = (EAST - WEST) / (PANEL[2] - PANEL[0])
    d = (NORTH - SOUTH) / (PANEL[3] - PANEL[1])
    geographic = (" /LGIDict << /Type /LGIDict /Version (2.1) /CTM [%s]%s /Projection << /Type /Projection"
                  " /ProjectionType (GEOGRAPHIC) /Datum (WGE) >> >>") % (
                      fmt(a, 0, 0, d, WEST - PANEL[0] * a, SOUTH - PANEL[1] * d), neatline)
    lines = graticule([40.05, 40.1, 40.15], [-69.9, -69.8], SOUTH - 0.1, NORTH + 0.1, WEST - 0.1, EAST + 0.1)
    write_pdf(os.path.join(folder, "lgi-geographic.pdf"), content(Panel(geo_unit, [], ""), lines),
              page_extra=geographic)
    # The same in the catalog of a one-page document.
    write_pdf(os.path.join(folder, "lgi-catalog.pdf"), content(Panel(geo_unit, [], ""), lines),
              catalog_extra=geographic)
    for name in ("lgi-geographic", "lgi-catalog"):
        for lat, lon in crossings:
            manifest.append("cross %s %s" % (name, fmt(lat, lon)))

    utm = (" /LGIDict << /Type /LGIDict /Version (2.1) /CTM [1 0 0 1 0 0]%s /Projection << /Type /Projection"
           " /ProjectionType (UT) /Datum (WGE) /Zone 19 /Hemisphere (N) >> >>") % neatline
    write_pdf(os.path.join(folder, "lgi-utm.pdf"), content(Panel(geo_unit, [], ""), lines), page_extra=utm)
    write_pdf(os.path.join(folder, "lgi-nad27.pdf"), content(Panel(merc_unit, [], ""), merc_lines),
              page_extra=mercator.replace("(WGE)", "(NAS)"))


def bad_inputs(folder, plain, inset_vp):
    """The broken and hostile PDFs, each named for what is wrong with it."""
    good = write_pdf(os.path.join(folder, "good.pdf"), plain)
    with open(os.path.join(folder, "cut-short.pdf"), "wb") as f:
        f.write(good[:len(good) * 2 // 3])
    xref = good.rindex(b"\nxref\n") + 1
    table = good[xref:].split(b"trailer")[0]
    moved = b"\n".join(line[:-9] and (b"%010d" % (int(line[:10]) + 7) + line[10:]) if line.endswith(b" n ") else line
                       for line in table.split(b"\n"))
    with open(os.path.join(folder, "bad-xref.pdf"), "wb") as f:
        f.write(good[:xref] + moved + good[xref + len(table):])
    write_pdf(os.path.join(folder, "lying-length.pdf"), plain, length_delta=40)
    write_pdf(os.path.join(folder, "page-loop.pdf"), plain, kids_loop=True)
    # A page that poppler draws only by passing over an operator it does not know.
    write_pdf(os.path.join(folder, "bad-content.pdf"), plain + "0 0 m 10 10 l frob S\n")
    # A tiling pattern of a thousandth of a point over the whole page: it renders for hours.
    slow = "q /Pattern cs /P1 scn 0 0 288 288 re f Q\n"
    write_pattern_pdf(os.path.join(folder, "slow.pdf"), slow)
    broken_gpts = "<< /Type /Viewport /BBox [%s] /Measure << /Type /Measure /Subtype /GEO /GPTS [40 -70 41] " \
                  "/GCS << /Type /PROJCS /EPSG 3395 >> >> >>" % fmt(*PANEL)
    write_pdf(os.path.join(folder, "broken-panel.pdf"), plain, [inset_vp, broken_gpts])
    # Viewports whose measure places the panel on nothing: a BBox far larger than the page, all
    # four corners at one place, the corners on one parallel.
    corners = [(40.0, -70.0), (40.2, -70.0), (40.2, -69.7), (40.0, -69.7)]
    degenerate = {"huge-bbox": ((0, 0, 1e11, 1e11), corners),
                  "one-point": (PANEL, [(40.0, -70.0)] * 4),
                  "one-parallel": (PANEL, [(40.0, -70.0), (40.0, -70.0), (40.0, -69.7), (40.0, -69.7)])}
    for name, (bbox, gpts) in degenerate.items():
        vp = "<< /Type /Viewport /BBox [%s] /Measure %s >>" % (
            fmt(*bbox), measure(gpts, "<< /Type /PROJCS /EPSG 3395 >>", True, None))
        write_pdf(os.path.join(folder, name + ".pdf"), plain, [vp])
    # A page of 200 inches a side, small in its bytes, with the inset's small panel.
    write_pdf(os.path.join(folder, "huge-page.pdf"), plain, [inset_vp], media=(0, 0, 14400, 14400))


def write_pattern_pdf(path, page_content):
    """A page filled with a tiling pattern whose cell is a thousandth of a point."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 288] /Contents 4 0 R"
               " /Resources << /Pattern << /P1 5 0 R >> >> >>"]
    body = page_content.encode()
    objects.append(b"<< /Length %d >>\nstream\n" % len(body) + body + b"endstream")
    cell = b"0 0 0.0005 0.0005 re f\n"
    objects.append(b"<< /Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 0.001 0.001]"
                   b" /XStep 0.001 /YStep 0.001 /Resources << >> /Length %d >>\nstream\n" % len(cell) + cell +
                   b"endstream")
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for n, o in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + (o if isinstance(o, bytes) else o.encode()) + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
