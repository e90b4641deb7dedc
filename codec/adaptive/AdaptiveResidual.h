#pragma once
// The encoder's residual quantiser: the forward transform of a block's residual, its levels,
// and the end of the levels that D + lambda R prefers.

#include "codec/adaptive/AdaptiveModels.h"

#include <cstdint>

namespace adaptive {

// Transforms a residual, quantises its AC coefficients in scan order into levels[k - 1] and
// returns the change of the squared error; count is the last position with a level and
// kept[k - 1] the error change of keeping level k.
double Quantise(int lw, int lh, const double* residual, double step, double rounding, int maxLevel,
                int16_t* levels, double* kept, int& count);

// The best end of a quantised residual: the last level kept where D + lambda R is least, D
// counting the levels dropped after it, lambda per 1/256 bit. Rates as CodeResidual codes
// them. Returns the rate of the kept levels and sets count and the error change.
uint32_t Truncate(Models& models, int residualClass, int n, const int16_t* levels,
                  const double* kept, double lambda, int& count, double& change);

}  // namespace adaptive
