#pragma once
// The rate control of the adaptive encoder: the trade-off lambda whose code meets a target,
// the largest file within a rate or the smallest that reaches a PSNR.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace adaptive {

class Encoder;

class RateControl {
public:
    // The request's target: bits per pixel or PSNR.
    RateControl(const Encoder& encoder, const EncodeRequest& request);

    struct Outcome {
        std::unique_ptr<CAdaptiveCode> code;  // the nearest file when none meets the target
        int64_t error = -1;                   // its squared error sum, when measured
    };
    // `stopped` is asked before every try; `progress` is told 90..99 as the tries go on.
    Outcome Run(const std::function<bool()>& stopped, const std::function<void(int)>& progress);

private:
    struct Try {
        double x;    // log lambda
        double gap;  // log of the measured value over the target, at least -20
    };
    void Measure(double x);
    double NextTry() const;

    const Encoder& m_encoder;
    bool m_rate;      // a rate (bytes) or a PSNR (a squared error sum)
    double m_target;  // bytes, or the squared error sum of the PSNR
    std::vector<Try> m_tries;
    double m_bestGap = -1e9, m_fallbackGap = 1e9;
    Outcome m_best, m_fallback;
};

}  // namespace adaptive
