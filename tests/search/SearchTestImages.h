#pragma once
// Run helpers shared by the search engine's tests; the images come from CodecTestSupport.h.

#include "CodecTestSupport.h"

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "codec/search/SearchEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace searchtest {

using codectest::ExactCopies;
using codectest::Gradient;
using codectest::Image;
using codectest::Load;
using codectest::NegativeErrors;
using codectest::Noise;
using codectest::Prefill;
using codectest::TwoLevel;
using codectest::Uniform;

// Everything a run leaves behind: the code's maps, and what the codec and the random
// generator show afterwards.
struct Outcome : CFractalCode::Snapshot {
    int returned = -1;
    int imageError = 0;
    int progress = 0;
    int nextRandom = 0;  // the calling thread's next draw after the run

    bool operator==(const Outcome&) const = default;
};

struct RunSettings {
    Method method = Method::Full;
    int contrastBits = 5, brightnessBits = 7;
    int percent = 10;
    uint32_t seed = 1;
    bool stopFirst = false;  // stop requested before the run starts
};

// Runs the plain path (reference) or the engine on arrays filled with a recognisable pattern,
// as a code left by an earlier run.
Outcome Encode(const Image& image, const RunSettings& settings, bool reference, int threads);

}  // namespace searchtest
