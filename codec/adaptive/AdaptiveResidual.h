#pragma once
// The encoder's residual quantiser: the forward transform of a block's residual, its levels,
// and the end of the levels that D + lambda R prefers.

#include "codec/adaptive/AdaptiveModels.h"

#include <cstdint>

namespace adaptive {

// The transform of a w x h residual (entries i * w + j) into its coefficients in scan order,
// scanned[0] the DC. The basis is the decoder's, applied by its even-odd symmetries; every sum
// and difference of residual samples is exact, so the AC coefficients of a residual do not
// change with a constant added to it.
void Transform(int lw, int lh, const double* residual, double* scanned);

// Quantises the AC coefficients scanned[1..n-1] into levels[k - 1], level = floor(|x| / step
// + rounding), and returns the change of the squared error; count is the last position with a
// level and kept[k - 1] the error change of keeping level k.
double Quantise(int n, const double* scanned, double step, double rounding, int maxLevel,
                int16_t* levels, double* kept, int& count);

// The best end of a quantised residual: the last level kept where D + lambda R is least, D
// counting the levels dropped after it, lambda per 1/256 bit. Rates as CodeResidual codes
// them. Returns the rate of the kept levels and sets count and the error change.
uint32_t Truncate(Models& models, int residualClass, int n, const int16_t* levels,
                  const double* kept, double lambda, int& count, double& change);

// Rate-distortion optimised levels: each coefficient's level is its nearest one (at most
// maxLevel), one less, or 0, and the end any level, chosen together for the least D + lambda R
// by a trellis over the context of the previous level, with the rates CodeResidual codes them
// at. Returns the rate, sets count (0: no level pays) and the error change.
uint32_t Trellis(Models& models, int residualClass, int n, const double* scanned, double step,
                 int maxLevel, double lambda, int16_t* levels, int& count, double& change);

}  // namespace adaptive
