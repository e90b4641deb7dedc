#pragma once
// The quantisers of the adaptive code, in integers only (so every machine agrees): the step of
// a block's mean and the coded difference of a mean from its prediction.

#include "codec/adaptive/AdaptiveGeometry.h"

#include <cstdint>

namespace adaptive {

constexpr int kMaxMean = 255 * 8;  // means are kept in eighths of a grey level

// 2^(i / 24) in units of 2^-bits, rounded.
inline int64_t Power24(int i, int bits)
{
    static const int32_t kRoot24[24] = {65536,  67456,  69433,  71468,  73562,  75717,
                                        77936,  80220,  82570,  84990,  87480,  90043,
                                        92682,  95398,  98193,  101070, 104032, 107080,
                                        110218, 113448, 116772, 120194, 123715, 127341};
    const int d = i >= 0 ? i / 24 : -((-i + 23) / 24), j = i - 24 * d;
    const int shift = d + bits - 16;  // value = kRoot24[j] 2^shift
    if (shift >= 0)
        return static_cast<int64_t>(kRoot24[j]) << shift;
    if (shift < -40)
        return 0;
    return (static_cast<int64_t>(kRoot24[j]) + (int64_t(1) << (-shift - 1))) >> -shift;
}

// Step of the mean quantiser of a block of 2^(lw + lh) pixels, in eighths of a grey level:
// 2^(q / 24) for a 4 x 4 block, finer by the square root of the area for larger ones, as a
// transform's DC step would be.
inline int MeanStep(int q, int lw, int lh)
{
    const int64_t step = Power24(q - 12 * (lw + lh - 2 * kMinLog), 0);
    return step < 1 ? 1 : static_cast<int>(step);
}

// The coded difference for a wanted mean: nearest on the step's grid around the prediction,
// kept inside 0..kMaxMean.
inline int QuantiseMean(int want, int prediction, int step)
{
    int diff = want >= prediction ? (want - prediction + step / 2) / step
                                  : -((prediction - want + step / 2) / step);
    while (prediction + diff * step > kMaxMean)
        --diff;
    while (prediction + diff * step < 0)
        ++diff;
    return diff;
}

}  // namespace adaptive
