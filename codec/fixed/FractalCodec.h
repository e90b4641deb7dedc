#pragma once
// The codec object: the state an encoding or decoding run shares with the window that
// started it, the block operations, the fit of one map, the decoder and the encoders.

#include "codec/Method.h"
#include "codec/RunContext.h"
#include "codec/search/GridMath.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace search {
struct RunStats;
}

// The codec is a run context itself: m_bStop, m_nProgress and m_nImageError, shared with the
// window's thread, and how its encoders run. Its encoders report to that context, or to the
// one it was made for. The grid's arithmetic (GridMath: FitMap, AcceptMap, the scales, ...)
// is its own too, as CFractalCodec::FitMap and so on.
class CFractalCodec : public CRunContext, public GridMath {
public:
    CFractalCodec();
    // A codec whose encoders honour the stop request of `run`, and set its progress and image
    // error, instead of its own; `run` must outlive it.
    explicit CFractalCodec(CRunContext& run);
    ~CFractalCodec() override;
    CFractalCodec(const CFractalCodec&) = delete;
    CFractalCodec& operator=(const CFractalCodec&) = delete;

    double m_dScale = 1.0;
    // The last run's 20-pass decode (MeasureImageError), width x height bytes.
    std::vector<uint8_t> m_measured;

    // The context the encoders report to and take their threads, priority and path from.
    CRunContext& Context() const { return *m_pRun; }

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

    // Encoders: 1 when the search completed, 0 when stopped. The Monte-Carlo search draws its
    // positions from `seed` (the format picks the calendar time when none is asked for).
    int EncodeFull(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                   uint8_t* brightness, uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                   int contrastBits, int brightnessBits);
    int EncodeFast(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                   uint8_t* brightness, uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                   int contrastBits, int brightnessBits);
    int EncodeMonteCarlo(const uint8_t* pixels, uint16_t width, uint16_t height, int8_t* contrast,
                         uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
                         uint16_t* domainY, int contrastBits, int brightnessBits, int percent,
                         uint32_t seed);

    // The search engine's run of a method, with the plain encoder's effects on this codec:
    // m_dScale = 1, the context's stop request and progress, the image error measured on
    // completion (return 1; 0 when stopped). `stats` tells what the search did, for the
    // benchmark and the tests.
    int EncodeSearch(Method method, const uint8_t* pixels, uint16_t width, uint16_t height,
                     int8_t* contrast, uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
                     uint16_t* domainY, int contrastBits, int brightnessBits, int percent,
                     uint32_t seed, search::RunStats* stats = nullptr);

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
                              int brightnessBits, int percent, uint32_t seed);

    // Block operations.
    static int TransformBlock(const uint8_t* source, uint8_t* destination, uint16_t n, int k);
    static int Downsample(const uint8_t* raster, uint8_t* destination, uint16_t rowLength,
                          uint16_t size, uint16_t x, uint16_t y);
    static int ClassifyBlock(const uint8_t* block);

    // Image error of a completed run: mean squared difference, truncated, between the
    // source and a 20-pass decode of the code at scale 1. Sets the context's m_nImageError,
    // and keeps that decode in m_measured (the picture the code's default decode gives).
    void MeasureImageError(const uint8_t* pixels, uint16_t width, uint16_t height,
                           const int8_t* contrast, const uint8_t* brightness,
                           const uint8_t* isometry, const uint16_t* domainX,
                           const uint16_t* domainY, double contrastScale, double brightnessScale);

private:
    CRunContext* m_pRun = this;
};
