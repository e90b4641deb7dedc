#include "codec/adaptive/AdaptiveRateControl.h"

#include "codec/adaptive/AdaptiveEncoder.h"

#include <algorithm>
#include <cmath>

namespace adaptive {

namespace {

constexpr double kTolerance = 0.004;  // a feasible try within 0.4 % of the target ends

double LowestX()
{
    return std::log(1.0 / 64);
}
double HighestX()
{
    return std::log(double(1 << 24));
}

}  // namespace

RateControl::RateControl(const Encoder& encoder, const EncodeRequest& request)
    : m_encoder(encoder), m_rate(request.target == EncodeRequest::Target::BitsPerPixel)
{
    const double pixels = encoder.Pixels();
    m_target = m_rate ? std::floor(request.bitsPerPixel * pixels / 8.0)
                      : pixels * 65025.0 / std::pow(10.0, request.psnr / 10.0);
}

// Codes at lambda = e^x and keeps the code if it is the best feasible one so far, or the
// nearest to the target from the wrong side.
void RateControl::Measure(double x)
{
    auto code = m_encoder.DecideFor(std::exp(x));
    double value;
    int64_t error = -1;
    if (m_rate) {
        value = static_cast<double>(code->FileSize());
    } else {
        error = m_encoder.Finish(*code);
        value = static_cast<double>(error);
    }
    const double gap = std::max(-20.0, std::log(std::max(value, 1e-9) / std::max(m_target, 1e-9)));
    m_tries.push_back({x, gap});
    if (gap <= 0) {
        if (gap > m_bestGap) {
            m_bestGap = gap;
            m_best = Outcome{std::move(code), error};
        }
    } else if (gap < m_fallbackGap) {
        m_fallbackGap = gap;
        m_fallback = Outcome{std::move(code), error};
    }
}

// The edge of the feasible side on log lambda, by a secant step inside the bracket the tries
// so far give. Rate: feasible above the edge, the smallest such lambda wanted (the largest
// file); PSNR: feasible below it, the largest wanted (the smallest file). NaN when the bracket
// has closed.
double RateControl::NextTry() const
{
    const double lowest = LowestX(), highest = HighestX();
    double lo = lowest, hi = highest;
    for (const Try& t : m_tries) {
        const bool feasibleSide = t.gap <= 0;
        if (feasibleSide == m_rate)
            hi = std::min(hi, t.x);
        else
            lo = std::max(lo, t.x);
    }
    if (hi - lo < 1e-3)
        return std::nan("");
    const double slope = m_rate ? -0.6 : 0.5;  // typical d log value / d log lambda
    const Try& last = m_tries.back();
    double x;
    const double aim = -kTolerance / 2;
    if (m_tries.size() == 1) {
        x = last.x + (aim - last.gap) / slope;
    } else {
        const Try& before = m_tries[m_tries.size() - 2];
        const double d = last.gap - before.gap;
        x = std::fabs(d) > 1e-9 && std::fabs(last.x - before.x) > 1e-9
                ? last.x + (aim - last.gap) * (last.x - before.x) / d
                : last.x + (aim - last.gap) / slope;
    }
    if (!(x > lo && x < hi))
        x = (lo > lowest && hi < highest) ? (lo + hi) / 2 : std::clamp(x, lo, hi);
    // Never try the same point twice, nor step outside the bracket's inside.
    const double margin = (hi - lo) * 0.02;
    return std::clamp(x, lo + margin, hi - margin);
}

RateControl::Outcome RateControl::Run(const std::function<bool()>& stopped,
                                      const std::function<void(int)>& progress)
{
    Measure(std::log(64.0));
    for (int step = 1; step < 14 && !stopped() && m_bestGap < -kTolerance; ++step) {
        const double x = NextTry();
        if (std::isnan(x))
            break;
        Measure(x);
        progress(90 + step * 9 / 14);
    }
    if (!m_best.code && !stopped())
        Measure(m_rate ? HighestX() : LowestX());  // the target may be out of reach
    if (!m_best.code)
        return std::move(m_fallback);  // it is: the nearest file
    return std::move(m_best);
}

}  // namespace adaptive
