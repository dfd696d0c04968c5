#!/usr/bin/env bash
# The files the Windows build takes from cross-built source packages, found in trees laid out
# as different versions lay them out (made here, no download), and a missing one named.
set -euo pipefail
. "$(dirname "$0")/../../scripts/source-files.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# make_tree TREE FILE...: each FILE (a path in the tree) holding its own path, so a test can
# tell which copy was taken
make_tree() {
    local tree=$1 file
    shift
    for file in "$@"; do
        mkdir -p "$tree/$(dirname "$file")"
        echo "$file" >"$tree/$file"
    done
}

# expect_taken TAKER TREE FILE=ORIGIN...: TAKER copies each FILE (under include/ or lib/) from
# the tree's ORIGIN
expect_taken() {
    local taker=$1 tree=$2 out=$work/out-$RANDOM pair
    shift 2
    if ! "$taker" "$tree" "$out/include" "$out/lib" 2>"$out.err"; then
        fail "$taker on $(basename "$tree"): $(cat "$out.err")"
        return
    fi
    for pair in "$@"; do
        if [[ $(cat "$out/${pair%%=*}" 2>/dev/null) != "${pair#*=}" ]]; then
            fail "$taker on $(basename "$tree"): ${pair%%=*} is not the tree's ${pair#*=}"
        fi
    done
}

geotiff_headers=(geotiffio.h geovalues.h geonames.h geokeys.h geo_tiffp.h geo_keyp.h geo_normalize.h cpl_serv.h
                 geo_simpletags.h libxtiff/xtiffio.h epsg_datum.inc geokeys.inc)
# 1.7.1: geotiff.h in the source folder, only geo_config.h generated
make_tree "$work/libgeotiff-1.7.1" "${geotiff_headers[@]}" geotiff.h build-mingw/geo_config.h \
    build-mingw/lib/libgeotiff.a
expect_taken take_libgeotiff "$work/libgeotiff-1.7.1" include/geotiff/geotiff.h=geotiff.h \
    include/geotiff/geo_config.h=build-mingw/geo_config.h include/geotiff/xtiffio.h=libxtiff/xtiffio.h \
    include/geotiff/geokeys.inc=geokeys.inc lib/libgeotiff.a=build-mingw/lib/libgeotiff.a
# 1.7.3: geotiff.h generated from geotiff.h.in into the build folder
make_tree "$work/libgeotiff-1.7.3" "${geotiff_headers[@]}" geotiff.h.in build-mingw/geotiff.h \
    build-mingw/geo_config.h build-mingw/lib/libgeotiff.a
expect_taken take_libgeotiff "$work/libgeotiff-1.7.3" include/geotiff/geotiff.h=build-mingw/geotiff.h \
    include/geotiff/geo_config.h=build-mingw/geo_config.h

# libjpeg-turbo 2.1 keeps its headers at the top, 3.1 in src/
make_tree "$work/libjpeg-turbo-2.1.5" jpeglib.h jmorecfg.h jerror.h build-mingw/jconfig.h build-mingw/libjpeg.a
expect_taken take_libjpeg_turbo "$work/libjpeg-turbo-2.1.5" include/jpeglib.h=jpeglib.h \
    include/jconfig.h=build-mingw/jconfig.h lib/libjpeg.a=build-mingw/libjpeg.a
make_tree "$work/libjpeg-turbo-3.1.0" src/jpeglib.h src/jmorecfg.h src/jerror.h src/jconfig.h.in \
    build-mingw/jconfig.h build-mingw/libjpeg.a
expect_taken take_libjpeg_turbo "$work/libjpeg-turbo-3.1.0" include/jpeglib.h=src/jpeglib.h \
    include/jconfig.h=build-mingw/jconfig.h

# a header a version ships and its build generates again: the build's is the one it was built with
make_tree "$work/tiff-4.5.0" libtiff/tiff.h libtiff/tiffio.h libtiff/tiffvers.h libtiff/tiffconf.h \
    build-mingw/libtiff/tiffconf.h build-mingw/libtiff/tiffvers.h build-mingw/libtiff/libtiff.a
expect_taken take_tiff "$work/tiff-4.5.0" include/tiffconf.h=build-mingw/libtiff/tiffconf.h \
    include/tiffvers.h=build-mingw/libtiff/tiffvers.h include/tiff.h=libtiff/tiff.h

# a file no folder of the tree has stops the taking, naming the package and the file
make_tree "$work/libgeotiff-9.9" "${geotiff_headers[@]}" geotiff.h build-mingw/lib/libgeotiff.a
if take_libgeotiff "$work/libgeotiff-9.9" "$work/missing/include" "$work/missing/lib" 2>"$work/missing.err"; then
    fail "a tree without geo_config.h was taken"
elif ! grep -q "^fetch-windows-sources: libgeotiff libgeotiff-9.9: no geo_config.h" "$work/missing.err"; then
    fail "the missing file's message: $(cat "$work/missing.err")"
fi
make_tree "$work/libgeotiff-9.8" geotiff.h
if take_matching libgeotiff "$work/libgeotiff-9.8" "$work/none" '*.inc' 2>"$work/none.err" ||
    ! grep -q "no \*.inc" "$work/none.err"; then
    fail "a tree without .inc files: $(cat "$work/none.err")"
fi

if [[ $failures != 0 ]]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "source files: every layout taken"
