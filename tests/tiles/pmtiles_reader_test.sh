#!/usr/bin/env bash
# charttiles' PMTiles read by the format's own reader (the npm package pmtiles, run by node):
# every tile of the MBTiles made of the same chart and zooms is found at its z/x/y with the
# same bytes, and no other; the header's zooms, box and kinds, and the metadata, are the
# MBTiles file's. A deep pyramid needs leaf directories; the archive is the same bytes for
# any number of threads.
set -euo pipefail
trap 'echo "pmtiles_reader_test: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
charttiles=$1
chart=$2
reader=$(cd "$(dirname "$0")/pmtiles-reader" && pwd)
missing=""
command -v node >/dev/null || missing="node is not installed"
[[ -n $missing || -f $reader/node_modules/pmtiles/package.json ]] || missing="the pmtiles package is not in $reader"
if [[ -n $missing ]]; then
    if [[ -n ${CI:-} ]]; then
        echo "pmtiles_reader_test: $missing (scripts/install-deps --test installs it)" >&2
        exit 1
    fi
    echo "skipped: $missing"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # NAME, THREADS (compared with 8 unless 8), then charttiles' options
    local name=$1 threads=$2
    shift 2
    "$charttiles" --quiet "$@" "$chart" "$work/$name.mbtiles"
    "$charttiles" --quiet --threads "$threads" "$@" "$chart" "$work/$name.pmtiles"
    if [[ $threads != 8 ]]; then
        "$charttiles" --quiet --threads 8 "$@" "$chart" "$work/$name-8.pmtiles"
        cmp "$work/$name.pmtiles" "$work/$name-8.pmtiles"
    fi
    python3 - "$work/$name.mbtiles" "$work/$name.json" <<'PY'
import base64, json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
tiles = [[z, x, (1 << z) - 1 - row, base64.b64encode(data).decode()]
         for z, x, row, data in db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")]
json.dump(tiles, open(sys.argv[2], "w"))
PY
    node "$reader/read.mjs" "$work/$name.pmtiles" "$work/$name.json" >"$work/$name.read" ||
        { cat "$work/$name.read" >&2; exit 1; }
    python3 - "$work/$name.mbtiles" "$work/$name.read" "$name" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
meta = dict(db.execute("SELECT name, value FROM metadata"))
count, distinct = db.execute("SELECT count(*), count(DISTINCT tile_data) FROM tiles").fetchone()
read = json.load(open(sys.argv[2]))
h, m, name = read["header"], read["metadata"], sys.argv[3]
west, south, east, north = map(float, meta["bounds"].split(","))
lon, lat, zoom = meta["center"].split(",")
want = {"specVersion": 3, "clustered": True, "internalCompression": 2, "tileCompression": 1, "tileType": 2,
        "minZoom": int(meta["minzoom"]), "maxZoom": int(meta["maxzoom"]), "centerZoom": int(zoom),
        "numAddressedTiles": count, "numTileContents": distinct, "rootDirectoryOffset": 127}
wrong = {k: (h[k], v) for k, v in want.items() if h[k] != v}
for k, v in {"minLon": west, "minLat": south, "maxLon": east, "maxLat": north,
             "centerLon": float(lon), "centerLat": float(lat)}.items():
    if abs(h[k] - v) > 0.55e-6:  # the MBTiles metadata has six decimals, the header seven
        wrong[k] = (h[k], v)
if h["rootDirectoryOffset"] + h["rootDirectoryLength"] > 16384:
    wrong["root directory"] = "past the first 16 KiB"
if (h["leafDirectoryLength"] > 0) != (name == "deep"):
    wrong["leaf directories"] = h["leafDirectoryLength"]
for k in ("name", "description", "attribution", "type", "version", "format"):
    if m.get(k) != meta.get(k):
        wrong["metadata " + k] = (m.get(k), meta.get(k))
for k, v in {"minzoom": want["minZoom"], "maxzoom": want["maxZoom"], "bounds": [west, south, east, north],
             "center": [float(lon), float(lat), int(zoom)]}.items():
    if m.get(k) != v:
        wrong["metadata " + k] = (m.get(k), v)
if "charts" in m and (m["charts"].get("type") != "FeatureCollection" or not m["charts"].get("features")):
    wrong["metadata charts"] = str(m["charts"])[:200]
print("pmtiles_reader_test: %s: %d tiles (%d distinct) read back, %d absent ones not found, %d reads" %
      (name, read["checked"], distinct, read["absent"], read["requests"]))
if wrong:
    print("pmtiles_reader_test: %s: %s" % (name, wrong), file=sys.stderr)
    sys.exit(1)
PY
}

check named 1 --name 'Baie "d'"'"'Été" <3>' --attribution 'Service \ hydrographique'
# Leaf directories need a deep run: some 88,000 tiles, minutes under the sanitizer, where the
# writer's unit tests check leaves of 300,000 entries instead.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    echo "pmtiles_reader_test: deep: left out under the sanitizer"
else
    check deep 8 --zoom 15-23  # its threads as the first check's: the directories come after every tile
fi
