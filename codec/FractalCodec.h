#pragma once
// The codec object: the state an encoding or decoding run shares with the window that
// started it, the block operations, the fit of one map, the decoder and the encoders.

#include <atomic>
#include <cstdint>
#include <vector>

// How an encoding run is carried out. None of this changes the result: the plain
// reference path and the search engine give the same code, error and progress.
struct EncodeOptions {
    bool bReference = false;  // run the plain scalar encoders instead of the engine
    int nThreads = 0;         // engine threads; 0 = all hardware threads
    int nPriority = 0;        // THREAD_PRIORITY_NORMAL or _BELOW_NORMAL for engine threads
    bool bSeeded = false;     // Monte-Carlo: use nSeed instead of the calendar time
    uint32_t nSeed = 0;
};

// Sums and result of fitting one map (contrast and brightness) to a range block.
struct MapFit {
    int nContrast = 0;    // contrast code cc
    int nBrightness = 0;  // brightness code bc
    double dError = 0.0;  // error E of the quantised map
};

class CFractalCodec {
public:
    CFractalCodec();
    virtual ~CFractalCodec();
    CFractalCodec(const CFractalCodec&) = delete;
    CFractalCodec& operator=(const CFractalCodec&) = delete;

    // Shared with the window's thread: single 32-bit values, relaxed ordering is enough.
    std::atomic<int32_t> m_bStop{0};
    std::atomic<int32_t> m_nProgress{0};
    std::atomic<int32_t> m_nImageError{0};
    double m_dScale = 1.0;

    EncodeOptions m_options;  // set by the caller before an encoding run

    // Decoder: fills the raster with 205, then runs the given number of passes at m_dScale.
    int Decode(int passes, uint8_t* raster, uint16_t width, uint16_t height, const int8_t* contrast,
               const uint8_t* brightness, const uint8_t* isometry, const uint16_t* domainX,
               const uint16_t* domainY, double contrastScale, double brightnessScale);
    // The passes alone, on the raster as it is: Decode(n) followed by DecodePasses(m) gives
    // Decode(n + m), since every pass reads the picture the previous one left.
    int DecodePasses(int passes, uint8_t* raster, uint16_t width, uint16_t height,
                     const int8_t* contrast, const uint8_t* brightness, const uint8_t* isometry,
                     const uint16_t* domainX, const uint16_t* domainY, double contrastScale,
                     double brightnessScale);

    // Encoders: 1 when the search completed, 0 when stopped.
    int EncodeFull(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                   uint8_t* brightness, uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                   int contrastBits, int brightnessBits);
    int EncodeFast(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                   uint8_t* brightness, uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                   int contrastBits, int brightnessBits);
    int EncodeMonteCarlo(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                         uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
                         uint16_t* domainY, int contrastBits, int brightnessBits, int percent);

    // The plain scalar encoders, literal to their definition: the reference path.
    int EncodeFullPlain(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                        uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
                        uint16_t* domainY, int contrastBits, int brightnessBits);
    int EncodeFastPlain(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                        uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
                        uint16_t* domainY, int contrastBits, int brightnessBits);
    int EncodeMonteCarloPlain(const uint8_t* pixels, uint16_t width, uint16_t height,
                              int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                              uint16_t* domainX, uint16_t* domainY, int contrastBits,
                              int brightnessBits, int percent);

    // Block operations.
    static int TransformBlock(const uint8_t* source, uint8_t* destination, uint16_t n, int k);
    static int Downsample(const uint8_t* raster, uint8_t* destination, uint16_t rowLength,
                          uint16_t size, uint16_t x, uint16_t y);
    static int RoundToInt(double x);
    static int ClassifyBlock(const uint8_t* block);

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

    // Image error of a completed run: mean squared difference, truncated, between the
    // source and a 20-pass decode of the code at scale 1. Sets m_nImageError.
    void MeasureImageError(const uint8_t* pixels, uint16_t width, uint16_t height,
                           const int8_t* contrast, const uint8_t* brightness,
                           const uint8_t* isometry, const uint16_t* domainX,
                           const uint16_t* domainY, double contrastScale, double brightnessScale);

    // Number of Monte-Carlo trials: percent of the domain positions, rounded down.
    static int64_t MonteCarloTrials(uint16_t width, uint16_t height, int percent);
    // The seed of a Monte-Carlo run: m_options.nSeed, or the calendar time in seconds.
    uint32_t MonteCarloSeed() const;

    // The best error every range block starts with: above any block's possible error.
    static constexpr int32_t kInitialBestError = 4194304;
};
