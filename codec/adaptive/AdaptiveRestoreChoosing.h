#pragma once
// What the restoration's two choosers share (AdaptiveRestoreChooser.cpp chooses the first
// stage's strengths, AdaptiveWienerChooser.cpp the second stage on top of them): a candidate
// description and its cost, its rate, the work split over region rows.

#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveScale.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace adaptive::restore {

inline bool AnyOn(const std::vector<uint8_t>& flags)
{
    return std::any_of(flags.begin(), flags.end(), [](uint8_t v) { return v != 0; });
}

// The description's rate in 1/256 bit.
uint32_t RateOf(const RestoreParams& params);

struct Candidate {
    RestoreParams params;
    int64_t error = 0;
    uint32_t rate = 0;
    double cost = 0;
};

template <class F>
void ForRegionRows(int rows, int threads, F&& work)
{
    const size_t perThread =
        threads > 0 ? (static_cast<size_t>(rows) + threads - 1) / threads : size_t(1);
    SplitWork(static_cast<size_t>(rows), perThread, std::forward<F>(work));
}

// The second stage on top of `best`'s first, kept only if it pays (AdaptiveWienerChooser.cpp).
void ChooseWiener(const CGrayImage& original, const CGrayImage& decoded, double lambda, int threads,
                  Candidate& best);

}  // namespace adaptive::restore
