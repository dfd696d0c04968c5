#!/usr/bin/env bash
# The Windows programs under wine give byte for byte what the Linux programs give, through
# files and through pipes, and the Windows zip holds what a user needs.
#   tests/windows/windows_parity.sh LINUX_BUILD WINDOWS_BUILD SOURCE_DIR
set -euo pipefail
trap 'echo "windows_parity.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
linux=$1 windows=$2 src=$3
wine_run=$src/scripts/wine-run
work=$(mktemp -d)
"$wine_run" --start-server
trap '"$wine_run" --stop-server; rm -rf "$work"' EXIT

"$linux/bench/make_workload" 700 300 5 "$work/d.ppm" "$work/t.kap" dithered
cp "$src/examples/example.kap" "$work/e.kap"
"$linux/bin/chartdump" "$work/e.kap" "$work/e.ppm"
for case in "t.kap d.ppm" "e.kap e.ppm"; do
    read -r tmpl image <<<"$case"
    name=${image%.ppm}
    "$linux/bin/chartpack" "$work/$tmpl" "$work/$image" "$work/$name.linux.kap"
    "$wine_run" "$windows/bin/chartpack.exe" "$work/$tmpl" "$work/$image" "$work/$name.win.kap"
    "$wine_run" "$windows/bin/chartpack.exe" "$work/$tmpl" - - <"$work/$image" >"$work/$name.pipe.kap"
    cmp "$work/$name.linux.kap" "$work/$name.win.kap"
    cmp "$work/$name.linux.kap" "$work/$name.pipe.kap"
    for palette in RGB NGT; do
        [[ $name == e || $palette == RGB ]] || continue
        "$linux/bin/chartdump" --palette "$palette" "$work/$name.linux.kap" "$work/$name.$palette.linux.ppm"
        "$wine_run" "$windows/bin/chartdump.exe" --palette "$palette" "$work/$name.linux.kap" "$work/$name.$palette.win.ppm"
        "$wine_run" "$windows/bin/chartdump.exe" --palette "$palette" - - <"$work/$name.linux.kap" \
            >"$work/$name.$palette.pipe.ppm"
        cmp "$work/$name.$palette.linux.ppm" "$work/$name.$palette.win.ppm"
        cmp "$work/$name.$palette.linux.ppm" "$work/$name.$palette.pipe.ppm"
    done
done
cmp "$work/d.RGB.linux.ppm" "$work/d.ppm"

# PNG both ways: the palette PNG chartdump writes, and chartpack from it and from an RGB PNG
for name in d e; do
    "$linux/bin/chartdump" "$work/$name.linux.kap" "$work/$name.linux.png"
    "$wine_run" "$windows/bin/chartdump.exe" "$work/$name.linux.kap" "$work/$name.win.png"
    cmp "$work/$name.linux.png" "$work/$name.win.png"
done
pnmtopng "$work/d.ppm" >"$work/d.rgb.png"
tmpl_of() { [[ $1 == d ]] && echo "$work/t.kap" || echo "$work/e.kap"; }
for png in d.linux.png e.linux.png d.rgb.png; do
    tmpl=$(tmpl_of "${png%%.*}")
    "$linux/bin/chartpack" "$tmpl" "$work/$png" "$work/$png.linux.kap" 2>/dev/null
    "$wine_run" "$windows/bin/chartpack.exe" "$tmpl" "$work/$png" "$work/$png.win.kap" 2>/dev/null
    cmp "$work/$png.linux.kap" "$work/$png.win.kap"
done
cmp "$work/d.rgb.png.linux.kap" "$work/d.linux.kap"
# a chart from corners, and where chartinfo says it lies
for projection in mercator web-mercator; do
    args=(--bounds 36.2242,-76.3396,36.1405,-76.1956 --projection "$projection" --colors 60 --name Bay)
    "$linux/bin/chartpack" "${args[@]}" "$work/d.rgb.png" "$work/b.linux.kap"
    "$wine_run" "$windows/bin/chartpack.exe" "${args[@]}" "$work/d.rgb.png" "$work/b.win.kap"
    cmp "$work/b.linux.kap" "$work/b.win.kap"
    "$linux/bin/chartinfo" --json "$work/b.linux.kap" | sed 's|"file": "[^"]*"|"file": ""|' >"$work/b.linux.json"
    "$wine_run" "$windows/bin/chartinfo.exe" --json "$work/b.linux.kap" | tr -d '\r' |
        sed 's|"file": "[^"]*"|"file": ""|' | cmp - "$work/b.linux.json"
done
# colours chosen and the template's palette kept: the same bytes too
for option in "--colors 40" "--colors 40 --dither" "--template-palette"; do
    # shellcheck disable=SC2086
    "$linux/bin/chartpack" $option "$work/e.kap" "$work/d.rgb.png" "$work/opt.linux.kap" 2>/dev/null
    # shellcheck disable=SC2086
    "$wine_run" "$windows/bin/chartpack.exe" $option "$work/e.kap" "$work/d.rgb.png" "$work/opt.win.kap" 2>/dev/null
    cmp "$work/opt.linux.kap" "$work/opt.win.kap"
done

# a damaged chart: the same image and the same warnings
head -c 60000 "$work/d.linux.kap" >"$work/cut.kap"
"$linux/bin/chartdump" "$work/cut.kap" "$work/cut.linux.ppm" 2>"$work/cut.linux.err"
"$wine_run" "$windows/bin/chartdump.exe" "$work/cut.kap" "$work/cut.win.ppm" 2>"$work/cut.win.err"
cmp "$work/cut.linux.ppm" "$work/cut.win.ppm"
tr -d '\r' <"$work/cut.win.err" | cmp - "$work/cut.linux.err"
"$linux/bin/chartfix" "$work/cut.kap" "$work/fixed.linux.kap" 2>/dev/null
"$wine_run" "$windows/bin/chartfix.exe" "$work/cut.kap" "$work/fixed.win.kap" 2>/dev/null
cmp "$work/fixed.linux.kap" "$work/fixed.win.kap"
"$linux/bin/chartinfo" --json "$work/cut.kap" >"$work/info.linux" || [[ $? == 2 ]]
"$wine_run" "$windows/bin/chartinfo.exe" --json "$work/cut.kap" >"$work/info.win" || [[ $? == 2 ]]
tr -d '\r' <"$work/info.win" | sed 's|"file": "[^"]*"|"file": ""|' >"$work/info.win.json"
sed 's|"file": "[^"]*"|"file": ""|' "$work/info.linux" | cmp - "$work/info.win.json"

# JPEG and TIFF of every kind the tests make: the same charts, and the same refusals of
# broken ones
mkdir "$work/pictures"
/usr/bin/python3 "$src/tests/image/make_pictures.py" "$work/pictures"
echo "BSB/NA=Picture,RA=61,37" >"$work/picture.kap"
for picture in "$work"/pictures/*.jpg "$work"/pictures/*.tif; do
    status=0
    "$linux/bin/chartpack" --colors 127 "$work/picture.kap" "$picture" - >"$work/p.linux.kap" 2>"$work/p.linux.err" ||
        status=$?
    win_status=0
    "$wine_run" "$windows/bin/chartpack.exe" --colors 127 "$work/picture.kap" "$picture" - >"$work/p.win.kap" \
        2>"$work/p.win.err" || win_status=$?
    [[ $status == "$win_status" ]] || { echo "$picture: status $status on Linux, $win_status on Windows" >&2; exit 1; }
    cmp "$work/p.linux.kap" "$work/p.win.kap"
    tr -d '\r' <"$work/p.win.err" | cmp - "$work/p.linux.err" ||
        { echo "$picture: Windows says: $(cat "$work/p.win.err")" >&2; exit 1; }
done

# tiles: the same tiles in a folder, and the same tiles in an MBTiles file
"$linux/bin/charttiles" --quiet "$work/e.kap" "$work/tiles.linux"
"$wine_run" "$windows/bin/charttiles.exe" --quiet "$work/e.kap" "$work/tiles.win"
diff -r "$work/tiles.linux" "$work/tiles.win"
"$wine_run" "$windows/bin/charttiles.exe" --quiet "$work/e.kap" "$work/tiles.mbtiles"
python3 - "$work/tiles.mbtiles" "$work/tiles.linux" <<'PY'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for z, x, row, data in db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles"):
    with open(os.path.join(sys.argv[2], str(z), str(x), "%d.png" % ((1 << z) - 1 - row)), "rb") as f:
        assert f.read() == data, (z, x, row)
PY
# WebP, JPEG and 512-pixel tiles: the same bytes from Windows' libwebp and libjpeg-turbo
for encoding in "--format webp --tile-size 512" "--format jpeg --quality 70"; do
    rm -rf "$work/encoded.linux" "$work/encoded.win"
    # shellcheck disable=SC2086  # the options, word by word
    "$linux/bin/charttiles" --quiet $encoding "$work/e.kap" "$work/encoded.linux"
    # shellcheck disable=SC2086
    "$wine_run" "$windows/bin/charttiles.exe" --quiet $encoding "$work/e.kap" "$work/encoded.win"
    diff -r "$work/encoded.linux" "$work/encoded.win"
done

(cd "$windows" && cpack -G ZIP -B "$work/zip" >/dev/null)
listing=$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' \
    "$work"/zip/*.zip)
[[ $listing == "LICENSE README.md calibrate.html chartdump.exe chartdump.txt chartfix.exe chartfix.txt chartinfo.exe chartinfo.txt chartpack.exe chartpack.txt charttiles.exe charttiles.txt" ]] ||
    { echo "the zip holds: $listing" >&2; exit 1; }
echo "windows parity: identical bytes through files and pipes; zip: $listing"
