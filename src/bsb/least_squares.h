// Least squares by Householder QR, for the fits of a chart's transform (its REF/ points) and
// of control points: one solver, so that every fit of the project rounds alike. Private to
// this project; not installed.
#pragma once

#include <vector>

namespace bsb_fit {

// Least squares of a design matrix (rows of `m` columns, row after row) against `b`. False
// when the columns are dependent (too few or too alike points).
bool least_squares(std::vector<double> a, std::vector<double> b, int m, double *solution);

}  // namespace bsb_fit
