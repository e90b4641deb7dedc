// The enlargement behind the adaptive code's larger sizes.

#include "codec/adaptive/AdaptiveZoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

// The Lanczos filter of three lobes, sinc(x) times sinc(x / 3) written as one fraction.
// PlainEnlarge takes its weights from it in double precision, as the yardstick Enlarge is held
// against.
double Lanczos3(double x)
{
    // The fraction is 0 / 0 here, so its limit is given instead.
    if (x == 0)
        return 1;
    if (std::abs(x) >= 3)
        return 0;
    const double pi = 3.14159265358979323846, px = pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The enlargement in doubles: each output pixel at its place in the source, the weights of
// the source pixels within three of it normalised, the edges repeated.
std::vector<double> PlainEnlarge(const std::vector<uint8_t>& in, int w, int h, int e)
{
    const int f = 1 << e, W = w * f, H = h * f;
    auto weights = [f](int o, int& q, double* k) {
        q = o / f;
        // How far the output pixel's centre lies from the centre of source pixel q, in source
        // pixels: enlarging by 2 gives -1/4 and 1/4, by 4 gives -3/8, -1/8, 1/8 and 3/8.
        const double t = (2.0 * (o % f) + 1 - f) / (2.0 * f);
        double sum = 0;
        for (int j = 0; j < 7; ++j)
            sum += k[j] = Lanczos3(t - (j - 3));
        // The sampled weights do not add up to exactly 1, so without this division a flat plane
        // would change its level.
        for (int j = 0; j < 7; ++j)
            k[j] /= sum;
    };
    // Rows are filtered first, then columns. The values between the two steps stay doubles, so
    // nothing is rounded or clipped before the end.
    std::vector<double> across(static_cast<size_t>(W) * h), out(static_cast<size_t>(W) * H);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < W; ++x) {
            int q;
            double k[7], v = 0;
            weights(x, q, k);
            for (int j = 0; j < 7; ++j)
                v += k[j] * in[static_cast<size_t>(r) * w + std::clamp(q + j - 3, 0, w - 1)];
            across[static_cast<size_t>(r) * W + x] = v;
        }
    for (int y = 0; y < H; ++y) {
        int q;
        double k[7];
        weights(y, q, k);
        for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int j = 0; j < 7; ++j)
                v += k[j] * across[static_cast<size_t>(std::clamp(q + j - 3, 0, h - 1)) * W + x];
            out[static_cast<size_t>(y) * W + x] = v;
        }
    }
    return out;
}

}  // namespace

// Noise (every phase and tap weighed), flat planes, planes thinner than the filter and one
// of more rows than a thread takes.
TEST(AdaptiveZoom, EnlargesAsLanczosThreeDoes)
{
    struct Case {
        int w, h;
        bool flat;
    };
    const Case cases[] = {
        {37, 23, false}, {1, 1, false}, {2, 9, false}, {300, 90, false}, {20, 12, true}};
    std::mt19937 random(5);
    for (const Case& c : cases)
        for (int e : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " by " +
                         std::to_string(1 << e));
            std::vector<uint8_t> in(static_cast<size_t>(c.w) * c.h);
            for (uint8_t& v : in)
                v = c.flat ? 77 : static_cast<uint8_t>(random() % 256);
            // Each side grows by 2^e and the area by 4^e: at e = 2 there are 16 output bytes for
            // each input byte.
            std::vector<uint8_t> out(in.size() << (2 * e));
            Enlarge(in.data(), c.w, c.h, static_cast<size_t>(c.w), e, out.data());
            const std::vector<double> plain = PlainEnlarge(in, c.w, c.h, e);
            int worst = 0;
            for (size_t k = 0; k < out.size(); ++k) {
                // The filter's negative lobes can carry a sum below 0 or above 255 beside a sharp
                // step, so it is clipped before it is compared with bytes.
                const int want = static_cast<int>(std::lround(std::clamp(plain[k], 0.0, 255.0)));
                worst = std::max(worst, std::abs(out[k] - want));
            }
            EXPECT_LE(worst, 1);
            // A flat plane has to come out exact, without the one level allowed above, and Zoom
            // has to give the same bytes as Enlarge.
            if (c.flat) {
                std::vector<uint8_t> zoomed(out.size());
                Zoom(in.data(), c.w, c.h, static_cast<size_t>(c.w), e, zoomed.data());
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));
                EXPECT_EQ(zoomed, out);
            }
        }
}
