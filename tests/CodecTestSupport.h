#pragma once
// Images and codes for the core tests: one image type with the pictures the tests draw, the
// loader of the test data, and the codes the encoders start from.

#include "TestFiles.h"

#include "codec/fixed/FractalCode.h"
#include "image/GrayImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace codectest {

struct Image {
    std::string name;  // for test names: what it shows and its size
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // exactly width x height bytes, so that a read outside shows

    Image() = default;
    // Each pixel from f(x, y) (all 0 without f).
    Image(uint16_t w, uint16_t h, const std::function<int(int x, int y)>& f = {},
          const std::string& what = "image")
        : name(what + "_" + std::to_string(w) + "x" + std::to_string(h)),
          width(w),
          height(h),
          pixels(static_cast<size_t>(w) * h)
    {
        if (f)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(f(x, y));
    }
    int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Image Uniform(uint16_t w, uint16_t h, int value)
{
    return Image(
        w, h, [value](int, int) { return value; }, "uniform" + std::to_string(value));
}

// A reproducible noisy picture: smooth shapes plus noise, so that maps differ in error.
inline Image Synthetic(uint16_t w, uint16_t h, uint32_t seed)
{
    uint32_t s = seed * 2654435761u + 12345u;
    return Image(
        w, h,
        [&s](int x, int y) {
            s = s * 1103515245u + 12345u;
            const int noise = static_cast<int>((s >> 16) % 41) - 20;
            const int v = 128 + ((x * 7 + y * 3) % 90) - ((x * y) % 50) + noise;
            return v < 0 ? 0 : v > 255 ? 255 : v;
        },
        "synthetic");
}

inline Image Noise(uint16_t w, uint16_t h, uint32_t seed)
{
    std::mt19937 random(seed);
    return Image(
        w, h, [&random](int, int) { return static_cast<int>(random() & 0xff); }, "noise");
}

inline Image Gradient(uint16_t w, uint16_t h)
{
    return Image(
        w, h, [](int x, int y) { return (3 * x + 5 * y) % 256; }, "gradient");
}

// Blocks that are uniform or take two grey levels, some of them adjacent histogram bins.
inline Image TwoLevel(uint16_t w, uint16_t h, uint32_t seed)
{
    Image image(w, h, {}, "twolevel");
    std::mt19937 random(seed);
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4) {
            const int low = static_cast<int>(random() % 200);
            const int high = random() % 3 == 0 ? low + 4 : static_cast<int>(random() % 256);
            const uint32_t pattern = random();
            for (int y = by; y < by + 4 && y < h; ++y)
                for (int x = bx; x < bx + 4 && x < w; ++x) {
                    const int bit = (y - by) * 4 + (x - bx);
                    image.pixels[static_cast<size_t>(y) * w + x] =
                        static_cast<uint8_t>(pattern >> bit & 1 ? high : low);
                }
        }
    return image;
}

// Range blocks that are exact affine copies (contrast 7/15, error 0) of the averaged domain
// block at (0, 0).
inline Image ExactCopies()
{
    auto m = [](int u, int v) { return (u + 3 * v) % 9; };
    Image image(
        48, 16,
        [m](int x, int y) {
            const int block = (x - 16) / 8 + y / 8;
            return x < 16 ? 15 * m(x / 2, y / 2) : 7 * m((x - 16) % 8, y % 8) + 2 * block + 4;
        },
        "exact");
    return image;
}

// Range blocks that are exact copies, with contrast -18/31, of the averaged domain blocks at
// (0, 0) and (16, 0): their errors come out as tiny negative numbers (about -1.2e-10), so
// with 6 contrast bits the later domain replaces the earlier one.
inline Image NegativeErrors()
{
    static const char* kPattern =
        "3717506577477546770326772516741727477017770735537777537170775457";
    return Image(
        48, 16,
        [](int x, int y) {
            const int domain = kPattern[(y / 2) * 8 + (x / 2) % 8] - '0';
            const int range = kPattern[(y % 8) * 8 + x % 8] - '0';
            return x < 32 ? 31 * domain : 140 - 18 * range;
        },
        "negative");
}

// An image of the test data, named after its file; an empty image and a test failure when
// the file cannot be read.
inline Image Load(const std::string& file)
{
    CGrayImage gray;
    CFile in(TestData(file), CFile::modeRead);
    if (!gray.ReadImage(in)) {
        ADD_FAILURE() << "cannot read " << file;
        return Image();
    }
    Image image(gray.m_nWidth, gray.m_nHeight);
    image.name = file.substr(0, file.find('.'));
    if (!image.pixels.empty())
        std::memcpy(image.pixels.data(), gray.m_pPixels, image.pixels.size());
    return image;
}

// The image as the codec's raster.
inline void ToGray(const Image& image, CGrayImage& gray)
{
    gray.Allocate(image.width, image.height);
    if (!image.pixels.empty())
        std::memcpy(gray.m_pPixels, image.pixels.data(), image.pixels.size());
}

// A recognisable pattern in every map, as a code left by an earlier run.
inline void Prefill(CFractalCode& code)
{
    const int32_t n = CFractalCode::RangeBlockCount(code.m_nWidth, code.m_nHeight);
    for (int32_t i = 0; i < n; ++i) {
        code.m_pContrast[i] = static_cast<int8_t>(i % 7 - 3);
        code.m_pBrightness[i] = static_cast<uint8_t>(i * 13);
        code.m_pIsometry[i] = static_cast<uint8_t>(i % 8);
        code.m_pDomainX[i] = static_cast<uint16_t>(i % 5);
        code.m_pDomainY[i] = static_cast<uint16_t>(i % 3);
    }
}

}  // namespace codectest
