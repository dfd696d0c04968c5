#!/usr/bin/env bash
# The man pages render without warnings.
set -euo pipefail
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$page: $warnings" >&2; exit 1; }
    MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep -q 'EXIT STATUS'
done
