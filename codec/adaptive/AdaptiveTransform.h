#pragma once
// The residual transform of the adaptive code: the orthonormal DCT-II in integers, the
// coefficients' scan order and the decoder's exact inverse.

#include "codec/adaptive/AdaptiveGeometry.h"

#include <cstdint>
#include <vector>

namespace adaptive {

// Orthonormal DCT-II basis of 2^log points in units of 2^-14, entry [u * n + i].
const int32_t* Basis(int log);

// Coefficient order of a w x h block, entries v * w + u: by normalised frequency u / w + v / h,
// then by u.
const std::vector<uint16_t>& Scan(int lw, int lh);

// The residual of levels (scan positions 1..count, step in eighths of a grey level) in
// sixteenths of a grey level, exactly in integers.
void InverseResidual(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out);

}  // namespace adaptive
