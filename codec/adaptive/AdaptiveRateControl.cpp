#include "codec/adaptive/AdaptiveRateControl.h"

namespace adaptive {

double LowestRateTry()
{
    return std::log(1.0 / 64);
}

double HighestRateTry()
{
    return std::log(double(1 << 24));
}

// The edge of the feasible side on log lambda, by a secant step inside the bracket the tries
// so far give. Rate: feasible above the edge, the smallest such lambda wanted (the largest
// file); PSNR: feasible below it, the largest wanted (the smallest file).
double NextRateTry(const std::vector<RateTry>& tries, bool rate)
{
    const double lowest = LowestRateTry(), highest = HighestRateTry();
    double lo = lowest, hi = highest;
    for (const RateTry& t : tries) {
        const bool feasibleSide = t.gap <= 0;
        if (feasibleSide == rate)
            hi = std::min(hi, t.x);
        else
            lo = std::max(lo, t.x);
    }
    // Closer than 2 % of lambda, the rate moves less than it jitters.
    if (hi - lo < 0.02)
        return std::nan("");
    const double slope = rate ? -0.5 : 0.6;  // typical d log value / d log lambda
    const RateTry& last = tries.back();
    double x;
    const double aim = -kRateTolerance * 0.4;
    if (tries.size() == 1) {
        x = last.x + (aim - last.gap) / slope;
    } else {
        const RateTry& before = tries[tries.size() - 2];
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

}  // namespace adaptive
