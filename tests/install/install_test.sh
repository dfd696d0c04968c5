#!/usr/bin/env bash
# Installs a build into a scratch prefix, builds a C program against the library with CMake
# and with pkg-config, then makes the Debian package, unpacks it and runs both programs.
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
    share/doc/bsb-chart-tools/LICENSE; do
    [[ -e $work/prefix/$f ]] || { echo "not installed: $f" >&2; exit 1; }
done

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
grep -q "the BSB chart tools authors" "$work/root/usr/share/doc/bsb-chart-tools/LICENSE"
"$work/root/usr/bin/chartinfo" "$work/example.kap" >/dev/null
PYTHONPATH=$work/root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    "import bsbchart; assert bsbchart.read('$work/example.kap').height == 180"
"$work/root/usr/bin/chartfix" "$work/example.kap" "$work/fixed.kap" 2>/dev/null
cmp "$work/fixed.kap" "$example"
"$work/root/usr/bin/charttiles" --quiet "$work/example.kap" "$work/example.mbtiles"
[[ -s $work/example.mbtiles && -f $work/root/usr/share/man/man1/charttiles.1 ]]
echo "install, consumers and package: ok"
