// The adaptive encoder's settings: the efforts, the tunings and the request's ranges.

#include "codec/EncodeOptions.h"
#include "codec/adaptive/AdaptiveEncoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

using namespace adaptive;

// Quality 0..100 to the trade-off, 2^12 down to 2^-2 on a log scale: on a photograph about
// 0.03 bpp at 0, half a bit per pixel near 50, and near 50 dB at 100.
double adaptive::QualityLambda(double quality)
{
    return std::pow(2.0, 12.0 - 0.14 * std::clamp(quality, 0.0, 100.0));
}

Settings adaptive::EffortSettings(int effort)
{
    // Measured on photographs: the lattice radius costs little picture quality down to 1, while
    // the search's time grows with its square; the residual trials, most of all on large blocks,
    // cost the decisions the most time (rectangles and residuals are worth most of a dB).
    // Effort 1 keeps the residuals of small blocks and drops the rectangles, which take three
    // quarters of the search and of the decisions: 0.75 dB below the default, 6 to 11 times as
    // fast.
    struct Row {
        int radius, largeRadius, residuals, residualArea;
        bool rectangles;
    };
    static constexpr Row kRows[10] = {
        {6, 2, 2, 10, true},   // 0: the default, effort 5
        {1, 1, 2, 6, false},   // 1: squares only, both residuals on small blocks
        {1, 1, 2, 7, true},    // 2
        {2, 1, 2, 10, true},   // 3
        {4, 1, 2, 10, true},   // 4
        {6, 2, 2, 10, true},   // 5
        {6, 3, 2, 10, true},   // 6
        {7, 3, 2, 10, true},   // 7
        {8, 4, 2, 10, true},   // 8
        {10, 6, 2, 10, true},  // 9
    };
    const Row& row = kRows[std::clamp(effort, 0, 9)];
    Settings s;
    s.radius = row.radius;
    s.largeRadius = row.largeRadius;
    s.residuals = row.residuals;
    s.residualArea = row.residualArea;
    s.rectangles = row.rectangles;
    // A map's residual on every contrast level, not only the best: +0.01-0.03 dB on photographs
    // for 2 to 3 times the decisions' time (effort 9: 3.8 times the default's), so only at the
    // two slowest efforts, where time is what the user gave.
    s.everyLevel = effort >= 8;
    // The trellis gains 0.02 dB at the quickest effort for 7 % more work: there the levels
    // stay the deadzone's (whose rounding 0.42 measured best there too).
    s.trellis = effort != 1;
    // The restoration's choice costs about as much as the whole of these quick encodes.
    s.restore = effort == 0 || effort > 2;
    return s;
}

Settings adaptive::TunedSettings(Settings settings, EncodeRequest::Tune tune)
{
    if (tune != EncodeRequest::Tune::Perceptual)
        return settings;
    // Measured with SSIMULACRA 2 and the Butteraugli 3-norm on halves of photographs (the
    // README's Benchmarks): a light masking by the activity of the 8 x 8 window around each
    // 4 x 4 cell (+0.4 to +1.4 SSIMULACRA 2 on grey at 0.25 to 1 bpp, Butteraugli lower at
    // every rate; stronger masking loses), then of the 16 x 16 window (a further +0.5 at 0.25
    // and 0.5 bpp, Butteraugli level), and chroma at half luma's lambda at every rate rather
    // than finer at low rates and coarser at high ones (+1.4 to +2.3 on colour).
    settings.mask = 0.2;
    settings.maskReach = 6;
    settings.chromaLambda = 0.5;
    settings.chromaSlope = 0;
    // Then the texture term in every leaf's distortion (AdaptiveEncoder.h), measured on 31
    // crops and downscales of 12 photographs (bench/percept-set.py, bench/percept-eval.py),
    // chosen on the tuning half and checked on the other: -0.02 to +0.22 SSIMULACRA 2 on the one
    // and +0.07 to +0.22 on the other at 0.25 to 2 bpp, the Butteraugli norm level or lower; a
    // fixed weight or heavier ones lost at 0.25 bpp (Butteraugli above all).
    settings.texture = 0.3;
    settings.textureSlope = 1.0 / 3;
    return settings;
}

Settings adaptive::RequestSettings(const EncodeRequest& request)
{
    return TunedSettings(EffortSettings(request.effort), request.tune);
}

void adaptive::CheckRequest(const EncodeRequest& request)
{
    EncodeRequest adaptive = request;  // the ranges of the adaptive code, whoever calls
    adaptive.format = EncodeRequest::Format::Adaptive;
    if (const std::string refusal = RequestRefusal(adaptive); !refusal.empty())
        throw std::invalid_argument(refusal);
}
