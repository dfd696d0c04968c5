// Colours as the eye tells them apart: CIELAB of sRGB under the D65 white, the space in
// which the length of a difference is the CIE76 delta E. The arithmetic uses no function of
// the system's maths library, so that every host gives the same bits.
#pragma once

#include <cstdint>

struct Lab {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

// A colour key (red in bits 0-7, green 8-15, blue 16-23) in CIELAB.
Lab lab_of_key(uint32_t key);

// The 8-bit sRGB colour key nearest a CIELAB colour (delta E), within the sRGB gamut.
uint32_t key_of_lab(const Lab &lab);

inline double delta_e2(const Lab &x, const Lab &y) {
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return dl * dl + da * da + db * db;
}
