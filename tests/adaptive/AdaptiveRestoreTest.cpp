// The restoration filter against a plain definition of its pixels (every tap read with the
// coordinates clamped into the picture, no padded copy, no tables, one thread), its chooser
// against the filter, and its description's writer against its reader.

#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveRestoreChooser.h"
#include "codec/adaptive/AdaptiveRestoreKernel.h"
#include "codec/adaptive/RangeEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

using namespace adaptive;

namespace {

// The callers fill each pixel afterwards, so nothing depends on what the new raster holds.
void Blank(CGrayImage& image, int w, int h)
{
    image.Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

// A photograph-like original (slanted stripes, an edge, texture) and a decode of it with the
// faults the filter is for: 4 x 4 blocks of means, ringing along the edge. Raw mt19937 words,
// which every standard library gives alike.
struct Fixture {
    CGrayImage original, decoded;
    Fixture(int w, int h)
    {
        Blank(original, w, h);
        Blank(decoded, w, h);
        std::mt19937 random(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The stripes alternate between 98 and 158, changing every 9 steps of x + 2y,
                // before the noise of -4 to 4 is added.
                int v = 128 + static_cast<int>(60 * ((x + 2 * y) / 9 % 2)) - 30;
                // The right part falls from 200 to 155 over 16 rows and then jumps back, and its
                // left border is the upright edge along which the ringing is laid.
                if (x > w / 2)
                    v = 200 - (y & 15) * 3;
                v += static_cast<int>(random() % 9) - 4;
                original.m_pPixels[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                // The block is cut at the picture's edge and n counts what is left: at width 131
                // the last block covers columns 128 to 130. It always holds the pixel itself, so n
                // is never 0.
                for (int i = y & ~3; i < std::min(h, (y & ~3) + 4); ++i)
                    for (int j = x & ~3; j < std::min(w, (x & ~3) + 4); ++j)
                        sum += original.m_pPixels[i * w + j], ++n;
                // The ringing adds -9, 0 or 9 in turn along the diagonals, on the seven columns
                // within 3 of the edge.
                const int ring = std::abs(x - w / 2) < 4 ? ((x + y) % 3 - 1) * 9 : 0;
                decoded.m_pPixels[y * w + x] =
                    static_cast<uint8_t>(std::clamp(sum / n + ring, 0, 255));
            }
    }
};

// The sum of squares is 0 exactly when all pixels agree, so the tests also use it as a comparison.
// Both images must have the same size, since only a's is looked at.
int64_t Error(const CGrayImage& a, const CGrayImage& b)
{
    int64_t e = 0;
    for (size_t i = 0; i < size_t(a.m_nWidth) * a.m_nHeight; ++i)
        e += (a.m_pPixels[i] - b.m_pPixels[i]) * (a.m_pPixels[i] - b.m_pPixels[i]);
    return e;
}

// A coordinate outside the picture reads the nearest border pixel: x = -2 gives column 0, and x =
// width + 1 gives the last column.
int At(const CGrayImage& image, int x, int y)
{
    x = std::clamp(x, 0, image.m_nWidth - 1);
    y = std::clamp(y, 0, image.m_nHeight - 1);
    return image.m_pPixels[static_cast<size_t>(y) * image.m_nWidth + x];
}

// The plain definition of both stages.
void PlainRestore(const CGrayImage& in, const RestoreParams& p, int scaleLog, CGrayImage& second)
{
    using namespace adaptive::restore;
    const int w = in.m_nWidth, h = in.m_nHeight;
    // Regions grow with the scale, so one grid serves all sizes: at scale log 1, x = 200 lies in
    // the region that x = 100 has at the code's size.
    const int shift = kRestoreRegionLog + scaleLog;
    auto region = [&](int x, int y) {
        // Pixels past the last whole region belong to the last one, so the index stays inside the
        // grid.
        return std::min(y >> shift, p.rows - 1) * p.columns + std::min(x >> shift, p.columns - 1);
    };
    CGrayImage first;
    Blank(first, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The region is looked up for the corner of the 8 x 8 block and not for the pixel, so
            // a block has one preset throughout. Index 0 means off.
            const int x0 = x & ~7, y0 = y & ~7, k = p.enabled ? p.index[region(x0, y0)] : 0;
            const int v = At(in, x, y);
            // The pixel is copied before the test for off, because the second stage reads this
            // picture everywhere.
            first.m_pPixels[y * w + x] = static_cast<uint8_t>(v);
            if (k == 0)
                continue;
            uint8_t block[64];
            const int bw = std::min(8, w - x0), bh = std::min(8, h - y0);
            for (int i = 0; i < bh; ++i)
                for (int j = 0; j < bw; ++j)
                    block[i * 8 + j] = static_cast<uint8_t>(At(in, x0 + j, y0 + i));
            // The direction is found from the unfiltered input, never from pixels already written
            // to first, so the order in which blocks are visited cannot matter.
            const Direction d = FindDirection(block, 8, bw, bh);
            const int primary = AdjustPrimary(kRestorePrimary[p.preset[k].primary], d.var);
            const int secondary = kRestoreSecondary[p.preset[k].secondary];
            // The range starts at the pixel's own value and widens with each tap read. The result
            // is held inside it, so this stage cannot go beyond the values around the pixel.
            int sum = 0, lo = v, hi = v;
            auto tap = [&](int dir, int dist, int sign, int strength, int weight) {
                const int t = At(in, x + sign * kTap[dir][dist][1], y + sign * kTap[dir][dist][0]);
                lo = std::min(lo, t), hi = std::max(hi, t);
                sum += weight * Constrain(t - v, strength, p.damping);
            };
            for (int dist = 0; dist < 2; ++dist)
                for (int sign : {1, -1}) {
                    tap(d.dir, dist, sign, primary, kPrimaryWeight[dist]);
                    // The secondary taps lie two steps to either side of the block's direction,
                    // wrapping at eight: direction 7 gives 1 and 5. With two distances and two
                    // signs, twelve taps are read in all.
                    tap((d.dir + 2) & 7, dist, sign, secondary, kSecondaryWeight[dist]);
                    tap((d.dir + 6) & 7, dist, sign, secondary, kSecondaryWeight[dist]);
                }
            // Sixteenths are rounded to the nearest, halves away from zero, alike for both signs:
            // 8 gives 1, -8 gives (8 - 8 - 1) >> 4 = -1, and 7 and -7 both give 0.
            first.m_pPixels[y * w + x] =
                static_cast<uint8_t>(std::clamp(v + ((8 + sum - (sum < 0)) >> 4), lo, hi));
        }
    Blank(second, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The second stage reads only the finished first picture and writes to another, so no
            // pixel sees a neighbour that this stage has already changed.
            const int v = At(first, x, y);
            int out = v;
            if (p.wiener && p.wienerOn[region(x, y)]) {
                // The class of the pixel's 4 x 4 block.
                const int x0 = x & ~3, y0 = y & ~3;
                int across = 0, down = 0;
                for (int i = y0; i < std::min(h, y0 + 4); ++i)
                    for (int j = x0; j < std::min(w, x0 + 4); ++j) {
                        const int c = 2 * At(first, j, i);
                        // Twice the pixel less its two neighbours is 0 on a flat or evenly rising
                        // row: 10, 20, 30 gives 0, while 10, 30, 10 gives 40.
                        across += std::abs(c - At(first, j - 1, i) - At(first, j + 1, i));
                        down += std::abs(c - At(first, j, i - 1) - At(first, j, i + 1));
                    }
                const int activity = across + down;
                // A threshold belongs to the class above it: with 60 and 200, an activity of 59 is
                // class 0, 60 is class 1 and 200 is class 2.
                const int a = p.activityClasses == 3
                                  ? (activity >= p.thresholds[0]) + (activity >= p.thresholds[1])
                                  : 0;
                // One sum must be more than twice the other: 21 across and 10 down is class 1, 20
                // and 10 is class 0. A flat block, with both 0, is class 0 too.
                const int d = p.directionClasses == 3 ? (across > 2 * down   ? 1
                                                         : down > 2 * across ? 2
                                                                             : 0)
                                                      : 0;
                // The classes are laid out by activity first: with three directions, activity 2
                // and direction 1 use set 7.
                const std::array<int8_t, kWienerTaps>& taps = p.taps[a * p.directionClasses + d];
                int sum = 0;
                for (int k = 0; k < kWienerTaps; ++k) {
                    const int dy = kWienerOffset[k][0], dx = kWienerOffset[k][1];
                    // Each tap weighs two mirrored neighbours against the pixel itself. In a flat
                    // area each term is 0, so the taps need not add up to a fixed total to keep
                    // the brightness.
                    sum +=
                        taps[k] * (At(first, x + dx, y + dy) + At(first, x - dx, y - dy) - 2 * v);
                }
                // The taps count in 128ths, and 64 is added to round: a sum of 64 gives 1, -64
                // gives 0 and -65 gives -1. The limit here is the full pixel range, not the
                // neighbours' range as in the first stage.
                out = std::clamp(v + ((sum + 64) >> 7), 0, 255);
            }
            second.m_pPixels[y * w + x] = static_cast<uint8_t>(out);
        }
}

// Both stages on, regions of every kind: off, each preset, with and without the second stage.
RestoreParams RichParams(int w, int h)
{
    RestoreParams p;
    p.enabled = true;
    p.damping = 5;
    // The count includes preset 0, which is off, so only 1 to 3 are filled in.
    p.presets = 4;
    p.preset[1] = {3, 1};
    p.preset[2] = {9, 2};
    p.preset[3] = {15, 3};
    p.columns = RestoreRegions(w);
    p.rows = RestoreRegions(h);
    p.wiener = true;
    p.activityClasses = p.directionClasses = 3;
    p.thresholds = {60, 200};
    for (int c = 0; c < kWienerClasses; ++c)
        for (int k = 0; k < kWienerTaps; ++k)
            p.taps[c][k] = static_cast<int8_t>((c * 37 + k * 11) % 128 - 64);
    // The two patterns have periods 4 and 3, which share no factor, so presets and second-stage
    // switches meet in changing pairs: region 1 has preset 1 with the second stage off, region 5
    // has preset 1 with it on.
    for (int r = 0; r < p.columns * p.rows; ++r) {
        p.index.push_back(static_cast<uint8_t>(r % 4));
        p.wienerOn.push_back(static_cast<uint8_t>(r % 3 != 1));
    }
    return p;
}

TEST(AdaptiveRestore, EveryThreadCountScaleAndPlaceGivesThePlainPixels)
{
    // 131 x 97 at the code's size: regions and blocks cut by both edges.
    for (int scaleLog : {0, 1, 2}) {
        const int w = 131 << scaleLog, h = 97 << scaleLog;
        const Fixture f(w, h);
        // The parameters keep the grid of 131 x 97 at each scale; only the picture grows, to 262 x
        // 194 and 524 x 388.
        const RestoreParams p = RichParams(131, 97);
        CGrayImage plain;
        PlainRestore(f.decoded, p, scaleLog, plain);
        // Without this, a filter that changes nothing would pass each comparison below.
        ASSERT_GT(Error(plain, f.decoded), 0);
        for (int threads : {1, 2, 3, 8}) {
            CGrayImage out;
            Restore(f.decoded, out, p, scaleLog, threads);
            EXPECT_EQ(Error(out, plain), 0) << "scale " << scaleLog << ", threads " << threads;
            CGrayImage inPlace;
            Blank(inPlace, w, h);
            // The fixture's picture is copied because the in-place form overwrites its input, and
            // the next thread count needs it unchanged.
            std::memcpy(inPlace.m_pPixels, f.decoded.m_pPixels, size_t(w) * h);
            Restore(inPlace, p, scaleLog, threads);
            EXPECT_EQ(Error(inPlace, plain), 0) << "in place, scale " << scaleLog;
        }
    }
}

// The filter's row loops (eight pixels at a time where the processor has the lanes) at the
// ends of every range: noise of full swing, the strongest and weakest presets, every damping,
// blocks and runs cut short by the picture's edge.
TEST(AdaptiveRestore, RowLoopsGiveThePlainPixelsAtEveryStrengthAndDamping)
{
    const int w = 77, h = 45;
    CGrayImage noise;
    Blank(noise, w, h);
    std::mt19937 random(11);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        noise.m_pPixels[i] =
            static_cast<uint8_t>(random() % 4 == 0 ? (random() & 1) * 255 : random() % 256);
    for (int damping = 3; damping <= 10; ++damping) {
        RestoreParams p = RichParams(w, h);
        p.damping = damping;
        p.presets = kRestoreMaxPresets;
        for (int k = 1; k < kRestoreMaxPresets; ++k)
            p.preset[k] = {static_cast<uint8_t>(k % 2 ? kRestorePrimaryLevels - k : k),
                           static_cast<uint8_t>(k % kRestoreSecondaryLevels)};
        p.preset[1] = {kRestorePrimaryLevels - 1, kRestoreSecondaryLevels - 1};
        p.taps[0].fill(kWienerMax);
        p.taps[1].fill(kWienerMin);
        for (size_t r = 0; r < p.index.size(); ++r)
            p.index[r] = static_cast<uint8_t>(1 + (r + damping) % (kRestoreMaxPresets - 1));
        CGrayImage plain, out;
        PlainRestore(noise, p, 0, plain);
        Restore(noise, out, p, 0, 1);
        EXPECT_EQ(Error(out, plain), 0) << "damping " << damping;
    }
}

TEST(AdaptiveRestore, HalfSizeAndParamsOfAnotherGridLeaveThePictureAsItIs)
{
    const RestoreParams p = RichParams(131, 97);
    // 40 x 30 at the code's size does not have the grid the parameters were made for. 65 x 48 is
    // 131 x 97 halved and truncated, the size below which the filter takes no part.
    for (const auto& [w, h, scaleLog] : {std::array{40, 30, 0}, std::array{65, 48, -1}}) {
        const Fixture f(w, h);
        CGrayImage out;
        Restore(f.decoded, out, p, scaleLog, 1);
        EXPECT_EQ(Error(out, f.decoded), 0) << w << " x " << h;
    }
}

TEST(AdaptiveRestore, ChooserMeasuresTheFilterAndNeverMakesTheErrorWorse)
{
    struct Case {
        int w, h;
        double lambda;
        bool same;  // decoded = original
    };
    // A lambda of 0 makes the description free, and 1e7 makes it too dear for any gain here. With
    // decoded equal to original there is nothing to mend, and 5 x 3 and 1 x 1 are smaller than one
    // block.
    const Case cases[] = {{131, 97, 0, false},   {131, 97, 8, false}, {200, 130, 60, false},
                          {131, 97, 1e7, false}, {64, 64, 8, true},   {5, 3, 8, false},
                          {1, 1, 0, false}};
    for (const Case& c : cases) {
        const Fixture f(c.w, c.h);
        const CGrayImage& decoded = c.same ? f.original : f.decoded;
        const RestoreChoice choice = ChooseRestore(f.original, decoded, c.lambda, 1);
        CGrayImage out;
        Restore(decoded, out, choice.params, 0, 1);
        // Both figures are plain sums of squared errors without the price of the description, so
        // they can be checked against the pictures directly.
        EXPECT_EQ(choice.before, Error(decoded, f.original)) << c.w << " x " << c.h;
        EXPECT_EQ(choice.after, Error(out, f.original)) << c.w << " x " << c.h;
        EXPECT_LE(choice.after, choice.before) << c.w << " x " << c.h;
        if (c.lambda >= 1e6 || c.same) {
            EXPECT_FALSE(choice.params.enabled || choice.params.wiener);
        }
        const RestoreChoice threaded = ChooseRestore(f.original, decoded, c.lambda, 4);
        EXPECT_EQ(threaded.params, choice.params);
    }
    // The fixture's faults are what the filter is for: both stages pay at a moderate lambda.
    const Fixture f(200, 130);
    const RestoreChoice choice = ChooseRestore(f.original, f.decoded, 8, 0);
    EXPECT_TRUE(choice.params.enabled);
    EXPECT_TRUE(choice.params.wiener);
    // The error must fall by more than a tenth, written in whole numbers: from 1000 it has to come
    // below 900.
    EXPECT_LT(choice.after * 10, choice.before * 9);
}

TEST(AdaptiveRestore, DescriptionsReadBackAsWritten)
{
    // What a description does not signal stays as a RestoreParams starts.
    std::vector<std::pair<RestoreParams, int>> cases;  // params, picture width
    RestoreParams off;
    off.columns = 1;
    off.rows = 2;
    off.index = off.wienerOn = {0, 0};
    cases.push_back({off, 64});
    RestoreParams rich = RichParams(131, 97);
    cases.push_back({rich, 131});
    rich.wiener = false;
    rich.activityClasses = rich.directionClasses = 1;
    rich.thresholds = {};
    rich.taps = {};
    rich.wienerOn.assign(rich.wienerOn.size(), 0);
    cases.push_back({rich, 131});
    RestoreParams wienerOnly = RichParams(131, 97);
    wienerOnly.enabled = false;
    wienerOnly.presets = 1;
    wienerOnly.preset = {};
    wienerOnly.damping = 4;
    wienerOnly.index.assign(wienerOnly.index.size(), 0);
    cases.push_back({wienerOnly, 131});
    // Every preset, the extreme values, a long grid.
    RestoreParams full = RichParams(4000, 97);
    full.presets = 8;
    full.damping = 10;
    for (int k = 1; k < 8; ++k)
        full.preset[k] = {static_cast<uint8_t>(k == 7 ? 15 : 2 * k), static_cast<uint8_t>(k % 4)};
    for (size_t r = 0; r < full.index.size(); ++r)
        full.index[r] = static_cast<uint8_t>((r * 5) % 8);
    full.taps[0] = {-64, 63, -64, 63, 0, -1, 1, 2, 3, 4, 5, 6};
    full.thresholds = {0, kWienerMaxThreshold};
    cases.push_back({full, 4000});
    // One activity class, three directions: the taps of three classes only.
    RestoreParams directions = RichParams(131, 97);
    directions.activityClasses = 1;
    directions.thresholds = {};
    for (int c = 3; c < kWienerClasses; ++c)
        directions.taps[c] = {};
    cases.push_back({directions, 131});
    for (const auto& [params, width] : cases) {
        const std::vector<uint8_t> bytes = RestoreStream(params, width, 97);
        // Both stages off is no stream at all (the body's length 0).
        if (!params.enabled && !params.wiener) {
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        RestoreParams read;
        ASSERT_TRUE(ReadRestoreStream(bytes.data(), bytes.size(), width, 97, read));
        EXPECT_EQ(read, params);
    }
}

// The stream alone: cut, with bytes left over, for no picture, or with values no writer gives.
// (A changed byte is the file checksum's to catch: AdaptiveRestoreCodeTest.)
TEST(AdaptiveRestore, DamagedDescriptionsAreRefused)
{
    const RestoreParams params = RichParams(131, 97);
    const std::vector<uint8_t> bytes = RestoreStream(params, 131, 97);
    auto refused = [&](const std::vector<uint8_t>& b, int width) {
        // A copy of exactly the bytes given, so that a sanitizer sees any read beyond.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(b.size(), 1)]);
        std::copy(b.begin(), b.end(), exact.get());
        RestoreParams untouched;
        untouched.damping = 7;
        const RestoreParams before = untouched;
        return !ReadRestoreStream(exact.get(), b.size(), width, 97, untouched) &&
               untouched == before;
    };
    // The range decoder reads up to four bytes past a stream's end as zeros (what a writer's
    // flush may drop); a stream cut by more is refused. (The body's lengths and the file's
    // checksum tell any cut file.)
    ASSERT_GT(bytes.size(), 4u);
    for (size_t size = 0; size + 4 < bytes.size(); ++size)
        EXPECT_TRUE(refused({bytes.begin(), bytes.begin() + size}, 131)) << size << " bytes";
    // Beyond the four bytes of zeros a writer may drop, bytes no reading needs.
    std::vector<uint8_t> longer = bytes;
    longer.insert(longer.end(), 5, 0x5A);
    EXPECT_TRUE(refused(longer, 131)) << "bytes left over";
    EXPECT_TRUE(refused(bytes, 0)) << "no picture";

    // Values no writer gives: a preset index beyond the presets, no preset besides off, a tap
    // beyond the range.
    auto coded = [](RestoreParams p) {
        RangeEncoder coder;
        RestoreBins bins;
        CodeRestore(coder, bins, p, p.columns, p.rows, 0);
        return coder.Finish();
    };
    RestoreParams beyond = params;
    beyond.presets = 3;
    beyond.index[4] = 3;
    EXPECT_TRUE(refused(coded(beyond), 131));
    RestoreParams none = params;
    none.presets = 1;
    EXPECT_TRUE(refused(coded(none), 131));
    RestoreParams farTap = params;
    farTap.taps[4][7] = -128;
    EXPECT_TRUE(refused(coded(farTap), 131));
}

}  // namespace
