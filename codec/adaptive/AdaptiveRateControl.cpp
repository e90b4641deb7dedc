#include "codec/adaptive/AdaptiveRateControl.h"

namespace adaptive {

namespace {

// Where the tries aim: a little inside the target, so that the jitter of the rate from one
// lambda to the next rarely takes a try past it.
constexpr double kAim = -kRateTolerance * 0.4;
// A step of log lambda into the unknown: about a third of the rate.
constexpr double kStride = 0.5;

// The log lambda where `curve` meets `goal`, by bisection over the whole range (a curve
// corrected by the tries need not be monotonic; any crossing serves).
double Solve(const RateCurve& curve, bool rate, double goal)
{
    double lo = LowestRateTry(), hi = HighestRateTry();
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) / 2;
        // The rate falls with lambda, the error grows.
        if ((curve(mid) > goal) == rate)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace

double LowestRateTry()
{
    return std::log(1.0 / 64);
}

double HighestRateTry()
{
    return std::log(double(1 << 24));
}

double FirstRateTry(const RateCurve& model, bool rate, double logTarget)
{
    return Solve(model, rate, logTarget + kAim);
}

// The edge of the feasible side on log lambda, where the model, corrected by the two tries
// nearest the target, meets the aim, kept inside the bracket the tries give. Rate: feasible
// above the edge, the smallest such lambda wanted (the largest file); PSNR: feasible below it,
// the largest wanted (the smallest file).
double NextRateTry(const std::vector<RateTry>& tries, bool rate, const RateCurve& model,
                   double logTarget)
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
    // The model's miss, constant from one try, linear in x between two. The misses jitter by
    // about half a percent: the slope of two close tries is mostly that jitter, so it counts
    // less the closer they are (and is bounded).
    std::vector<RateTry> near = tries;
    std::stable_sort(near.begin(), near.end(), [](const RateTry& a, const RateTry& b) {
        return std::fabs(a.gap) < std::fabs(b.gap);
    });
    const RateTry& a = near[0];
    double slope = 0;
    if (near.size() > 1 && std::fabs(near[1].x - a.x) > 1e-6) {
        const double dx = near[1].x - a.x;
        slope = std::clamp((near[1].miss - a.miss) / dx, -0.5, 0.5) * dx * dx / (dx * dx + 0.01);
    }
    double x = Solve([&](double at) { return model(at) + a.miss + slope * (at - a.x); }, rate,
                     logTarget + kAim);
    // Past a side the tries have seen, the model is wrong there: halve a closed bracket, or
    // step a good way from that side into an open one.
    if (!(x > lo && x < hi)) {
        if (lo > lowest && hi < highest)
            x = (lo + hi) / 2;
        else if (x <= lo)
            x = lo > lowest ? std::min(lo + kStride, hi) : lo;
        else
            x = hi < highest ? std::max(hi - kStride, lo) : hi;
    }
    // Never try the same point twice, nor step outside the bracket's inside.
    const double margin = std::min((hi - lo) * 0.02, 0.003);
    return std::clamp(x, lo + margin, hi - margin);
}

}  // namespace adaptive
