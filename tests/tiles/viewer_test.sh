#!/usr/bin/env bash
# charttiles' viewer in a real browser: headless Chromium opens index.html from the folder of
# tiles (file://, no network, no flag that widens file access) and its screenshot shows the
# chart: thousands of pixels in the chart's own colours.
set -euo pipefail
trap 'echo "viewer_test: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
charttiles=$1
chartdump=$2
chart=$3
browser=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $browser ]]; then
    if [[ -n ${CI:-} ]]; then
        echo "viewer_test: Chromium is not installed (scripts/install-deps --test installs it)" >&2
        exit 1
    fi
    echo "skipped: Chromium is not installed"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$charttiles" --quiet "$chart" "$work/tiles"
"$chartdump" "$chart" "$work/chart.ppm"
"$browser" --headless --no-sandbox --disable-gpu --window-size=1024,768 --virtual-time-budget=5000 \
    --screenshot="$work/shot.png" "file://$work/tiles/index.html" </dev/null >"$work/browser.log" 2>&1
pngtopnm "$work/shot.png" >"$work/shot.ppm"
python3 - "$work/chart.ppm" "$work/shot.ppm" <<'PY'
import sys

def pixels(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    raster = data[at + 1:]
    return [raster[i:i + 3] for i in range(0, len(raster), 3)]

colours = set(pixels(sys.argv[1]))
shown = sum(1 for p in pixels(sys.argv[2]) if p in colours)
print("viewer_test: %d pixels of the screenshot in the chart's colours" % shown)
sys.exit(0 if shown >= 20000 else 1)
PY
