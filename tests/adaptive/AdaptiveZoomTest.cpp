// The enlargement behind the adaptive code's larger sizes.

#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/AdaptiveZoomFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

double Lanczos3(double x)
{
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
        const double t = (2.0 * (o % f) + 1 - f) / (2.0 * f);
        double sum = 0;
        for (int j = 0; j < 7; ++j)
            sum += k[j] = Lanczos3(t - (j - 3));
        for (int j = 0; j < 7; ++j)
            k[j] /= sum;
    };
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

// The filters over a doubled plane, each pixel's sums of gradient products over its 5 x 5
// taken afresh.
std::vector<uint8_t> PlainRefine(const std::vector<uint8_t>& u, int W, int H)
{
    auto px = [&](int y, int x) {
        return int(u[static_cast<size_t>(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)]);
    };
    auto gx = [&](int y, int x) { return x > 0 && x < W - 1 ? px(y, x + 1) - px(y, x - 1) : 0; };
    auto gy = [&](int y, int x) { return y > 0 && y < H - 1 ? px(y + 1, x) - px(y - 1, x) : 0; };
    std::vector<uint8_t> out(u.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int64_t xx = 0, yy = 0, xy = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) {
                    const int sy = std::clamp(y + i, 0, H - 1), sx = std::clamp(x + j, 0, W - 1);
                    xx += gx(sy, sx) * gx(sy, sx);
                    yy += gy(sy, sx) * gy(sy, sx);
                    xy += gx(sy, sx) * gy(sy, sx);
                }
            const int64_t a = xx - yy, b = 2 * xy, t = xx + yy, r2 = a * a + b * b;
            const int direction = (b >= 0) * 4 + (a >= 0) * 2 + (std::abs(a) >= std::abs(b));
            const int strength = (t >= kZoomStrength[0]) + (t >= kZoomStrength[1]);
            const int coherence = (16 * r2 >= t * t) + (4 * r2 >= t * t);
            const short* k =
                kZoomFilters[(direction * 3 + strength) * 3 + coherence][(y % 2) * 2 + x % 2];
            int sum = 2048;
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j)
                    sum += k[i * 5 + j] * px(y + i - 2, x + j - 2);
            out[static_cast<size_t>(y) * W + x] =
                static_cast<uint8_t>(std::clamp(sum >> 12, 0, 255));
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
            std::vector<uint8_t> out(in.size() << (2 * e));
            Enlarge(in.data(), c.w, c.h, static_cast<size_t>(c.w), e, out.data());
            const std::vector<double> plain = PlainEnlarge(in, c.w, c.h, e);
            int worst = 0;
            for (size_t k = 0; k < out.size(); ++k) {
                const int want = static_cast<int>(std::lround(std::clamp(plain[k], 0.0, 255.0)));
                worst = std::max(worst, std::abs(out[k] - want));
            }
            EXPECT_LE(worst, 1);
            if (c.flat) {
                std::vector<uint8_t> zoomed(out.size());
                Zoom(in.data(), c.w, c.h, static_cast<size_t>(c.w), e, zoomed.data());
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));
                EXPECT_EQ(zoomed, out);
            }
        }
}

// The decoder's enlargement against its plain definition: doubled, filtered, and at quadruple
// size doubled again; on planes thinner than the filters and on one of more rows than a
// thread takes (each thread's rows start the sums afresh).
TEST(AdaptiveZoom, IsTheFilteredDoubling)
{
    const int sizes[][2] = {{1, 1}, {3, 2}, {37, 23}, {300, 90}};
    std::mt19937 random(8);
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // Smooth ramps, edges and noise, so that every class is met.
        std::vector<uint8_t> in(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                in[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                    (x * 7 + y * 3) % 256 < 128 ? (x + y) % 256 : random() % 256);
        std::vector<uint8_t> doubled(in.size() * 4);
        Enlarge(in.data(), w, h, static_cast<size_t>(w), 1, doubled.data());
        const std::vector<uint8_t> refined = PlainRefine(doubled, 2 * w, 2 * h);
        std::vector<uint8_t> quadrupled(in.size() * 16);
        Enlarge(refined.data(), 2 * w, 2 * h, static_cast<size_t>(2 * w), 1, quadrupled.data());
        for (int e : {1, 2}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " by " +
                         std::to_string(1 << e));
            std::vector<uint8_t> zoomed(in.size() << (2 * e));
            Zoom(in.data(), w, h, static_cast<size_t>(w), e, zoomed.data());
            EXPECT_EQ(zoomed, e == 1 ? refined : quadrupled);
        }
    }
}
