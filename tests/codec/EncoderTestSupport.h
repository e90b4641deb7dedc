#pragma once
// Shared pieces of the encoder tests: a code's maps as values, one encoder call through the
// public entry points on a chosen path, and the literal search over a list of domain
// positions that the tests hold the encoders against. Images come from CodecTestSupport.height.

#include "CodecTestSupport.h"

#include "codec/CodeFormat.h"
#include "codec/fixed/FixedFormat.h"
#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "image/GrayImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace enctest {

enum class Path { Reference, Engine };

inline const char* Name(Method m)
{
    return m == Method::Full ? "Full" : m == Method::Fast ? "Fast" : "MonteCarlo";
}
inline const char* Name(Path p)
{
    return p == Path::Reference ? "Reference" : "Engine";
}

using codectest::Image;
using codectest::Synthetic;
using codectest::Uniform;

inline Image LoadImage(const std::string& name)
{
    return codectest::Load(name);
}

// One entry of the code: the map of one range block.
struct Map {
    int x = 0, y = 0, k = 0, contrast = 0, brightness = 0;
    bool operator==(const Map&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Map& m)
{
    return os << "(" << m.x << "," << m.y << ") k" << m.k << " c" << m.contrast << " b"
              << m.brightness;
}

// The maps of a code of W x H as values.
struct Code : CFractalCode::Snapshot {
    Code(uint16_t w, uint16_t h, Map fill = {})
    {
        width = w;
        height = h;
        const size_t n = static_cast<size_t>(CFractalCode::RangeBlockCount(w, h));
        contrast.assign(n, static_cast<int8_t>(fill.contrast));
        brightness.assign(n, static_cast<uint8_t>(fill.brightness));
        isometry.assign(n, static_cast<uint8_t>(fill.k));
        domainX.assign(n, static_cast<uint16_t>(fill.x));
        domainY.assign(n, static_cast<uint16_t>(fill.y));
    }
    size_t Size() const { return contrast.size(); }
    Map At(size_t i) const
    {
        return {domainX[i], domainY[i], isometry[i], contrast[i], brightness[i]};
    }
    void Set(size_t i, const Map& m)
    {
        domainX[i] = static_cast<uint16_t>(m.x);
        domainY[i] = static_cast<uint16_t>(m.y);
        isometry[i] = static_cast<uint8_t>(m.k);
        contrast[i] = static_cast<int8_t>(m.contrast);
        brightness[i] = static_cast<uint8_t>(m.brightness);
    }
    // The code the codec holds for these maps.
    void Into(CFractalCode& code, int contrastBits, int brightnessBits) const
    {
        code.Allocate(width, height);
        code.Restore(*this);
        code.SetBits(contrastBits, brightnessBits);
    }
};

// Runs one encoder through its public entry point on the chosen path, starting from the
// maps in `code` (blocks that accept nothing keep them); Monte-Carlo draws from `seed`.
inline int Encode(CFractalCodec& codec, Method method, Path path, const Image& image, Code& code,
                  int contrastBits = 5, int brightnessBits = 7, int percent = 10, uint32_t seed = 1)
{
    CFractalCode start;
    code.Into(start, contrastBits, brightnessBits);
    codec.m_bReference = path == Path::Reference;
    const int result = EncodeMaps(codec, method, image.pixels.data(), start, percent, seed);
    static_cast<CFractalCode::Snapshot&>(code) = start.TakeSnapshot();
    return result;
}

// Top-left pixels of the range blocks, in grid order.
inline std::vector<std::pair<int, int>> RangeOrigins(const Image& image)
{
    std::vector<std::pair<int, int>> origins;
    for (uint16_t ry : CFractalCodec::GridOrigins(image.height, 8))
        for (uint16_t rx : CFractalCodec::GridOrigins(image.width, 8))
            origins.emplace_back(rx, ry);
    return origins;
}

inline std::vector<uint8_t> RangeBlock(const Image& image, int rx, int ry)
{
    std::vector<uint8_t> block(64);
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            block[a * 8 + b] = static_cast<uint8_t>(image.At(rx + b, ry + a));
    return block;
}

inline std::vector<uint8_t> AveragedDomain(const Image& image, int x, int y)
{
    std::vector<uint8_t> block(64);
    CFractalCodec::Downsample(image.pixels.data(), block.data(), image.width, 16,
                              static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    return block;
}

// Every domain position of the image, rows outermost.
inline std::vector<std::pair<int, int>> AllPositions(const Image& image)
{
    std::vector<std::pair<int, int>> positions;
    for (int y = 0; y + 16 <= image.height; ++y)
        for (int x = 0; x + 16 <= image.width; ++x)
            positions.emplace_back(x, y);
    return positions;
}

// The literal search, block by block: for range block i, the candidates are the given
// positions in the given order, each in the isometries 0..7, limited to the positions whose
// averaged block has the range block's class when byClass is set. Each candidate goes
// through the shared fit and acceptance test. Blocks that accept nothing keep `start`.
inline Code SearchOver(const Image& image, const std::vector<std::pair<int, int>>& positions,
                       bool byClass, int contrastBits, int brightnessBits, Map start = {})
{
    const double cs = CFractalCodec::ContrastScale(contrastBits);
    const double bs = CFractalCodec::BrightnessScale(brightnessBits);
    Code code(image.width, image.height, start);
    const auto origins = RangeOrigins(image);

    // Averaged domain blocks, their classes and their eight turned copies, once per position.
    struct Domain {
        int cls;
        double sd;
        int32_t sdd;
        uint8_t turned[8][64];
    };
    std::vector<Domain> domains(positions.size());
    for (size_t p = 0; p < positions.size(); ++p) {
        const auto averaged = AveragedDomain(image, positions[p].first, positions[p].second);
        Domain& d = domains[p];
        d.cls = CFractalCodec::ClassifyBlock(averaged.data());
        d.sd = 0;
        d.sdd = 0;
        for (uint8_t v : averaged) {
            d.sd += v;
            d.sdd += v * v;
        }
        for (int k = 0; k < 8; ++k)
            CFractalCodec::TransformBlock(averaged.data(), d.turned[k], 8, k);
    }

    for (size_t i = 0; i < origins.size(); ++i) {
        const auto r = RangeBlock(image, origins[i].first, origins[i].second);
        const int cls = CFractalCodec::ClassifyBlock(r.data());
        int32_t sr = 0, srr = 0;
        for (uint8_t v : r) {
            sr += v;
            srr += v * v;
        }
        int32_t best = CFractalCodec::kInitialBestError;
        for (size_t p = 0; p < positions.size(); ++p) {
            const Domain& d = domains[p];
            if (byClass && d.cls != cls)
                continue;
            for (int k = 0; k < 8; ++k) {
                int32_t srd = 0;
                for (int q = 0; q < 64; ++q)
                    srd += r[q] * d.turned[k][q];
                const MapFit fit = CFractalCodec::FitMap(sr, srr, d.sd, d.sdd, srd, cs, bs);
                if (CFractalCodec::AcceptMap(fit, cs, bs, best))
                    code.Set(i, {positions[p].first, positions[p].second, k, fit.nContrast,
                                 fit.nBrightness});
            }
        }
    }
    return code;
}

// Compares two codes entry by entry, naming the first few blocks that differ.
inline ::testing::AssertionResult SameCode(const Code& actual, const Code& expected)
{
    if (actual.Size() != expected.Size())
        return ::testing::AssertionFailure()
               << "sizes " << actual.Size() << " and " << expected.Size();
    int shown = 0;
    auto failure = ::testing::AssertionFailure();
    for (size_t i = 0; i < actual.Size(); ++i)
        if (!(actual.At(i) == expected.At(i)) && shown++ < 5)
            failure << "block " << i << ": " << actual.At(i) << ", expected " << expected.At(i)
                    << "\n";
    if (shown == 0)
        return ::testing::AssertionSuccess();
    return failure << shown << " blocks differ";
}

// The image error of a code as its definition gives it: the truncated mean squared
// difference between the image and a 20-pass decode at scale 1.
inline int32_t ImageErrorOf(const Image& image, const Code& code, int contrastBits,
                            int brightnessBits)
{
    CFixedCode fixed;
    code.Into(fixed.m_code, contrastBits, brightnessBits);
    CGrayImage decoded;
    if (!DecodeCode(fixed, 1.0, 20, decoded))
        return -1;
    int64_t sum = 0;
    for (size_t p = 0; p < image.pixels.size(); ++p) {
        const int d = image.pixels[p] - decoded.m_pPixels[p];
        sum += d * d;
    }
    return image.pixels.empty()
               ? 0
               : static_cast<int32_t>(sum / static_cast<int64_t>(image.pixels.size()));
}

}  // namespace enctest
