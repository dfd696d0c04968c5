// The palettes a chart header can carry besides "RGB/", for other light: day, dusk, night,
// night red, grey, and reduced colour and grey. Each line reads TAG/n,r,g,b, for the same
// entry numbers n as "RGB/".
#pragma once

inline constexpr const char *kAlternatePalettes[] = {"DAY", "DSK", "NGT", "NGR", "GRY", "PRC", "PRG"};
