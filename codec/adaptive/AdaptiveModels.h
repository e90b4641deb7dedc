#pragma once
// Every context of the adaptive code. They start from trained probabilities
// (AdaptiveInitial.h), part of the file format.

#include "codec/adaptive/AdaptiveBins.h"
#include "codec/adaptive/AdaptiveGeometry.h"

#include <cstddef>

namespace adaptive {

constexpr int kBuckets = 8;  // positions of the coefficient scan, on a log scale

struct Models {
    explicit Models(ModelSet models = ModelSet::kFirst);
    Bin split[kShapes], direction[kShapes], fractal[kShapes];
    Bin meanZero[2][kSizeClasses], meanSign[2][kSizeClasses];
    Bin meanPrefix[2][kSizeClasses][16], meanSuffix[2][kSizeClasses][16];
    Bin contrastSign[kSizeClasses], contrastMagnitude[kSizeClasses][16];
    Bin isometrySquare[8], isometryRect[4];
    Bin offsetX[kSizeClasses][32], offsetY[kSizeClasses][32];
    Bin residual[kShapes][2];
    // Residual contexts by ResidualClass: residuals of flat blocks and of maps differ.
    Bin significant[2 * kSizeClasses][kBuckets][3], greaterOne[2 * kSizeClasses][kBuckets][3],
        last[2 * kSizeClasses][kBuckets], sign[2 * kSizeClasses];
    Bin magnitudePrefix[2 * kSizeClasses][16], magnitudeSuffix[2 * kSizeClasses][16];
    // Mixed models only: means beside neighbours that differ (MeanContext 1 and 2).
    Bin meanZeroBy[2][2][kSizeClasses], meanPrefixBy[2][2][kSizeClasses][16];
    // Mixed models only: the end after a level above 1, magnitudes by bucket beyond the first.
    Bin lastAfterLarger[2 * kSizeClasses][kBuckets];
    Bin magnitudePrefixBy[2 * kSizeClasses][kBuckets - 1][16];
    ModelSet set;

    // Every context above, in the order of the fields (the order of the initial tables); the
    // first models have the first kFirstContexts.
    static constexpr size_t kFirstContexts = 1400, kContexts = 2632;
    Bin* Contexts() { return split; }
    const Bin* Contexts() const { return split; }
};

}  // namespace adaptive
