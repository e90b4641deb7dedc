// The decoder on codes that no encoder writes: domains at and past the edge, images smaller
// than a domain block, random entries. Each raster is exactly as large as the decoder is
// told, so that the sanitizer build sees any read or write outside it.

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Code {
    std::vector<int8_t> contrast;
    std::vector<uint8_t> brightness, isometry;
    std::vector<uint16_t> dx, dy;
    explicit Code(size_t n) : contrast(n), brightness(n), isometry(n), dx(n), dy(n) {}
};

std::vector<uint8_t> Decoded(double scale, int passes, uint16_t w, uint16_t h, const Code& c,
                             double cs = 1.0 / 15, double bs = 1.0)
{
    CFractalCodec codec;
    codec.m_dScale = scale;
    std::vector<uint8_t> raster(static_cast<size_t>(w) * h);
    EXPECT_EQ(codec.Decode(passes, raster.data(), w, h, c.contrast.data(), c.brightness.data(),
                           c.isometry.data(), c.dx.data(), c.dy.data(), cs, bs),
              1);
    return raster;
}

// Block k of a 32 x 32 code, as bytes of the raster: its top-left pixel.
size_t Corner(int k)
{
    return static_cast<size_t>(k / 4) * 8 * 32 + (k % 4) * 8;
}

TEST(DecodeHostile, DomainAtTheEdgeIsUsedOnePastEndsThePass)
{
    struct Case {
        const char* what;
        uint16_t x, y;
        bool fits;
    };
    const Case cases[] = {
        {"touching the right and bottom edges", 16, 16, true},
        {"one column past the right edge", 17, 0, false},
        {"one row past the bottom edge", 0, 17, false},
        {"last pixel", 31, 31, false},
        {"origin on the width", 32, 0, false},
        {"largest coordinate", 65535, 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Code code(16);
        for (size_t k = 0; k < 16; ++k)
            code.brightness[k] = static_cast<uint8_t>(10 + k);
        code.dx[5] = c.x;
        code.dy[5] = c.y;
        const auto raster = Decoded(1.0, 1, 32, 32, code);
        for (int k = 0; k < 16; ++k) {
            const bool written = k < 5 || c.fits;
            EXPECT_EQ(raster[Corner(k)], written ? 10 + k : 205) << "block " << k;
        }
    }
}

TEST(DecodeHostile, DomainPastTheEdgeAtEveryScale)
{
    // At double size a coordinate of 65535 lands at 131070, far past any raster.
    for (double scale : {2.0, 0.5}) {
        SCOPED_TRACE(scale);
        Code code(16);
        std::fill(code.brightness.begin(), code.brightness.end(), 50);
        code.dx[1] = 65535;
        code.dy[2] = 65535;
        const auto side = static_cast<uint16_t>(32 * scale);
        const auto raster = Decoded(scale, 2, side, side, code);
        const int block = static_cast<int>(8 * scale);
        EXPECT_EQ(raster[0], 50);
        EXPECT_EQ(raster[block], 205);  // block 1 ends every pass
        EXPECT_EQ(raster[static_cast<size_t>(side) * side - 1], 205);
    }
}

TEST(DecodeHostile, ImagesSmallerThanADomainBlockStayGrey)
{
    // Their entries stay 0, so every domain is the block at (0, 0), larger than the raster.
    const std::pair<uint16_t, uint16_t> sizes[] = {{1, 1},   {7, 100}, {8, 8},
                                                   {15, 15}, {12, 40}, {40, 12}};
    for (auto [w, h] : sizes) {
        for (double scale : {1.0, 2.0, 0.5}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " +
                         std::to_string(scale));
            Code code(static_cast<size_t>(CFractalCode::RangeBlockCount(w, h)));
            std::fill(code.brightness.begin(), code.brightness.end(), 7);
            const auto rw = static_cast<uint16_t>(w * scale);
            const auto rh = static_cast<uint16_t>(h * scale);
            const auto raster = Decoded(scale, 3, rw, rh, code);
            EXPECT_TRUE(
                std::all_of(raster.begin(), raster.end(), [](uint8_t p) { return p == 205; }));
        }
    }
    // Sixteen pixels are enough for the domain at (0, 0).
    Code code(4);
    std::fill(code.brightness.begin(), code.brightness.end(), 7);
    EXPECT_EQ(Decoded(1.0, 1, 16, 16, code)[255], 7);
}

TEST(DecodeHostile, RandomCodesStayInsideTheRaster)
{
    // Every entry a file can hold: coordinates up to the field width, any isometry and code.
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        const auto w = static_cast<uint16_t>(1 + random() % 70);
        const auto h = static_cast<uint16_t>(1 + random() % 70);
        const double scale = round % 3 == 0 ? 1.0 : round % 3 == 1 ? 2.0 : 0.5;
        Code code(static_cast<size_t>(CFractalCode::RangeBlockCount(w, h)));
        const uint32_t xs = 1u << CFractalCode::DomainCoordBits(w);
        const uint32_t ys = 1u << CFractalCode::DomainCoordBits(h);
        for (size_t i = 0; i < code.dx.size(); ++i) {
            // Mostly positions that fit, so that the passes go on past the first blocks.
            const bool inside = random() % 8 != 0 && w >= 16 && h >= 16;
            code.dx[i] = static_cast<uint16_t>(inside ? random() % (w - 15) : random() % xs);
            code.dy[i] = static_cast<uint16_t>(inside ? random() % (h - 15) : random() % ys);
            code.isometry[i] = static_cast<uint8_t>(random() % 8);
            code.contrast[i] = static_cast<int8_t>(static_cast<int>(random() % 63) - 31);
            code.brightness[i] = static_cast<uint8_t>(random());
        }
        const auto rw = static_cast<uint16_t>(w * scale);
        const auto rh = static_cast<uint16_t>(h * scale);
        Decoded(scale, 1 + round % 4, rw, rh, code, 1.0 / 31, 1.0);
    }
}

}  // namespace
