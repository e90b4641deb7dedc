#pragma once
// The rate control of the adaptive encoder: the trade-off lambda whose code meets a target,
// the largest file within a rate or the smallest that reaches a PSNR. The same search serves
// grey codes and colour codes: a model of the picture (AdaptiveRateModel.h) gives the first
// lambda and the shape of the curve between tries, the tries correct its level and slope.

#include "codec/CodeFormat.h"
#include "codec/RunContext.h"
#include "codec/adaptive/AdaptiveRateModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace adaptive {

// The log of the value predicted at log lambda x: the rate falls as x grows, the error grows.
using RateCurve = std::function<double(double)>;

// One try: log lambda, the log of the measured value over the target (at least -20), and the
// log of the measured value over the model's.
struct RateTry {
    double x;
    double gap;
    double miss;
};

// The first log lambda to try: where the model meets the aim below the target.
double FirstRateTry(const RateCurve& model, bool rate, double logTarget);
// The next log lambda to try after `tries`; NaN when the bracket has closed.
double NextRateTry(const std::vector<RateTry>& tries, bool rate, const RateCurve& model,
                   double logTarget);
double LowestRateTry();
double HighestRateTry();
// A feasible try within 1.5 % of the target ends: closer, the rate jitters by about as much
// from one lambda to the next, and the tries would chase that noise.
constexpr double kRateTolerance = 0.015;

// The share of a run's progress of each phase, in per cent, after the time each takes: the
// search up to kSearchProgress, the decisions (or the rate control's tries) up to
// kDecideProgress, the finishing (the final decode and the restoration's choice) the rest.
constexpr int kSearchProgress = 45;
constexpr int kDecideProgress = 70;
// The progress of a phase from `from` to `to` after `done` of its steps: each takes a share of
// what is left, so that an open number of tries (the rate control's) always moves it on.
inline int PhaseProgress(int from, int to, int done)
{
    return to - static_cast<int>(std::lround((to - from) * std::pow(0.7, done)));
}

template <class Code>
class RateControl {
public:
    // A rate (the value a file size in bytes) or a PSNR (the value a squared error sum, the
    // target that of the PSNR): feasible at or below the target. `model` predicts the value.
    RateControl(bool rate, double target, RateCurve model)
        : m_rate(rate), m_target(target), m_model(std::move(model))
    {
    }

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

    // measure(lambda) codes at lambda; `stopped` is asked before every try; `progress` is told
    // the number of tries made, after each.
    Outcome Run(const std::function<Trial(double)>& measure, const std::function<bool()>& stopped,
                const std::function<void(int)>& progress)
    {
        const double logTarget = std::log(std::max(m_target, 1e-9));
        Measure(measure, FirstRateTry(m_model, m_rate, logTarget));
        progress(1);
        for (int step = 1; step < 14 && !stopped() && m_bestGap < -kRateTolerance; ++step) {
            const double x = NextRateTry(m_tries, m_rate, m_model, logTarget);
            if (std::isnan(x))
                break;
            Measure(measure, x);
            progress(step + 1);
        }
        if (!m_best.code && !stopped()) {
            Measure(measure, m_rate ? HighestRateTry() : LowestRateTry());  // out of reach?
            progress(static_cast<int>(m_tries.size()));
        }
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
        const double logValue = std::log(std::max(trial.value, 1e-9));
        const double gap = std::max(-20.0, logValue - std::log(std::max(m_target, 1e-9)));
        m_tries.push_back({x, gap, logValue - m_model(x)});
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
    RateCurve m_model;
    std::vector<RateTry> m_tries;
    double m_bestGap = -1e9, m_fallbackGap = 1e9;
    Outcome m_best, m_fallback;
};

// The request's target met by an encoder of grey or colour codes (DecideFor(lambda), Pixels(),
// RestoreAllowance(), codes with FileSize()): `error(code)` finishes a trial's code and gives
// its squared error sum, compared for a PSNR as a grey picture of that PSNR would have it.
template <class Code, class Coder, class Error>
typename RateControl<Code>::Outcome ControlTarget(const Coder& encoder, const RateModel& model,
                                                  const EncodeRequest& request, CRunContext& run,
                                                  Error error)
{
    const bool rate = request.target == EncodeRequest::Target::BitsPerPixel;
    const double pixels = encoder.Pixels();
    const double target = rate ? std::floor(request.bitsPerPixel * pixels / 8.0)
                               : pixels * 65025.0 / std::pow(10.0, request.psnr / 10.0);
    using Control = RateControl<Code>;
    Control control(rate, target, [&model, rate](double x) {
        return rate ? model.LogBytes(x) : model.LogError(x);
    });
    // A rate leaves room for the restoration's descriptions, chosen once the lambda is (at
    // most 1 % of the rate, about what the filter gains).
    const double allowance =
        rate ? std::min(static_cast<double>(encoder.RestoreAllowance()), 0.01 * target) : 0.0;
    auto measure = [&](double lambda) {
        typename Control::Trial trial{encoder.DecideFor(lambda)};
        if (rate) {
            trial.value = static_cast<double>(trial.code->FileSize()) + allowance;
        } else {
            const double sum = error(*trial.code);
            trial.value = sum;
            trial.error = std::llround(sum);
        }
        return trial;
    };
    return control.Run(
        measure, [&run] { return run.m_bStop != 0; },
        [&run](int tries) {
            const int progress = PhaseProgress(kSearchProgress, kDecideProgress, tries);
            run.m_nProgress = std::max<int>(run.m_nProgress, progress);
        });
}

}  // namespace adaptive
