#!/usr/bin/env bash
# Installs a build into a scratch prefix, builds a C program against the library with CMake
# and with pkg-config, then makes the Debian package, unpacks it and runs both programs. A
# georeferenced picture is packed by the installed programs and Python module as by the
# build's, through the module bsb-geo.so they find in lib/bsb-chart-tools/, which a plain
# pack never loads: chartpack and bsbchart link neither PROJ nor libgeotiff.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
trap 'echo "install_test.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
example=$src/examples/example.kap
expected="240 180 11 160,60,160 row0 43.5200,-70.2500"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
module=("$work"/prefix/lib/python3.*/dist-packages/bsbchart*.so)
[[ -f ${module[0]} ]] || { echo "not installed: the Python module" >&2; exit 1; }
PYTHONPATH=$(dirname "${module[0]}") /usr/bin/python3 -c "import bsbchart; assert bsbchart.read('$example').width == 240"
for f in bin/chartpack bin/chartdump bin/chartinfo bin/chartfix bin/charttiles include/bsb.h share/man/man1/chartpack.1 \
    share/man/man1/chartdump.1 share/man/man1/chartinfo.1 share/man/man1/chartfix.1 share/man/man1/charttiles.1 \
    share/doc/bsb-chart-tools/LICENSE share/bsb-chart-tools/calibrate.html; do
    [[ -e $work/prefix/$f ]] || { echo "not installed: $f" >&2; exit 1; }
done
# the calibration page opens alone from file://: Leaflet is inside it, nothing loaded beside it
page=$work/prefix/share/bsb-chart-tools/calibrate.html
if ! grep -q "Leaflet 1\." "$page" || grep -Eq '(src|href)="leaflet\.(js|css)"' "$page"; then
    echo "the installed calibrate.html does not carry Leaflet" >&2
    exit 1
fi

# a picture with a world file beside it, as the build's chartpack packs it
cp "$src/examples/example.ppm" "$work/placed.ppm"
printf '10\n0\n0\n-10\n-8237637\n4970236\n' > "$work/placed.wld"
mkdir "$work/built" "$work/installed" "$work/python" "$work/packaged"
"$build/bin/chartpack" --crs EPSG:3395 "$work/placed.ppm" "$work/built/placed.kap"
placed_by() { # PROGRAM_OR_PYTHONPATH FOLDER
    if [[ -f $1 ]]; then
        "$1" --crs EPSG:3395 "$work/placed.ppm" "$work/$2/placed.kap"
    else
        PYTHONPATH=$1 /usr/bin/python3 -c \
            "import bsbchart; bsbchart.write('$work/$2/placed.kap', '$work/placed.ppm', crs='EPSG:3395')"
    fi
    cmp "$work/built/placed.kap" "$work/$2/placed.kap"
}
[[ -f $work/prefix/lib/bsb-chart-tools/bsb-geo.so ]] || { echo "not installed: lib/bsb-chart-tools/bsb-geo.so" >&2; exit 1; }
for linked in "$work/prefix/bin/chartpack" "${module[0]}"; do
    if readelf -d "$linked" | grep -E 'NEEDED.*(libproj|libgeotiff)'; then
        echo "$linked links PROJ or libgeotiff, which only the module should" >&2
        exit 1
    fi
done
# chartdump writes PNG and PPM only: the readers of other formats and their libraries stay out.
if readelf -d "$work/prefix/bin/chartdump" | grep -E 'NEEDED.*(libtiff|libjpeg)'; then
    echo "chartdump links a picture reader's library it never uses" >&2
    exit 1
fi
placed_by "$work/prefix/bin/chartpack" installed
placed_by "$(dirname "${module[0]}")" python

cmake -S "$src/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
got=$("$work/consumer/consumer" "$example")
[[ $got == "$expected" ]] || { echo "CMake consumer printed: $got" >&2; exit 1; }

pc_dir=$(dirname "$(find "$work/prefix" -name bsb.pc)")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$src/tests/install/consumer/main.c" $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs bsb) \
    -o "$work/pc_consumer"
got=$("$work/pc_consumer" "$example")
[[ $got == "$expected" ]] || { echo "pkg-config consumer printed: $got" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
debs=("$work"/package/*.deb)
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
[[ $package == bsb-chart-tools ]] || { echo "package is named $package" >&2; exit 1; }
dpkg -x "$deb" "$work/root"
"$work/root/usr/bin/chartpack" "$src/examples/template.kap" "$src/examples/example.ppm" "$work/example.kap"
cmp "$work/example.kap" "$example"
"$work/root/usr/bin/chartdump" "$work/example.kap" "$work/example.ppm"
[[ $("$work/root/usr/bin/chartdump" --version) == "chartdump 1.0.0" ]]
[[ -f $work/root/usr/share/man/man1/chartpack.1 && -f $work/root/usr/share/man/man1/chartfix.1 ]]
cmp "$work/root/usr/share/bsb-chart-tools/calibrate.html" "$page"
grep -q "the BSB chart tools authors" "$work/root/usr/share/doc/bsb-chart-tools/LICENSE"
"$work/root/usr/bin/chartinfo" "$work/example.kap" >/dev/null
placed_by "$work/root/usr/bin/chartpack" packaged
placed_by "$work/root/usr/lib/python3/dist-packages" packaged
PYTHONPATH=$work/root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    "import bsbchart; assert bsbchart.read('$work/example.kap').height == 180"
"$work/root/usr/bin/chartfix" "$work/example.kap" "$work/fixed.kap" 2>/dev/null
cmp "$work/fixed.kap" "$example"
"$work/root/usr/bin/charttiles" --quiet "$work/example.kap" "$work/example.mbtiles"
[[ -s $work/example.mbtiles && -f $work/root/usr/share/man/man1/charttiles.1 ]]
echo "install, consumers and package: ok"
