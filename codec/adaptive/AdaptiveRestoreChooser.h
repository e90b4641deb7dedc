#pragma once
// The encoder's half of the restoration filter (AdaptiveRestore.h): the choice of its
// description by D + lambda R, and the writer.

#include "codec/adaptive/AdaptiveRestore.h"

#include <cstdint>
#include <vector>

namespace adaptive {

struct RestoreChoice {
    RestoreParams params;
    int64_t before = 0;  // squared error of the decoded plane
    int64_t after = 0;   // of the restored plane (the same when off)
    uint32_t rate = 0;   // of the description, in 1/256 bit
};

// The description of least D + lambda R for `decoded` (the deblocked picture at scale 0)
// against `original`, the same size; lambda in squared grey levels per bit, as the adaptive
// encoder's. Off is always a candidate and has the least rate, so `after` is never above
// `before`. Time: about 1 us a pixel on one core, shared by threads over region rows
// (threads 0: as many as the machine has); the result does not depend on them.
RestoreChoice ChooseRestore(const CGrayImage& original, const CGrayImage& decoded, double lambda,
                            int threads = 0);

// The description's stream in the body of a plane of width x height pixels (the range coder's
// bytes of CodeRestore() on the plane's regions, ReadRestoreStream() reads them); none when
// both stages are off.
std::vector<uint8_t> RestoreStream(const RestoreParams& params, int width, int height);

}  // namespace adaptive
