#pragma once
// The rate control of the adaptive encoder: the trade-off lambda whose code meets a target,
// the largest file within a rate or the smallest that reaches a PSNR. The same search serves
// grey codes and colour codes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace adaptive {

// One try: log lambda, and the log of the measured value over the target (at least -20).
struct RateTry {
    double x;
    double gap;
};

// The next log lambda to try after `tries`; NaN when the bracket has closed.
double NextRateTry(const std::vector<RateTry>& tries, bool rate);
double LowestRateTry();
double HighestRateTry();
// A feasible try within 1.5 % of the target ends: closer, the rate jitters by about as much
// from one lambda to the next, and the tries would chase that noise.
constexpr double kRateTolerance = 0.015;

template <class Code>
class RateControl {
public:
    // A rate (the value a file size in bytes) or a PSNR (the value a squared error sum, the
    // target that of the PSNR): feasible at or below the target.
    RateControl(bool rate, double target) : m_rate(rate), m_target(target) {}

    struct Trial {
        std::unique_ptr<Code> code;
        double value = 0;
        int64_t error = -1;  // the squared error sum when it was measured
    };
    struct Outcome {
        std::unique_ptr<Code> code;  // the nearest file when none meets the target
        int64_t error = -1;
        double lambda = 0;  // the code's
        int tries = 0;      // codes made on the way
    };

    // measure(lambda) codes at lambda, first at exp(start); `stopped` is asked before every try;
    // `progress` is told 90..99 as the tries go on.
    Outcome Run(const std::function<Trial(double)>& measure, const std::function<bool()>& stopped,
                const std::function<void(int)>& progress, double start = std::log(64.0))
    {
        Measure(measure, std::clamp(start, LowestRateTry(), HighestRateTry()));
        for (int step = 1; step < 14 && !stopped() && m_bestGap < -kRateTolerance; ++step) {
            const double x = NextRateTry(m_tries, m_rate);
            if (std::isnan(x))
                break;
            Measure(measure, x);
            progress(90 + step * 9 / 14);
        }
        if (!m_best.code && !stopped())
            Measure(measure, m_rate ? HighestRateTry() : LowestRateTry());  // out of reach?
        Outcome& outcome = m_best.code ? m_best : m_fallback;  // none: the nearest file
        outcome.tries = static_cast<int>(m_tries.size());
        return std::move(outcome);
    }

private:
    // Keeps the code if it is the best feasible one so far, or the nearest to the target from
    // the wrong side.
    void Measure(const std::function<Trial(double)>& measure, double x)
    {
        const double lambda = std::exp(x);
        Trial trial = measure(lambda);
        const double gap =
            std::max(-20.0, std::log(std::max(trial.value, 1e-9) / std::max(m_target, 1e-9)));
        m_tries.push_back({x, gap});
        if (gap <= 0) {
            if (gap > m_bestGap) {
                m_bestGap = gap;
                m_best = Outcome{std::move(trial.code), trial.error, lambda};
            }
        } else if (gap < m_fallbackGap) {
            m_fallbackGap = gap;
            m_fallback = Outcome{std::move(trial.code), trial.error, lambda};
        }
    }

    bool m_rate;
    double m_target;
    std::vector<RateTry> m_tries;
    double m_bestGap = -1e9, m_fallbackGap = 1e9;
    Outcome m_best, m_fallback;
};

}  // namespace adaptive
