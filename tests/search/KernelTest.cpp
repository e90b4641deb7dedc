// The inner loops: the coefficient sums give Srd of every isometry exactly, the prefilter never
// drops a candidate that the codec's fit and acceptance would take, the two scan versions keep
// the same candidates, and the vectorised fit gives FitMap's error bit for bit and decides as
// AcceptMap does.

#include "codec/fixed/FractalCodec.h"
#include "codec/search/Kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using search::RangeGroup;
using search::Survivors;

// A group of eight range blocks and a row of domain windows (one 16-bit image, window u at
// column u), laid out as the engine lays them out, with the plain definitions beside them.
struct Fixture {
    RangeGroup group;
    uint8_t ranges[8][64];
    std::vector<int16_t> image;
    std::vector<search::PositionInfo> info;
    std::vector<int32_t> pairs;
    // Windows may start at columns 0 to 16: the last one covers columns 16 to 23, the end of a
    // row.
    static constexpr ptrdiff_t kStride = 24;
    static constexpr int kWindows = kStride - 7;

    // Each window owns 32 consecutive entries of pairs, so window u starts at 32 * u.
    Fixture() : image(kStride * 8, 0), info(kWindows), pairs(32 * kWindows)
    {
        search::ClearGroup(group);
    }

    // Keeps a plain copy of the block beside the packed one, so that Srd can work out the expected
    // sum independently. The lane number also serves as the block number.
    void SetLane(int l, const uint8_t* r, int32_t best)
    {
        std::memcpy(ranges[l], r, 64);
        search::PackLane(group, l, r, l, best);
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
        // The last value, den, is 64 * sdd - sd * sd, which is zero exactly when the window is
        // flat. Neither product exceeds 266342400, so 32 bits are enough. The window number
        // doubles as its position and is returned for use in a scan list.
        info[static_cast<size_t>(u)] =
            search::PositionInfo{static_cast<uint32_t>(u), sd, sdd, 64 * sdd - sd * sd};
        search::BlockCoefficients(w, kStride, pairs.data() + 32 * u);
        return static_cast<uint32_t>(u);
    }
    // Holds bare pointers into the two vectors, so the fixture must outlive the step.
    search::Step Step() const { return search::Step{info.data(), pairs.data()}; }

    // Srd of lane l with isometry k of window u, by TransformBlock.
    int32_t Srd(int l, int k, uint32_t u) const
    {
        uint8_t d[64], t[64];
        // Copies the window out of the strided image: pixel 10 of window 3 is at 1 * 24 + 2 + 3 =
        // 29.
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
    // Reads window 0, so the image must be filled first. With contrast 0.5 and offset 20, a domain
    // pixel of 100 becomes 70, plus or minus the noise. The lane starts with best 0; the caller
    // sets the real one.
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
    if (cpu::HasAvx2())
        scans.push_back(search::ScanAvx2);
    if (search::UsesAvxVnni())
        scans.push_back(search::ScanAvxVnni);
    search::SurvivorBuffer buffer(64);
    Survivors& out = buffer.queue;
    for (int trial = 0; trial < 200; ++trial) {
        Fixture f;
        // Extremes as well as noise: the coefficients reach +-1020.
        const int mode = trial % 3;
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(mode == 0   ? random() % 256
                                     : mode == 1 ? 255 * (random() % 2)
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
        const search::Step step = f.Step();
        for (search::ScanFn scan : scans) {
            out.count = 0;
            ASSERT_EQ(scan(f.group, step, &u, 0, 1, out), 1u);
            ASSERT_EQ(out.count, 64u);
            for (size_t j = 0; j < 64; ++j) {
                const int k = static_cast<int>(out.where[j] >> 3 & 7);
                const int l = static_cast<int>(out.where[j] & 7);
                EXPECT_EQ(out.srd[j], f.Srd(l, k, u)) << "trial " << trial << " k " << k;
                EXPECT_EQ(out.sr[j], f.group.sr[l]);
                EXPECT_EQ(out.sdd[j], f.info[u].sdd);
            }
        }
    }
}

TEST(Prefilter, NeverDropsACandidateTheFitWouldAccept)
{
    const double cs[] = {CFractalCodec::ContrastScale(5), CFractalCodec::ContrastScale(6)};
    const double bs[] = {CFractalCodec::BrightnessScale(7), CFractalCodec::BrightnessScale(8)};
    std::mt19937 random(11);
    search::SurvivorBuffer buffer(64);
    Survivors& out = buffer.queue;
    int tight = 0;  // candidates whose error lay within 2 of the best they were tested against
    for (int trial = 0; trial < 1500; ++trial) {
        Fixture f;
        // Two to six evenly spaced greys; five levels give 0, 63, 126, 189 and 252.
        const int levels = 2 + static_cast<int>(random() % 5);
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(static_cast<int>(random() % levels) * (255 / (levels - 1)));
        // Contrasts run from -20/15 to 20/15 in steps of 1/15, so inverted matches occur as well
        // as upright ones.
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
            const MapFit fit = CFractalCodec::FitMap(f.group.sr[l], f.group.srr[l], pos.sd, pos.sdd,
                                                     f.Srd(l, k, xy), c, b);
            // An error of 37.6 gives a best of 36, 37 or 38; negative values are raised to 0.
            best[l] =
                std::max(0, static_cast<int32_t>(fit.dError) + static_cast<int>(random() % 3) - 1);
            // best and qm belong together: the scan's threshold is derived from the best error, so
            // changing one without the other would test against the wrong limit.
            f.group.best[l] = best[l];
            f.group.qm[l] = search::Threshold(f.group.rv[l], best[l]);
        }
        out.count = 0;
        const search::Step step = f.Step();
        // The portable loop alone is run here; the next test ties the AVX2 loop to the same
        // candidates.
        search::ScanPortable(f.group, step, &xy, 0, 1, out);
        uint64_t kept = 0;
        // The list has one window, so the low six bits identify the candidate: isometry 2 in lane
        // 3 sets bit 19, matching 8 * k + l below.
        for (size_t j = 0; j < out.count; ++j)
            kept |= uint64_t{1} << (out.where[j] & 63);
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l) {
                const MapFit fit = CFractalCodec::FitMap(f.group.sr[l], f.group.srr[l], pos.sd,
                                                         pos.sdd, f.Srd(l, k, xy), c, b);
                // AcceptMap may lower the best it is given. A fresh copy lets every candidate be
                // judged against the same best that the scan used.
                int32_t bestCopy = best[l];
                const bool accepted = CFractalCodec::AcceptMap(fit, c, b, bestCopy);
                tight += std::fabs(fit.dError - best[l]) < 2;
                // The check goes one way only. The prefilter may keep a candidate that the fit
                // later refuses, which costs time; dropping an acceptable one would change the
                // result.
                if (accepted) {
                    EXPECT_TRUE(kept >> (8 * k + l) & 1)
                        << "trial " << trial << " lane " << l << " k " << k << " E " << fit.dError
                        << " best " << best[l];
                }
            }
    }
    EXPECT_GT(tight, 1000);  // the margin was really tested
}

// The contrast floor of a lane whose best rules out contrast 0 drops only candidates whose
// contrast code is 0: tried on blocks made with contrasts around cs / 2, where it decides.
TEST(Prefilter, ContrastFloorDropsOnlyCandidatesOfContrastZero)
{
    std::mt19937 random(23);
    search::SurvivorBuffer buffer(64);
    Survivors& out = buffer.queue;
    int near = 0;  // candidates with |s / cs| within 1 % of a half
    int dropped = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        Fixture f;
        for (int16_t& v : f.image)
            v = static_cast<int16_t>(random() % 256);
        const double c = CFractalCodec::ContrastScale(5 + trial % 2);
        const double b = CFractalCodec::BrightnessScale(7 + trial / 2 % 2);
        for (int l = 0; l < 8; ++l) {
            const double s = (l % 2 == 0 ? 1 : -1) * c / 2 * (0.9 + 0.2 * (random() % 1000) / 1000);
            FillRelated(f, random, l, s, 100, static_cast<int>(random() % 3));
            f.group.qm[l] = -1e30f;  // the floor alone decides
            f.group.zm[l] = static_cast<float>(c / 2 * c / 2) * (1 - search::kContrastFloorMargin);
        }
        const uint32_t xy = f.At(0);
        const search::PositionInfo& pos = f.info[xy];
        if (pos.den == 0)
            continue;
        out.count = 0;
        const search::Step step = f.Step();
        search::ScanPortable(f.group, step, &xy, 0, 1, out);
        uint64_t kept = 0;
        for (size_t j = 0; j < out.count; ++j)
            kept |= uint64_t{1} << (out.where[j] & 63);
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l) {
                const int32_t srd = f.Srd(l, k, xy);
                const MapFit fit = CFractalCodec::FitMap(f.group.sr[l], f.group.srr[l], pos.sd,
                                                         pos.sdd, srd, c, b);
                const double ratio =
                    (64.0 * srd - f.group.sr[l] * static_cast<double>(pos.sd)) / pos.den / c;
                near += std::fabs(std::fabs(ratio) - 0.5) < 0.005;
                if ((kept >> (8 * k + l) & 1) == 0) {
                    ++dropped;
                    EXPECT_EQ(fit.nContrast, 0) << "trial " << trial << " lane " << l << " k " << k;
                }
            }
    }
    EXPECT_GT(near, 500);
    EXPECT_GT(dropped, 10000);
}

TEST(Scan, BothVersionsKeepTheSameCandidatesWithTheRightSrd)
{
    if (!cpu::HasAvx2())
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
        // Half the trials with contrast floors and a Den window (which the flat window lies
        // inside), as the full search's bound sets them.
        if (trial % 2 == 1) {
            for (int l = 0; l < 7; ++l)
                f.group.zm[l] = random() % 2 == 0 ? 0.0f : 0.001f;
            f.group.denLo = 0;
            f.group.denHi = static_cast<int32_t>(18000000 + random() % 8000000);
        }
        // A flat window stops a scan before it.
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                f.image[static_cast<size_t>(a * Fixture::kStride + 10 + b)] = 77;
        std::vector<uint32_t> list;
        for (int u = 0; u < Fixture::kWindows; ++u)
            list.push_back(f.At(u));
        const search::Step step = f.Step();
        // Both versions, scanning the whole list in pieces as the engine does.
        struct Kept {
            std::vector<uint32_t> where;
            std::vector<int32_t> srd, best;
            std::vector<size_t> stops;
        };
        auto scanAll = [&](search::ScanFn scan) {
            Kept all;
            search::SurvivorBuffer buffer(200);
            Survivors& piece = buffer.queue;
            for (size_t first = 0; first < list.size();) {
                piece.count = 0;
                size_t next = scan(f.group, step, list.data(), first, list.size(), piece);
                all.where.insert(all.where.end(), piece.where, piece.where + piece.count);
                all.srd.insert(all.srd.end(), piece.srd, piece.srd + piece.count);
                all.best.insert(all.best.end(), piece.best, piece.best + piece.count);
                all.stops.push_back(next);
                if (next < list.size() && f.info[list[next]].den == 0)
                    ++next;
                first = next;
            }
            return all;
        };
        const Kept portable = scanAll(search::ScanPortable);
        std::vector<search::ScanFn> fast = {search::ScanAvx2};
        if (search::UsesAvxVnni())
            fast.push_back(search::ScanAvxVnni);
        for (search::ScanFn scan : fast) {
            const Kept avx2 = scanAll(scan);
            ASSERT_EQ(portable.stops, avx2.stops);
            EXPECT_EQ(portable.where, avx2.where);
            EXPECT_EQ(portable.srd, avx2.srd);
        }
        EXPECT_NE(std::find(portable.stops.begin(), portable.stops.end(), 10u),
                  portable.stops.end());
        for (size_t j = 0; j < portable.where.size(); ++j) {
            const uint32_t w = portable.where[j];
            EXPECT_NE(w & 7, 7u);  // the empty lane keeps nothing
            EXPECT_EQ(portable.best[j], f.group.best[w & 7]);
            EXPECT_EQ(portable.srd[j],
                      f.Srd(static_cast<int>(w & 7), static_cast<int>(w >> 3 & 7), list[w >> 6]));
        }
    }
}

TEST(Fit, VectorFitEqualsFitMapBitForBitAndDecidesAsAcceptMap)
{
    if (!cpu::HasAvx2())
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
    std::vector<int32_t> best(kCount + 3);
    std::vector<uint32_t> where(kCount + 3);
    std::vector<uint8_t> candidate(kCount + 3);
    std::vector<double> error(kCount + 3);
    sr.resize(kCount + 3);
    srr.resize(kCount + 3);
    sd.resize(kCount + 3);
    sdd.resize(kCount + 3);
    srd.resize(kCount + 3);
    const Survivors in{srd.data(),  sr.data(),    srr.data(), sd.data(), sdd.data(),
                       best.data(), where.data(), kCount,     kCount,    0};
    int accepted = 0, refused = 0;
    for (int bits : {5, 6})
        for (int brightnessBits : {7, 8}) {
            const double cs = CFractalCodec::ContrastScale(bits);
            const double bs = CFractalCodec::BrightnessScale(brightnessBits);
            // Bests at the whole part of each entry's own error, or one above: the comparison
            // E < best is then decided by the last bits.
            for (size_t j = 0; j < kCount; ++j) {
                const MapFit fit =
                    CFractalCodec::FitMap(sr[j], srr[j], sd[j], sdd[j], srd[j], cs, bs);
                best[j] = static_cast<int32_t>(fit.dError) + static_cast<int32_t>(j % 2);
            }
            search::FitAvx2(in, candidate.data(), error.data(), cs, bs);
            for (size_t j = 0; j < kCount; ++j) {
                const MapFit fit =
                    CFractalCodec::FitMap(sr[j], srr[j], sd[j], sdd[j], srd[j], cs, bs);
                int32_t b = best[j];
                const bool expected = CFractalCodec::AcceptMap(fit, cs, bs, b);
                EXPECT_EQ(std::memcmp(&error[j], &fit.dError, sizeof(double)), 0)
                    << j << ": " << error[j] << " vs " << fit.dError;
                EXPECT_EQ(candidate[j] != 0, expected) << j << ": E " << fit.dError;
                (expected ? accepted : refused) += 1;
            }
        }
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}

TEST(KernelChoice, GivesThePortableLoopsWhenForcedAndTheFastestOnesWhereTheyRun)
{
    search::ForcePortable(true);
    const search::Kernel portable = search::ChooseKernel();
    EXPECT_EQ(portable.scan, &search::ScanPortable);
    EXPECT_EQ(portable.fit, &search::FitPortable);
    EXPECT_FALSE(portable.avx2);
    EXPECT_FALSE(search::UsesAvxVnni());
    search::ForcePortable(false);
    const search::Kernel chosen = search::ChooseKernel();
    EXPECT_EQ(chosen.avx2, search::UsesAvx2());
    EXPECT_EQ(chosen.vnni, search::UsesAvxVnni());
    EXPECT_EQ(chosen.scan, chosen.vnni   ? &search::ScanAvxVnni
                           : chosen.avx2 ? &search::ScanAvx2
                                         : &search::ScanPortable);
    EXPECT_EQ(chosen.fit, chosen.avx2 ? &search::FitAvx2 : &search::FitPortable);
    search::ForcePlainAvx2(true);
    const search::Kernel plain = search::ChooseKernel();
    EXPECT_FALSE(plain.vnni);
    EXPECT_EQ(plain.scan, plain.avx2 ? &search::ScanAvx2 : &search::ScanPortable);
    search::ForcePlainAvx2(false);
}

}  // namespace
