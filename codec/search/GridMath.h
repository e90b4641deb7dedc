#pragma once
// The fixed grid's arithmetic, in plain types: the origins of its blocks, the scales of its
// codes, the fit of one map and its acceptance test, the Monte-Carlo trial count. The plain
// encoders of codec/fixed and the search engine here share it, so both give the same codes.

#include <cstdint>
#include <vector>

// Sums and result of fitting one map (contrast and brightness) to a range block.
struct MapFit {
    int nContrast = 0;    // contrast code cc
    int nBrightness = 0;  // brightness code bc
    double dError = 0.0;  // error E of the quantised map
};

struct GridMath {
    static int RoundToInt(double x);

    // Origins of the blocks of size B along a dimension of length L (none when L < B).
    static std::vector<uint16_t> GridOrigins(uint32_t length, uint32_t blockSize);

    static double ContrastScale(int contrastBits);
    static double BrightnessScale(int brightnessBits);

    // The fit of one map that every encoder shares: least-squares contrast and brightness,
    // quantised to codes, and the error of the quantised map. Sums over the 64 pixel pairs.
    static MapFit FitMap(int32_t sr, int32_t srr, double sd, int32_t sdd, int32_t srd,
                         double contrastScale, double brightnessScale);
    // The acceptance test: in range and below the block's (truncated) best error. On
    // acceptance the best error becomes the truncated error.
    static bool AcceptMap(const MapFit& fit, double contrastScale, double brightnessScale,
                          int32_t& bestError);

    // Number of Monte-Carlo trials: percent of the domain positions, rounded down.
    static int64_t MonteCarloTrials(uint16_t width, uint16_t height, int percent);

    // The best error every range block starts with: above any block's possible error.
    static constexpr int32_t kInitialBestError = 4194304;
};
