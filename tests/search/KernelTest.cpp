// The inner loops: the coefficient sums give Srd of every isometry exactly, the prefilter never
// drops a candidate that the codec's fit and acceptance would take, the two scan versions keep
// the same candidates, and the vectorised fit gives FitMap's results bit for bit.

#include "codec/FractalCodec.h"
#include "codec/search/Kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using search::RangeGroup;
using search::Survivor;

bool HaveAvx2() { return __builtin_cpu_supports("avx2") != 0; }

// A group of eight range blocks and a row of domain windows (one 16-bit image, window u at
// column u), laid out as the engine lays them out, with the plain definitions beside them.
struct Fixture {
    RangeGroup group;
    uint8_t ranges[8][64];
    std::vector<int16_t> image;
    std::vector<search::PositionInfo> info;
    std::vector<int32_t> pairs;
    static constexpr ptrdiff_t kStride = 24;
    static constexpr int kWindows = kStride - 7;

    Fixture() : image(kStride * 8, 0), info(kWindows), pairs(32 * kWindows)
    {
        std::memset(&group, 0, sizeof group);
        for (int l = 0; l < 8; ++l) {
            group.block[l] = -1;
            group.qm[l] = search::kEmptyLaneQm;
        }
    }

    void SetLane(int l, const uint8_t* r, int32_t best)
    {
        std::memcpy(ranges[l], r, 64);
        uint8_t transposed[64];
        int32_t sr = 0, srr = 0;
        for (int p = 0; p < 64; ++p) {
            transposed[p % 8 * 8 + p / 8] = r[p];
            sr += r[p];
            srr += r[p] * r[p];
        }
        int16_t c[64], ct[64];
        search::BlockCoefficients(r, c);
        search::BlockCoefficients(transposed, ct);
        for (int q = 0; q < 32; ++q) {
            group.pairs[2 * q][2 * l] = c[2 * q];
            group.pairs[2 * q][2 * l + 1] = c[2 * q + 1];
            group.pairs[2 * q + 1][2 * l] = ct[2 * q];
            group.pairs[2 * q + 1][2 * l + 1] = ct[2 * q + 1];
        }
        group.sr[l] = sr;
        group.srr[l] = srr;
        group.rv[l] = 64 * srr - sr * sr;
        group.qm[l] = search::Threshold(group.rv[l], best);
        group.block[l] = l;
    }

    // Computes sums and coefficients of window u (after the image is filled).
    uint32_t At(int u)
    {
        const int16_t* w = image.data() + u;
        int32_t sd = 0, sdd = 0;
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                sd += w[a * kStride + b];
                sdd += w[a * kStride + b] * w[a * kStride + b];
            }
        info[static_cast<size_t>(u)] =
            search::PositionInfo{static_cast<uint32_t>(u), sd, sdd, 64 * sdd - sd * sd};
        search::BlockCoefficients(w, kStride, pairs.data() + 32 * u);
        return static_cast<uint32_t>(u);
    }
    search::Band Band() const { return search::Band{info.data(), pairs.data()}; }

    // Srd of lane l with isometry k of window u, by TransformBlock.
    int32_t Srd(int l, int k, uint32_t u) const
    {
        uint8_t d[64], t[64];
        for (int p = 0; p < 64; ++p)
            d[p] = static_cast<uint8_t>(image[static_cast<size_t>(p / 8 * kStride + p % 8 + u)]);
        CFractalCodec::TransformBlock(d, t, 8, k);
        int32_t s = 0;
        for (int p = 0; p < 64; ++p)
            s += ranges[l][p] * t[p];
        return s;
    }
};

// Range blocks that fit window 0 closely: range = c * domain + o + noise, so that many
// candidates sit near each block's best.
void FillRelated(Fixture& f, std::mt19937& random, int lane, double contrast, double offset,
                 int noise)
{
    uint8_t r[64];
    for (int p = 0; p < 64; ++p) {
        const double v = contrast * f.image[static_cast<size_t>(p / 8 * Fixture::kStride + p % 8)] +
                         offset +
                         (noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0);
        r[p] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
    }
    f.SetLane(lane, r, 0);
}

TEST(Scan, SrdOfEveryIsometryEqualsTheTransformedBlocksSum)
{
    std::mt19937 random(3);
    std::vector<search::ScanFn> scans = {search::ScanPortable};
    if (HaveAvx2())
        scans.push_back(search::ScanAvx2);
    std::vector<Survivor> out(64);
    for (int trial = 0; trial < 200; ++trial) {
        Fixture f;
        // Extremes as well as noise: the coefficients reach +-1020.
        const int mode = trial % 3;
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(mode == 0 ? random() % 256 : mode == 1 ? 255 * (random() % 2)
                                                                            : 255);
        for (int l = 0; l < 8; ++l) {
            uint8_t r[64];
            for (uint8_t& v : r)
                v = static_cast<uint8_t>(mode == 2 ? 255 * (random() % 2) : random() % 256);
            f.SetLane(l, r, 0);
            f.group.qm[l] = -1e30f;  // keep every candidate
        }
        if (mode == 2)
            f.image[0] = 0;  // not flat
        const uint32_t u = f.At(static_cast<int>(random() % Fixture::kWindows));
        if (f.info[u].den == 0)
            continue;
        const search::Band band = f.Band();
        for (search::ScanFn scan : scans) {
            size_t count = 0;
            ASSERT_EQ(scan(f.group, band, &u, 0, 1, out.data(), count, 64), 1u);
            ASSERT_EQ(count, 64u);
            for (const Survivor& s : out) {
                const int k = static_cast<int>(s.where >> 3 & 7), l = static_cast<int>(s.where & 7);
                EXPECT_EQ(s.srd, f.Srd(l, k, u)) << "trial " << trial << " k " << k;
            }
        }
    }
}

TEST(Prefilter, NeverDropsACandidateTheFitWouldAccept)
{
    const double cs[] = {CFractalCodec::ContrastScale(5), CFractalCodec::ContrastScale(6)};
    const double bs[] = {CFractalCodec::BrightnessScale(7), CFractalCodec::BrightnessScale(8)};
    std::mt19937 random(11);
    std::vector<Survivor> out(64);
    int tight = 0;  // candidates whose error lay within 2 of the best they were tested against
    for (int trial = 0; trial < 1500; ++trial) {
        Fixture f;
        const int levels = 2 + static_cast<int>(random() % 5);
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(static_cast<int>(random() % levels) * (255 / (levels - 1)));
        for (int l = 0; l < 8; ++l)
            FillRelated(f, random, l, (static_cast<int>(random() % 41) - 20) / 15.0,
                        static_cast<int>(random() % 200), static_cast<int>(random() % 4));
        const uint32_t xy = f.At(static_cast<int>(random() % 3));
        const search::PositionInfo& pos = f.info[xy];
        if (pos.den == 0)
            continue;
        const double c = cs[trial % 2], b = bs[trial / 2 % 2];
        // Each lane's best: the whole part of one of its own candidates' errors, give or take
        // one, so that the test runs right at the prefilter's margin.
        int32_t best[8];
        for (int l = 0; l < 8; ++l) {
            const int k = static_cast<int>(random() % 8);
            const MapFit fit = CFractalCodec::FitMap(f.group.sr[l], f.group.srr[l], pos.sd,
                                                     pos.sdd, f.Srd(l, k, xy), c, b);
            best[l] = std::max(0, static_cast<int32_t>(fit.dError) +
                                      static_cast<int>(random() % 3) - 1);
            f.group.qm[l] = search::Threshold(f.group.rv[l], best[l]);
        }
        size_t count = 0;
        const search::Band band = f.Band();
        search::ScanPortable(f.group, band, &xy, 0, 1, out.data(), count, 64);
        uint64_t kept = 0;
        for (size_t j = 0; j < count; ++j)
            kept |= uint64_t{1} << (out[j].where & 63);
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l) {
                const MapFit fit = CFractalCodec::FitMap(f.group.sr[l], f.group.srr[l], pos.sd,
                                                         pos.sdd, f.Srd(l, k, xy), c, b);
                int32_t bestCopy = best[l];
                const bool accepted = CFractalCodec::AcceptMap(fit, c, b, bestCopy);
                tight += std::fabs(fit.dError - best[l]) < 2;
                if (accepted) {
                    EXPECT_TRUE(kept >> (8 * k + l) & 1)
                        << "trial " << trial << " lane " << l << " k " << k << " E "
                        << fit.dError << " best " << best[l];
                }
            }
    }
    EXPECT_GT(tight, 1000);  // the margin was really tested
}

TEST(Scan, BothVersionsKeepTheSameCandidatesWithTheRightSrd)
{
    if (!HaveAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937 random(5);
    for (int trial = 0; trial < 50; ++trial) {
        Fixture f;
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(random() % 256);
        for (int l = 0; l < 8; ++l) {
            uint8_t r[64];
            for (uint8_t& v : r)
                v = static_cast<uint8_t>(random() % 256);
            // Bests from "nothing yet" to "exact fits only", and one empty lane.
            f.SetLane(l, r, static_cast<int32_t>(random() % 5 == 0 ? 0 : random() % 400000));
        }
        f.group.qm[7] = search::kEmptyLaneQm;
        f.group.block[7] = -1;
        // A flat window stops a scan before it.
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                f.image[static_cast<size_t>(a * Fixture::kStride + 10 + b)] = 77;
        std::vector<uint32_t> list;
        for (int u = 0; u < Fixture::kWindows; ++u)
            list.push_back(f.At(u));
        const search::Band band = f.Band();
        // Both versions, scanning the whole list in pieces as the engine does.
        auto scanAll = [&](search::ScanFn scan) {
            std::vector<Survivor> all, piece(200);
            std::vector<size_t> stops;
            for (size_t first = 0; first < list.size();) {
                size_t count = 0;
                size_t next = scan(f.group, band, list.data(), first, list.size(),
                                   piece.data(), count, piece.size());
                all.insert(all.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(count));
                stops.push_back(next);
                if (next < list.size() && f.info[list[next]].den == 0)
                    ++next;
                first = next;
            }
            return std::make_pair(all, stops);
        };
        const auto portable = scanAll(search::ScanPortable);
        const auto avx2 = scanAll(search::ScanAvx2);
        ASSERT_EQ(portable.second, avx2.second);
        ASSERT_EQ(portable.first.size(), avx2.first.size());
        EXPECT_NE(std::find(portable.second.begin(), portable.second.end(), 10u),
                  portable.second.end());
        for (size_t j = 0; j < portable.first.size(); ++j) {
            const Survivor& s = portable.first[j];
            EXPECT_EQ(s.where, avx2.first[j].where);
            EXPECT_EQ(s.srd, avx2.first[j].srd);
            EXPECT_NE(s.where & 7, 7u);  // the empty lane keeps nothing
            EXPECT_EQ(s.srd, f.Srd(static_cast<int>(s.where & 7),
                                   static_cast<int>(s.where >> 3 & 7), list[s.where >> 6]));
        }
    }
}

TEST(Fit, VectorFitEqualsFitMapBitForBit)
{
    if (!HaveAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937 random(9);
    constexpr size_t kCount = 4000;
    std::vector<int32_t> sr(kCount), srr(kCount), sd(kCount), sdd(kCount), srd(kCount);
    for (size_t j = 0; j < kCount; ++j) {
        uint8_t r[64], d[64];
        const int mode = static_cast<int>(j % 4);  // random, near-flat, related, inverted
        for (int p = 0; p < 64; ++p) {
            d[p] = static_cast<uint8_t>(mode == 0 ? random() % 256 : 100 + random() % (1 + mode));
            const int v = mode == 3   ? 255 - d[p]
                          : mode == 2 ? 2 * d[p] - 150 + static_cast<int>(random() % 3)
                                      : static_cast<int>(random() % 256);
            r[p] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
        }
        if (std::equal(d, d + 63, d + 1))
            d[0] = static_cast<uint8_t>(d[0] ^ 1);  // the vector fit serves non-flat domains
        sr[j] = srr[j] = sd[j] = sdd[j] = srd[j] = 0;
        for (int p = 0; p < 64; ++p) {
            sr[j] += r[p];
            srr[j] += r[p] * r[p];
            sd[j] += d[p];
            sdd[j] += d[p] * d[p];
            srd[j] += r[p] * d[p];
        }
    }
    std::vector<double> error(kCount);
    std::vector<uint8_t> inRange(kCount);
    const search::FitBatch batch{sr.data(),  srr.data(),   sd.data(),     sdd.data(),
                                 srd.data(), error.data(), inRange.data()};
    for (int bits : {5, 6})
        for (int brightnessBits : {7, 8}) {
            const double cs = CFractalCodec::ContrastScale(bits);
            const double bs = CFractalCodec::BrightnessScale(brightnessBits);
            search::FitAvx2(batch, kCount, cs, bs);
            for (size_t j = 0; j < kCount; ++j) {
                const MapFit fit =
                    CFractalCodec::FitMap(sr[j], srr[j], sd[j], sdd[j], srd[j], cs, bs);
                const double cq = fit.nContrast * cs, bq = fit.nBrightness * bs;
                EXPECT_EQ(std::memcmp(&error[j], &fit.dError, sizeof(double)), 0)
                    << j << ": " << error[j] << " vs " << fit.dError;
                EXPECT_EQ(inRange[j] != 0, cq >= -1.0 && cq <= 1.0 && bq >= 0.0 && bq <= 255.0)
                    << j;
            }
        }
}

}  // namespace
