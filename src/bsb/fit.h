// The fits of a chart's transform (its REF/ points) and of control points share their
// pieces, so that every fit of the project rounds alike: polynomials of order 1 to 3 in the
// published charts' order of terms (1, x, y, x², xy, y², x³, x²y, xy², y³), their derivatives,
// and least squares by Householder QR. Private to this project; not installed.
#pragma once

#include <cstring>
#include <vector>

namespace bsb_fit {

inline constexpr int kTerms[4] = {0, 3, 6, 10};  // a polynomial's terms by order

// The ten terms at (x, y).
inline void terms(double x, double y, double t[10]) {
    const double values[10] = {1.0, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
    std::memcpy(t, values, sizeof values);
}

// The polynomial of coefficients `c` and order `order` at (x, y).
inline double polynomial(const double *c, int order, double x, double y) {
    double t[10];
    terms(x, y, t);
    double sum = 0.0;
    for (int i = 0; i < kTerms[order]; ++i) {
        sum += c[i] * t[i];
    }
    return sum;
}

// The polynomial's derivatives in x and in y.
inline void gradient(const double *c, int order, double x, double y, double &dx, double &dy) {
    const double tx[10] = {0, 1, 0, 2 * x, y, 0, 3 * x * x, 2 * x * y, y * y, 0};
    const double ty[10] = {0, 0, 1, 0, x, 2 * y, 0, x * x, 2 * x * y, 3 * y * y};
    dx = dy = 0.0;
    for (int i = 0; i < kTerms[order]; ++i) {
        dx += c[i] * tx[i];
        dy += c[i] * ty[i];
    }
}

// Least squares of a design matrix (rows of `m` columns, row after row) against `b`. False
// when the columns are dependent (too few or too alike points).
bool least_squares(std::vector<double> a, std::vector<double> b, int m, double *solution);

}  // namespace bsb_fit
