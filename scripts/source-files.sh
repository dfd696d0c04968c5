# Sourced by fetch-windows-sources (and its test): what the Windows build takes from each
# cross-built source package's tree. Versions of one package keep a file in different places:
# libgeotiff 1.7.1 ships geotiff.h in its source folder, later versions generate it in the
# build folder; libjpeg-turbo 3.1 moved its headers into src/. So each file is looked for in
# the build folder, then the source folder, then by its name anywhere below either, and a file
# found nowhere stops the script with a message naming the package and the file.

# The path of one file of PACKAGE's TREE (built in TREE/build-mingw), or a message and status 1.
# NAME is the file's path in the tree as some version has it (libtiff/tiffconf.h).
source_file() {
    local package=$1 tree=$2 name=$3 base found
    base=$(basename "$name")
    for found in "$tree/build-mingw/$name" "$tree/$name" "$tree/build-mingw/$base" "$tree/$base"; do
        [[ -f $found ]] && { echo "$found"; return 0; }
    done
    # shallowest first, then by name, so the choice does not depend on the file system's order
    found=$(find "$tree/build-mingw" "$tree" -name "$base" -type f -printf '%d %p\n' 2>/dev/null |
        sort -n -k1,1 -k2 | head -n 1 | cut -d' ' -f2-)
    if [[ -n $found ]]; then
        echo "$found"
        return 0
    fi
    echo "fetch-windows-sources: $package $(basename "$tree"): no $name in its source or build folder" >&2
    return 1
}

# Copies each NAME of PACKAGE's TREE into DEST (a folder).
take() {
    local package=$1 tree=$2 dest=$3 name path
    shift 3
    mkdir -p "$dest"
    for name in "$@"; do
        path=$(source_file "$package" "$tree" "$name") || return 1
        cp "$path" "$dest/"
    done
}

# Copies every file of TREE's source folder whose name matches PATTERN (*.inc) into DEST; none
# is an error, as a missing file is.
take_matching() {
    local package=$1 tree=$2 dest=$3 pattern=$4
    local files=()
    mapfile -t files < <(find "$tree" -maxdepth 1 -name "$pattern" -type f | sort)
    if [[ ${#files[@]} == 0 ]]; then
        echo "fetch-windows-sources: $package $(basename "$tree"): no $pattern in its source folder" >&2
        return 1
    fi
    mkdir -p "$dest"
    cp "${files[@]}" "$dest/"
}

# What each library's build gives the Windows build: its headers into INCLUDE, its archive
# into LIB.
take_libjpeg_turbo() {
    local tree=$1 include=$2 lib=$3
    take libjpeg-turbo "$tree" "$include" jpeglib.h jmorecfg.h jerror.h jconfig.h &&
        take libjpeg-turbo "$tree" "$lib" libjpeg.a
}

take_tiff() {
    local tree=$1 include=$2 lib=$3
    take tiff "$tree" "$include" libtiff/tiff.h libtiff/tiffio.h libtiff/tiffvers.h libtiff/tiffconf.h &&
        take tiff "$tree" "$lib" libtiff/libtiff.a
}

take_proj() {
    local tree=$1 include=$2 lib=$3
    take proj "$tree" "$include" src/proj.h src/proj_experimental.h src/proj_constants.h src/geodesic.h &&
        take proj "$tree" "$lib" lib/libproj.a
}

take_libgeotiff() {
    local tree=$1 include=$2 lib=$3
    take libgeotiff "$tree" "$include/geotiff" geotiffio.h geovalues.h geonames.h geokeys.h geo_tiffp.h \
        geo_keyp.h geo_normalize.h cpl_serv.h geo_simpletags.h libxtiff/xtiffio.h geotiff.h geo_config.h &&
        take_matching libgeotiff "$tree" "$include/geotiff" '*.inc' &&
        take libgeotiff "$tree" "$lib" lib/libgeotiff.a
}

take_libwebp() {
    local tree=$1 include=$2 lib=$3
    take libwebp "$tree" "$include/webp" src/webp/encode.h src/webp/types.h &&
        take libwebp "$tree" "$lib" libwebp.a
}
