#pragma once
// The finishing of a decided file, one step for grey and colour: a file's planes (grey is the
// one-plane case, colour Y, Cb and Cr) settled at one number of passes, each plane's deblocking
// filter, then its restoration filter, dropped stage by stage while the file is above a rate.
// The finishing hands back the pictures the decoder will show; how their error is measured is
// each encoder's own (grey: the squared error sum, colour: the 6:1:1 PSNR).

#include "codec/adaptive/AdaptiveEncoder.h"

#include <cmath>
#include <cstddef>
#include <functional>

namespace adaptive {

// The planes of one file, each with its encoder, its code and its trade-off.
struct PlaneSet {
    int count = 0;  // 1 (grey) or 3 (Y, Cb, Cr)
    const Encoder* encoders[3] = {};
    CAdaptiveCode* codes[3] = {};
    double lambdas[3] = {};  // each plane's, for its restoration filter
    bool restores = false;   // whether the file has restoration filters
    int restored = 1;        // the first planes whose filter is chosen (the others keep none)
    std::function<size_t()> fileSize;  // the file's bytes, every plane's
};

// Every plane settled, then all taken on to the passes the slowest needs, and each plane's
// deblocking filter chosen by its picture's error; the planes' pictures in shown[0..count).
// The restoration filters are left off.
void FinishPlanes(const PlaneSet& set, CGrayImage* shown);

// FinishPlanes, then (when the set restores) the restoration filter of the first `restored`
// planes for their lambdas, stages dropped while the file is above `limit` bytes: the other
// planes' filters first, one by one, then the first plane's second stage, then all of its
// filter. The pictures the decoder shows, restored, in shown[0..count); `progress`, when given,
// is told the share of the finishing done (0..1) as it goes on.
void FinishFile(const PlaneSet& set, double limit, const std::function<void(double)>& progress,
                CGrayImage* shown);

// The progress of a run through its finishing, from kDecideProgress to 97 (the write and the
// figures take the rest).
inline std::function<void(double)> FinishProgress(CRunContext& run)
{
    return [&run](double done) {
        run.m_nProgress =
            kDecideProgress + static_cast<int>(std::lround((97 - kDecideProgress) * done));
    };
}

}  // namespace adaptive
