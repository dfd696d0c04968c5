#!/usr/bin/env bash
# The man pages render without warnings and carry the build's version.
#   man_test.sh VERSION PAGE...
set -euo pipefail
trap 'echo "man_test.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
version=$1
shift
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$page: $warnings" >&2; exit 1; }
    text=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
    [[ $text == *"EXIT STATUS"* ]] || { echo "$page: no EXIT STATUS section" >&2; exit 1; }
    [[ $text == *"bsb $version"* ]] || { echo "$page: does not name version $version" >&2; exit 1; }
done
