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

# pictures that know where they lie (GeoTIFF keys, world files with --crs or a .prj, in
# Mercator, UTM, Lambert and latitude and longitude, one across the 180th meridian, turned
# ones): the same charts through PROJ on both, and the same refusal of one too near the pole
mkdir "$work/placed"
/usr/bin/python3 "$src/tests/geo/make_placed.py" "$work/placed"
pnmtopng "$work/placed/pattern.ppm" >"$work/placed/utm-world.png"
printf '%s\n' 10.0 0.0 0.0 -10.0 580005.0 4509995.0 >"$work/placed/utm-world.pgw"
printf '%s' 'PROJCS["WGS_1984_UTM_Zone_18N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",' \
    '6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],' \
    'PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],' \
    'PARAMETER["Central_Meridian",-75.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],' \
    'UNIT["Meter",1.0]]' >"$work/placed/utm-world.prj"
for case in web.tif world.tif point.tif matrix.tif utm.tif lambert.tif geographic.tif fiji.tif utm-world.png \
    "--crs EPSG:3857 beside.png" "--crs EPSG:3857 turned.png" "--resample bilinear --crs EPSG:3857 ramp.png" \
    "--crs EPSG:32618 utm-world.png" polar.tif; do
    read -r -a args <<<"$case"
    picture=$work/placed/${args[-1]}
    unset 'args[-1]'
    status=0
    "$linux/bin/chartpack" --name Placed "${args[@]}" "$picture" "$work/g.linux.kap" 2>"$work/g.linux.err" || status=$?
    win_status=0
    "$wine_run" "$windows/bin/chartpack.exe" --name Placed "${args[@]}" "$picture" "$work/g.win.kap" \
        2>"$work/g.win.err" || win_status=$?
    [[ $status == "$win_status" ]] || { echo "$case: status $status on Linux, $win_status on Windows" >&2; exit 1; }
    tr -d '\r' <"$work/g.win.err" | cmp - "$work/g.linux.err" ||
        { echo "$case: Windows says: $(cat "$work/g.win.err")" >&2; exit 1; }
    [[ $status == 0 ]] || continue
    cmp "$work/g.linux.kap" "$work/g.win.kap"
    same_report='s|"file": "[^"]*"|"file": ""|'
    "$linux/bin/chartinfo" --json "$work/g.linux.kap" | sed -E "$same_report" >"$work/g.linux.json"
    "$wine_run" "$windows/bin/chartinfo.exe" --json "$work/g.win.kap" | tr -d '\r' | sed -E "$same_report" |
        cmp - "$work/g.linux.json"
    rm "$work/g.linux.kap" "$work/g.win.kap"
done
# chartdump's GeoTIFFs (libgeotiff's keys), and its world files, .prj and .map beside a PNG:
# as the chart is (its own Mercator in plain arithmetic gives the transform the same bits on
# both), with its points as tie points, and drawn onto the grid; a published chart that is
# a little turned too, where the charts are beside the checkout.
cases=("e.kap e.tif" "--gcps e.kap e.tif" "--world-file --map e.kap e.png" "--warp --world-file --map e.kap e.png")
if [[ -f $src/../shared/charts/12205_12.KAP ]]; then
    cp "$src/../shared/charts/12205_12.KAP" "$work/turned.kap"
    cases+=("turned.kap turned.tif" "--world-file turned.kap turned.png")
fi
for args in "${cases[@]}"; do
    read -r -a words <<<"$args"
    out=${words[-1]}
    chart=${words[-2]}
    mkdir "$work/dump.linux" "$work/dump.win"
    "$linux/bin/chartdump" "${words[@]:0:${#words[@]}-2}" "$work/$chart" "$work/dump.linux/$out"
    "$wine_run" "$windows/bin/chartdump.exe" "${words[@]:0:${#words[@]}-2}" "$work/$chart" "$work/dump.win/$out"
    diff -r "$work/dump.linux" "$work/dump.win" || { echo "chartdump $args: not the same on Windows" >&2; exit 1; }
    rm -r "$work/dump.linux" "$work/dump.win"
done
# a GeoTIFF read from standard input
"$linux/bin/chartpack" --name Placed - "$work/g.linux.kap" <"$work/placed/utm.tif"
"$wine_run" "$windows/bin/chartpack.exe" --name Placed - - <"$work/placed/utm.tif" >"$work/g.pipe.kap"
cmp "$work/g.linux.kap" "$work/g.pipe.kap"

(cd "$windows" && cpack -G ZIP -B "$work/zip" >/dev/null)
listing=$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' \
    "$work"/zip/*.zip)
[[ $listing == "LICENSE README.md calibrate.html chartdump.exe chartdump.txt chartfix.exe chartfix.txt chartinfo.exe chartinfo.txt chartpack.exe chartpack.txt charttiles.exe charttiles.txt proj.db" ]] ||
    { echo "the zip holds: $listing" >&2; exit 1; }
# unpacked anywhere, the programs find proj.db beside them, and say where they looked without it
mkdir "$work/unzipped"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work"/zip/*.zip "$work/unzipped"
"$wine_run" "$work/unzipped/chartpack.exe" --name Placed "$work/placed/utm.tif" "$work/g.zip.kap"
cmp "$work/g.linux.kap" "$work/g.zip.kap"
rm "$work/unzipped/proj.db"
status=0
"$wine_run" "$work/unzipped/chartpack.exe" "$work/placed/utm.tif" "$work/g.none.kap" 2>"$work/g.none.err" || status=$?
if [[ $status != 1 || -e $work/g.none.kap ]] || ! grep -q "proj.db, which lies beside the program" "$work/g.none.err"; then
    echo "without proj.db: status $status, $(cat "$work/g.none.err")" >&2
    exit 1
fi
echo "windows parity: identical bytes through files and pipes, georeferenced pictures too; zip: $listing"
