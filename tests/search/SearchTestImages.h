#pragma once
// Images and run helpers shared by the search engine's tests.

#include "codec/FractalCode.h"
#include "codec/FractalCodec.h"
#include "codec/search/SearchEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace searchtest {

struct Image {
    std::string name;
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

Image Uniform(uint16_t width, uint16_t height, uint8_t value);
Image Noise(uint16_t width, uint16_t height, uint32_t seed);
Image Gradient(uint16_t width, uint16_t height);
// Blocks that are uniform or take two grey levels, some of them adjacent histogram bins.
Image TwoLevel(uint16_t width, uint16_t height, uint32_t seed);
// Range blocks that are exact affine copies (contrast 7/15, error 0) of the averaged domain
// block at (0, 0).
Image ExactCopies();
// Range blocks that are exact copies, with contrast -18/31, of the averaged domain blocks at
// (0, 0) and (16, 0): their errors come out as tiny negative numbers, so with 6 contrast
// bits the later domain replaces the earlier one.
Image NegativeErrors();
Image Load(const std::string& file);

// Everything a run leaves behind.
struct Outcome {
    std::vector<int8_t> contrast;
    std::vector<uint8_t> brightness, isometry;
    std::vector<uint16_t> domainX, domainY;
    int returned = -1;
    int imageError = 0;
    int progress = 0;
    int nextRandom = 0;  // the calling thread's next draw after the run

    bool operator==(const Outcome&) const = default;
};

struct RunSettings {
    search::Method method = search::Method::Full;
    int contrastBits = 5, brightnessBits = 7;
    int percent = 10;
    uint32_t seed = 1;
    bool stopFirst = false;  // stop requested before the run starts
};

// Runs the plain path (reference) or the engine on arrays filled with a recognisable pattern,
// as a code left by an earlier run.
Outcome Encode(const Image& image, const RunSettings& settings, bool reference, int threads);
// The same code arrays as Encode starts from.
void Prefill(CFractalCode& code);

const char* MethodName(search::Method method);

}  // namespace searchtest
