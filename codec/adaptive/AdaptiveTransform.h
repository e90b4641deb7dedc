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

// The means of the residual's 4 x 4 cells, for a decode at a quarter of the size: cell (I, J)
// is the sum over its 16 pixels of the unrounded inverse, rounded once to sixteenths,
// (sum c(v, u) S(u, J) S(v, I) + 2^30) >> 31 with S(u, J) the sum of the basis entries
// b(u, 4J .. 4J + 3); out holds (w / 4) x (h / 4) values, row by row. In 64-bit integers (the
// levels' bound keeps every sum below 2^61).
void InverseResidualMeans(int lw, int lh, const int16_t* levels, int count, int step8,
                          int32_t* out);

}  // namespace adaptive
