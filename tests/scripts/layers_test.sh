#!/usr/bin/env bash
# scripts/check-layers on a small tree of three parts, as it is and with one fault each: an
# include that points up, bsb.h by name below the library, a folder or a part with no row, and
# a README whose quote of the table is out of date.
set -euo pipefail
check=$(dirname "$0")/../../scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

make_tree() {
    local tree=$1
    mkdir -p "$tree/src/platform" "$tree/src/bsb" "$tree/src/common"
    printf '# the fixture'"'"'s layers\nplatform:\nbsb:      platform\ncommon:   bsb platform\n' >"$tree/src/layers.txt"
    printf '#pragma once\n' >"$tree/src/platform/platform.h"
    printf '#pragma once\n#include "platform/platform.h"\n' >"$tree/src/bsb/bsb.h"
    printf '#include "bsb.h"\n#include "bsb/bsb.h"\n#include "cli.h"\n#include <vector>\n' >"$tree/src/common/cli.cpp"
    printf '#pragma once\n' >"$tree/src/common/cli.h"
    printf 'The layers:\n\n```\nplatform:\nbsb:      platform\ncommon:   bsb platform\n```\n' >"$tree/README.md"
}

# NAME|FAULT (a command run in the tree)|what the check says, or empty when it passes
cases=(
    'as it is||'
    'an include up|printf "#include \"common/cli.h\"\n" >>src/bsb/bsb.h|src/bsb/bsb.h:3: includes "common/cli.h", but bsb may include only from platform'
    'bsb.h below the library|printf "#include \"bsb.h\"\n" >src/platform/io.cpp|src/platform/io.cpp:1: includes "bsb.h"'
    'a folder with no row|mkdir src/tiles && touch src/tiles/grid.cpp|src/tiles: a part with no row'
    'a row naming no part|sed -i "s/^common: .*/common: bsb platform image/" src/layers.txt README.md|common may include from image, which has no row'
    'the quote out of date|sed -i "s/^common: .*/common: bsb/" src/layers.txt|does not have the row "common: bsb"'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name fault expected <<<"$entry"
    tree=$work/${name// /_}
    make_tree "$tree"
    (cd "$tree" && bash -c "$fault")
    if "$check" "$tree" >"$tree.out" 2>&1; then
        [[ -z $expected ]] || { echo "FAIL: $name: passed, expected: $expected" >&2; failures=$((failures + 1)); }
    elif [[ -z $expected ]] || ! grep -qF -- "$expected" "$tree.out"; then
        echo "FAIL: $name: $(cat "$tree.out")" >&2
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "layer check: ${#cases[@]} trees as expected"
exit "$failures"
