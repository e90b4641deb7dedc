#pragma once
// What an adaptive code holds: the settings it is written with and the leaves of its
// partition, each a flat block or a map.

#include "codec/adaptive/AdaptiveQuantiser.h"

#include <algorithm>
#include <cstdint>

namespace adaptive {

// One leaf of the partition and its map. (The fields are ordered so that no padding falls
// between them: a partition holds hundreds of thousands of leaves.)
struct Leaf {
    uint16_t x = 0, y = 0;              // in the padded picture
    uint32_t residualStart = 0;         // into the code's levels
    uint16_t mean = 0;                  // eighths of a grey level
    uint16_t domainX = 0, domainY = 0;  // domain's corner in the padded picture
    uint16_t residualCount = 0;         // scan positions 1..count; 0: no residual
    uint8_t lw = kMinLog, lh = kMinLog;
    uint8_t fractal = 0;
    uint8_t isometry = 0;              // 0..7, as CFractalCodec::TransformBlock numbers them
    int8_t contrast = 0;               // s = contrast / 2^contrastBits
    uint8_t offsetX = 0, offsetY = 0;  // lattice indices 0..2 radius
    int Width() const { return 1 << lw; }
    int Height() const { return 1 << lh; }
    bool operator==(const Leaf&) const = default;
};

// The settings a code is written with.
struct Params {
    int meanQ = 72;        // quantiser index q: mean step of a 4 x 4 block 2^(q / 24) / 8
    int contrastBits = 3;  // contrast codes in 1 / 2^contrastBits
    int radius = 8;        // domain lattice: 2 radius + 1 positions along each axis
    int stepShift = 2;     // lattice step = side >> stepShift (at least 1)
    int passes = 16;       // decoding passes of the encoder's reconstruction
    bool deblock = false;
    int deblockStrength = 0;  // 0..3
    int residualShift = 0;    // residual step = 4 x 4 mean step x 4 (8 + shift) / 8
    // In eighths of a grey level, on the orthonormal transform's scale.
    int ResidualStep8() const
    {
        const int64_t step = (Power24(meanQ, 8) * (8 + residualShift) + 256) / 512;
        return step < 1 ? 1 : step > (1 << 18) ? 1 << 18 : static_cast<int>(step);
    }
    // Levels stay within 16 bits and what the decoder's integer transform can hold.
    int MaxLevel() const { return std::min(32767, (1 << 19) / ResidualStep8()); }
};

}  // namespace adaptive
