#pragma once
// The pictures of tests/data/import (see patterns.py there, which wrote their sources) and
// the grey values the import must give for them, from exact fractions rounded half up.

#include <cstdint>

namespace patterns {

constexpr uint32_t kW = 37, kH = 21;              // the lossless fixtures
constexpr uint32_t kBlocksW = 48, kBlocksH = 32;  // six flat 16 x 16 blocks (lossy fixtures)

struct Rgb {
    uint32_t r, g, b;
};

inline uint32_t G8(uint32_t x, uint32_t y)
{
    return (x * 7 + y * 13) & 255;
}
inline Rgb Rgb8(uint32_t x, uint32_t y)
{
    return {(x * 7) & 255, (y * 12) & 255, ((x + y) * 5) & 255};
}
inline uint32_t A8(uint32_t x, uint32_t y)
{
    return (x * y * 3) & 255;
}
inline uint32_t G16(uint32_t x, uint32_t y)
{
    return (x * 1789 + y * 2963) & 0xFFFF;
}
inline Rgb Rgb16(uint32_t x, uint32_t y)
{
    return {(x * 1789) & 0xFFFF, (y * 2963) & 0xFFFF, ((x + y) * 977) & 0xFFFF};
}
inline uint32_t A16(uint32_t x, uint32_t y)
{
    return (x * y * 771) & 0xFFFF;
}
inline uint32_t Bilevel(uint32_t x, uint32_t y)
{
    return ((x / 3 + y / 2) % 2) * 255;
}
inline uint32_t G2(uint32_t x, uint32_t y)
{
    return ((x + y) % 4) * 85;
}
inline uint32_t G4(uint32_t x, uint32_t y)
{
    return ((x * 3 + y) % 16) * 17;
}
inline Rgb Pal(uint32_t x, uint32_t y)
{
    const uint32_t i = (x + 2 * y) % 16;
    return {i * 17, 255 - i * 13, (i * 71) & 255};
}
inline uint32_t PalA(uint32_t x, uint32_t y)
{
    return ((x + 2 * y) % 16) * 17;
}

// 16-bit BMP pixels: 5-bit red and blue, green of 6 bits (5-6-5) or 5 (5-5-5).
inline uint32_t R5(uint32_t x, uint32_t)
{
    return (x * 3) % 32;
}
inline uint32_t G6(uint32_t, uint32_t y)
{
    return (y * 5) % 64;
}
inline uint32_t B5(uint32_t x, uint32_t y)
{
    return ((x + y) * 7) % 32;
}

inline Rgb Block(uint32_t x, uint32_t y)
{
    static const Rgb kBlocks[] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                  {255, 255, 255}, {0, 0, 0},   {128, 64, 32}};
    return kBlocks[(y / 16) * 3 + x / 16];
}

// round(n / d), halves up.
inline uint32_t Round(uint64_t n, uint64_t d)
{
    return static_cast<uint32_t>((2 * n + d) / (2 * d));
}

// The grey of a colour of samples at most `max` with alpha `a`: 255 (Y a + max (max - a)) /
// max^2 with Y = (299 R + 587 G + 114 B) / 1000.
inline uint32_t Expect(Rgb c, uint64_t a, uint64_t max)
{
    const uint64_t y1000 = 299 * uint64_t{c.r} + 587 * uint64_t{c.g} + 114 * uint64_t{c.b};
    return Round(255 * (y1000 * a + 1000 * max * (max - a)), 1000 * max * max);
}
inline uint32_t ExpectGrey(uint64_t v, uint64_t a, uint64_t max)
{
    return Expect({static_cast<uint32_t>(v), static_cast<uint32_t>(v), static_cast<uint32_t>(v)}, a,
                  max);
}

}  // namespace patterns
