// The alternate palettes of a chart made without a template, derived from its own colours
// as published charts derive theirs from their RGB/ entries (bench/palettes/derive.py fits
// the derivation on them and judges it).
#pragma once

#include <array>
#include <cstdint>

// A colour's entries in DAY/, DSK/, NGT/, NGR/, GRY/, PRC/ and PRG/, in that order (the
// order of kAlternatePalettes and of published charts); colour keys hold red in bits 0-7,
// green in 8-15 and blue in 16-23.
using AlternateColours = std::array<uint32_t, 7>;

// The published colour of each alternate palette for an RGB/ colour: a published colour
// class's own entries at that class, and near it the palette's fitted line shifted by the
// nearby classes' departures from it.
AlternateColours derived_alternates(uint32_t rgb_key);
