// The texture term of the perceptual decisions: the domains' spreads it reads from the search's
// sums are those of the domains' pixels, and with it a fine low-contrast grain keeps more of its
// energy at the same lambda than by squared error alone.

#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/AdaptiveSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace adaptive {
namespace {

// A gradient under a grain of +-`grain` grey levels (a fixed pseudo-random sequence).
std::vector<uint8_t> Grain(int width, int height, int base, int grain)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 16) % (2 * grain + 1)) - grain;
            const int v = base + (x + y) / 8 + noise;
            pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return pixels;
}

// The squared deviation from their mean of the 2 x 2 means of the 2w x 2h area at (dx, dy).
double DirectSpread(const std::vector<uint8_t>& p, int width, int dx, int dy, int w, int h)
{
    std::vector<double> v;
    double sum = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const uint8_t* a = &p[static_cast<size_t>(dy + 2 * i) * width + dx + 2 * j];
            v.push_back((a[0] + a[1] + a[width] + a[width + 1]) / 4.0);
            sum += v.back();
        }
    const double mean = sum / v.size();
    double spread = 0;
    for (double x : v)
        spread += (x - mean) * (x - mean);
    return spread;
}

TEST(TextureTerm, DomainSpreadsAreThoseOfTheDomainsPixels)
{
    // Bright with a strong grain: the largest domains' sums of squares come near 2^32.
    const int width = 192, height = 192;
    const std::vector<uint8_t> pixels = Grain(width, height, 200, 55);
    const Search search(pixels.data(), width, height, 3, 6, 2, 2, true, true);
    struct Area {
        int dx, dy, lw, lh;
    } areas[] = {{0, 0, 2, 2}, {1, 0, 2, 3},   {0, 1, 3, 2},   {5, 7, 4, 4},  {63, 1, 6, 6},
                 {0, 0, 6, 6}, {64, 64, 6, 6}, {3, 120, 5, 2}, {63, 63, 6, 5}};
    for (const Area& a : areas)
        EXPECT_NEAR(search.DomainSpread(a.dx, a.dy, a.lw, a.lh),
                    DirectSpread(pixels, width, a.dx, a.dy, 1 << a.lw, 1 << a.lh),
                    1e-6 * (1 << (a.lw + a.lh)))
            << a.dx << "," << a.dy << " " << a.lw << "x" << a.lh;
}

// The energy of the picture around its 4 x 4 cells' means.
double CellEnergy(const uint8_t* p, int width, int height)
{
    double energy = 0;
    for (int cy = 0; cy + 4 <= height; cy += 4)
        for (int cx = 0; cx + 4 <= width; cx += 4) {
            double sum = 0, squares = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const double v = p[static_cast<size_t>(cy + i) * width + cx + j];
                    sum += v;
                    squares += v * v;
                }
            energy += squares - sum * sum / 16;
        }
    return energy;
}

TEST(TextureTerm, KeepsMoreOfAFineGrainAtTheSameLambda)
{
    const int width = 128, height = 128;
    std::vector<uint8_t> pixels = Grain(width, height, 90, 6);
    CGrayImage image;
    image.Allocate(width, height);
    std::copy(pixels.begin(), pixels.end(), image.m_pPixels);
    const double source = CellEnergy(pixels.data(), width, height);
    double kept[2];
    for (int on = 0; on < 2; ++on) {
        Settings settings = EffortSettings(5);
        settings.texture = on ? 0.3 : 0;
        settings.textureSlope = 1.0 / 3;
        Encoder encoder(image, settings);
        CRunContext run;
        run.m_nThreads = 2;
        ASSERT_TRUE(encoder.RunSearch(run, 0, kSearchProgress));
        const auto code = encoder.DecideFor(QualityLambda(65));
        CGrayImage decoded;
        ASSERT_TRUE(DecodeCode(*code, 1.0, -1, decoded));
        kept[on] = CellEnergy(decoded.m_pPixels, width, height) / source;
    }
    EXPECT_GT(kept[1], kept[0] * 1.08) << kept[0] << " " << kept[1];
}

}  // namespace
}  // namespace adaptive
