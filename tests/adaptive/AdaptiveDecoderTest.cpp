// The adaptive decoder against the plain decode that defines its pictures: every map of every
// pass computed from the previous picture, the residual transformed by the whole matrix
// product, the picture filtered leaf by leaf. The decoder computes only the maps whose domain
// changed, on threads; both must give the same pixels at every scale and pass count.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveGeometry.h"
#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveTransform.h"
#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/Crc16.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace adaptive;

namespace {

// Shifts a coordinate or length by a power of two, rounding down when the scale shrinks: 131 at
// scaleLog -1 gives 65, at 2 it gives 524.
int ScaledValue(int v, int scaleLog)
{
    return scaleLog >= 0 ? v << scaleLog : v >> -scaleLog;
}

// Level k - 1 belongs to scan position k, so position 0 never gets a coefficient and stays zero;
// PlainDecode adds the leaf's own mean in its place.
void PlainInverseResidual(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    const int w = 1 << lw, h = 1 << lh;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    std::vector<int64_t> coefficient(static_cast<size_t>(w) * h, 0), t(coefficient.size(), 0);
    for (int k = 1; k <= count; ++k)
        coefficient[scan[k]] = static_cast<int64_t>(levels[k - 1]) * step8;
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    // Rows are transformed first, into t, then columns. Nothing is rounded between the two, so the
    // 64-bit sums are exact and the only rounding is the one at the end.
    for (int v = 0; v < h; ++v)
        for (int j = 0; j < w; ++j)
            for (int u = 0; u < w; ++u)
                t[v * w + j] += coefficient[v * w + u] * bw[u * w + j];
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int64_t sum = 0;
            for (int v = 0; v < h; ++v)
                sum += bh[v * h + i] * t[v * w + j];
            // Adding half of 2^27 before the shift rounds to nearest: a sum of 2^26 gives 1, and
            // 2^26 - 1 gives 0.
            out[i * w + j] = static_cast<int32_t>((sum + (int64_t(1) << 26)) >> 27);
        }
}

// The residual's 4 x 4 cell means the plain way: each cell's sum of the unrounded inverse over
// its 16 pixels, rounded once to sixteenths.
void PlainResidualMeans(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    const int w = 1 << lw, h = 1 << lh;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    for (int ci = 0; ci < h / 4; ++ci)
        for (int cj = 0; cj < w / 4; ++cj) {
            int64_t sum = 0;
            for (int k = 1; k <= count; ++k) {
                // A scan entry is a row-major index, so dividing by the width gives the vertical
                // frequency and the remainder the horizontal one.
                const int v = scan[k] / w, u = scan[k] % w;
                for (int i = 4 * ci; i < 4 * ci + 4; ++i)
                    for (int j = 4 * cj; j < 4 * cj + 4; ++j)
                        sum += static_cast<int64_t>(levels[k - 1]) * step8 * bw[u * w + j] *
                               bh[v * h + i];
            }
            // The shift is 27 bits as in PlainInverseResidual plus 4 for the mean over 16 pixels.
            // Rounding the pixels first and averaging them afterwards could give a different
            // value.
            out[ci * (w / 4) + cj] = static_cast<int32_t>((sum + (int64_t(1) << 30)) >> 31);
        }
}

// Filters the picture in place along the left and top sides of each leaf, so an edge shared by two
// leaves is handled from one side only. Because later edges read pixels that earlier ones have
// changed, the order of passes and leaves is part of the result.
void PlainDeblock(std::vector<uint8_t>& px, int w, int h, const std::vector<Leaf>& leaves,
                  int scaleLog, int q, int strength)
{
    // The thresholds grow with the quantiser step of the smallest leaf and with the strength. A
    // scale of 128 gives alpha 10, beta 3 and limit 3.
    const int scale = MeanStep(q, kMinLog, kMinLog) * (2 + 4 * strength);
    const int alpha = 2 + scale / 16, beta = 1 + scale / 64, limit = 1 + scale / 64;
    auto filter = [=](uint8_t* p1, uint8_t* p0, uint8_t* q0, uint8_t* q1) {
        const int a = *p0, b = *q0;
        // A step of alpha or more is taken for picture content, and a side that varies by beta or
        // more is not flat; either leaves the edge as it is.
        if (std::abs(a - b) >= alpha || std::abs(*p1 - a) >= beta || std::abs(*q1 - b) >= beta)
            return;
        // Only the two pixels touching the edge change. With 100, 100 on one side and 108, 108 on
        // the other, d is (32 - 8 + 4) >> 3 = 3, and the pair becomes 103 and 105.
        const int d = std::clamp((4 * (b - a) + (*p1 - *q1) + 4) >> 3, -limit, limit);
        *p0 = static_cast<uint8_t>(std::clamp(a + d, 0, 255));
        *q0 = static_cast<uint8_t>(std::clamp(b - d, 0, 255));
    };
    // All vertical edges of the whole picture are done before the first horizontal one, which
    // therefore reads pixels already filtered sideways.
    for (int pass = 0; pass < 2; ++pass)
        for (const Leaf& l : leaves) {
            const int x = ScaledValue(l.x, scaleLog), y = ScaledValue(l.y, scaleLog);
            const int bw = ScaledValue(l.Width(), scaleLog), bh = ScaledValue(l.Height(), scaleLog);
            // The filter reads two pixels on each side, so edges at the picture's border or within
            // reach of it are skipped. The loop's end is clipped to h because leaves may extend
            // into the padding, which this picture does not hold.
            if (pass == 0 && x >= 2 && x + 1 < w)
                for (int i = y; i < std::min(y + bh, h); ++i) {
                    uint8_t* r = px.data() + static_cast<size_t>(i) * w + x;
                    filter(r - 2, r - 1, r, r + 1);
                }
            if (pass == 1 && y >= 2 && y + 1 < h)
                for (int j = x; j < std::min(x + bw, w); ++j) {
                    uint8_t* c = px.data() + static_cast<size_t>(y) * w + j;
                    filter(c - 2 * w, c - w, c, c + w);
                }
        }
}

// Declared ahead because the two functions call each other: PlainDecode hands scale -3 to
// PlainEighth, which asks for scale -2, where the recursion ends.
std::vector<std::vector<uint8_t>> PlainDecode(const CAdaptiveCode& code, int scaleLog, int passes);

// At an eighth: the quarter pictures averaged 2 x 2.
std::vector<std::vector<uint8_t>> PlainEighth(const CAdaptiveCode& code, int passes)
{
    std::vector<std::vector<uint8_t>> pictures = PlainDecode(code, -2, passes);
    // Halving the quarter size rounds down, so an odd last column or row is dropped: a width of
    // 100 gives 25 at a quarter and 12 at an eighth, and column 24 goes unused.
    const int qw = code.Width() >> 2, w = code.Width() >> 3, h = code.Height() >> 3;
    for (std::vector<uint8_t>& p : pictures) {
        std::vector<uint8_t> eighth(static_cast<size_t>(w) * h);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                // The average is taken over finished quarter pictures, after their deblocking and
                // restoration, not over the decoder's state. Bytes 10, 11, 11, 11 give (43 + 2) >>
                // 2 = 11.
                const uint8_t* a = &p[static_cast<size_t>(2 * i) * qw + 2 * j];
                eighth[static_cast<size_t>(i) * w + j] =
                    static_cast<uint8_t>((a[0] + a[1] + a[qw] + a[qw + 1] + 2) >> 2);
            }
        p = std::move(eighth);
    }
    return pictures;
}

// The pictures of 0 .. passes passes, decoded the plain way.
std::vector<std::vector<uint8_t>> PlainDecode(const CAdaptiveCode& code, int scaleLog, int passes)
{
    if (scaleLog == -3)
        return PlainEighth(code, passes);
    const Params& p = code.m_params;
    const int pw = code.PaddedWidth(), ph = code.PaddedHeight();
    const int W = ScaledValue(pw, scaleLog), H = ScaledValue(ph, scaleLog);
    // base holds each leaf's mean plus residual at the code's own size, offset the same at the
    // decoded scale. Both count sixteenths of a grey level, while a leaf's mean counts eighths and
    // is therefore doubled: 1024 becomes 2048, which is grey 128.
    std::vector<int32_t> base(static_cast<size_t>(pw) * ph), offset(static_cast<size_t>(W) * H);
    std::vector<int32_t> residual(kRoot * kRoot);
    // At a quarter the offsets are the leaves' means plus their residuals' cell means.
    for (const Leaf& l : code.m_leaves) {
        if (scaleLog != -2)
            break;
        // The buffer still holds the previous leaf's residual, and a leaf without one must add
        // zero.
        std::fill(residual.begin(), residual.end(), 0);
        if (l.residualCount)
            PlainResidualMeans(l.lw, l.lh, &code.m_levels[l.residualStart], l.residualCount,
                               p.ResidualStep8(), residual.data());
        for (int i = 0; i < l.Height() / 4; ++i)
            for (int j = 0; j < l.Width() / 4; ++j)
                offset[static_cast<size_t>(l.y / 4 + i) * W + l.x / 4 + j] =
                    l.mean * 2 + residual[i * (l.Width() / 4) + j];
    }
    for (const Leaf& l : code.m_leaves) {
        if (scaleLog == -2)
            break;
        std::fill(residual.begin(), residual.end(), 0);
        if (l.residualCount)
            PlainInverseResidual(l.lw, l.lh, &code.m_levels[l.residualStart], l.residualCount,
                                 p.ResidualStep8(), residual.data());
        for (int i = 0; i < l.Height(); ++i)
            for (int j = 0; j < l.Width(); ++j)
                base[static_cast<size_t>(l.y + i) * pw + l.x + j] =
                    l.mean * 2 + residual[i * l.Width() + j];
    }
    for (int y = 0; y < H && scaleLog != -2; ++y)
        for (int x = 0; x < W; ++x) {
            int32_t v;
            // Enlarging repeats each offset; half size takes the rounded mean of a 2 x 2 block,
            // still in sixteenths, so no precision is lost to whole grey levels here.
            if (scaleLog >= 0) {
                v = base[static_cast<size_t>(y >> scaleLog) * pw + (x >> scaleLog)];
            } else {
                const int32_t* a = &base[static_cast<size_t>(2 * y) * pw + 2 * x];
                v = (a[0] + a[1] + a[pw] + a[pw + 1] + 2) >> 2;
            }
            offset[static_cast<size_t>(y) * W + x] = v;
        }
    const int vw = ScaledValue(code.Width(), scaleLog), vh = ScaledValue(code.Height(), scaleLog);
    // Two buffers keep a pass from reading its own output: every map reads state, the previous
    // picture, and writes next. Decoding starts from mid-grey, 128 in sixteenths.
    std::vector<int16_t> state(offset.size(), 128 * 16), next(offset.size());
    std::vector<std::vector<uint8_t>> pictures;
    // Half of the contrast's divisor, added before the shift to round to nearest; contrastBits
    // must be at least 1 for this shift to be valid.
    const int cb = p.contrastBits, half = 1 << (cb - 1);
    // The picture is stored before the maps are applied, so entry 0 is the grey start and the
    // result holds passes + 1 pictures, indexed by the number of passes done.
    for (int pass = 0;; ++pass) {
        // Crops the padded state, whose rows are W long, to the visible vw by vh and rounds
        // sixteenths to bytes: 2055 gives 128, 2056 gives 129.
        std::vector<uint8_t> picture(static_cast<size_t>(vw) * vh);
        for (int i = 0; i < vh; ++i)
            for (int j = 0; j < vw; ++j)
                picture[static_cast<size_t>(i) * vw + j] = static_cast<uint8_t>(
                    std::min((state[static_cast<size_t>(i) * W + j] + 8) >> 4, 255));
        // Both filters change only the shown copy. The state stays unfiltered, so the next pass
        // does not build on filtered pixels, and the untouched start picture is not filtered at
        // all.
        if (p.deblock && pass > 0)
            PlainDeblock(picture, vw, vh, code.m_leaves, scaleLog, p.meanQ, p.deblockStrength);
        // Then the restoration filter, which its own test holds to its plain definition.
        if (pass > 0 && (code.Restoration().enabled || code.Restoration().wiener)) {
            CGrayImage shown;
            shown.Allocate(static_cast<uint16_t>(vw), static_cast<uint16_t>(vh));
            std::copy(picture.begin(), picture.end(), shown.m_pPixels);
            Restore(shown, code.Restoration(), scaleLog, 1);
            std::copy(shown.m_pPixels, shown.m_pPixels + picture.size(), picture.begin());
        }
        pictures.push_back(std::move(picture));
        if (pass == passes)
            return pictures;
        for (const Leaf& l : code.m_leaves) {
            const int x = ScaledValue(l.x, scaleLog), y = ScaledValue(l.y, scaleLog);
            // A 4 x 4 leaf is a single pixel at a quarter, the smallest case the arithmetic below
            // must handle.
            const int w = 1 << (l.lw + scaleLog), h = 1 << (l.lh + scaleLog);
            const int dx = ScaledValue(l.domainX, scaleLog), dy = ScaledValue(l.domainY, scaleLog);
            std::vector<int> domain(static_cast<size_t>(w) * h);
            int64_t sum = 0;
            for (int i = 0; l.fractal && i < h; ++i)
                for (int j = 0; j < w; ++j) {
                    // The domain is twice the leaf's width and height, and each 2 x 2 block of it
                    // is averaged to one pixel. Leaves that are not fractal skip this and keep a
                    // sum of zero.
                    const int16_t* a = &state[static_cast<size_t>(dy + 2 * i) * W + dx + 2 * j];
                    domain[i * w + j] = (a[0] + a[1] + a[W] + a[W + 1] + 2) >> 2;
                    sum += domain[i * w + j];
                }
            // n is the base-two logarithm of the leaf's pixel count, so the mean is a rounded
            // shift. For a single pixel n is 0 and n - 1 would be an invalid shift, so the sum is
            // used as it is.
            const int n = l.lw + l.lh + 2 * scaleLog;
            const int dm =
                n ? static_cast<int>((sum + (int64_t(1) << (n - 1))) >> n) : static_cast<int>(sum);
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) {
                    const size_t at = static_cast<size_t>(y + i) * W + x + j;
                    int v = offset[at];
                    if (l.fractal) {
                        int si, sj;
                        IsometrySource(l.isometry, i, j, w, h, si, sj);
                        // Taking out the domain's mean leaves the level to the offset, and the map
                        // adds only scaled detail. With contrastBits 4, contrast 8 and a deviation
                        // of 33, it adds (264 + 8) >> 4 = 17.
                        v += (l.contrast * (domain[si * w + sj] - dm) + half) >> cb;
                    }
                    // 4080 is 255 in sixteenths; the clamp is part of the decode, since the next
                    // pass reads the clamped value.
                    next[at] = static_cast<int16_t>(std::clamp(v, 0, 4080));
                }
        }
        // Swapped only after the last leaf, so that all maps of a pass see the same previous
        // picture.
        state.swap(next);
    }
}

// Encodes with a fixed format so that the unchecked downcast holds: the request must ask for
// Adaptive. Ownership passes from the base pointer to the returned one, and a null code stays
// null.
std::unique_ptr<CAdaptiveCode> Encoded(const CGrayImage& image, double quality)
{
    EncodeRequest request;
    request.format = EncodeRequest::Format::Adaptive;
    request.quality = quality;
    CRunContext run;
    EncodeFigures figures;
    std::unique_ptr<CCode> code = EncodeImage(image, request, run, figures);
    return std::unique_ptr<CAdaptiveCode>(static_cast<CAdaptiveCode*>(code.release()));
}

// Reads a stored code; the file must hold an adaptive one, as the cast does not check. A failed
// read is recorded but does not stop the test, so callers assert the pointer before using it.
std::unique_ptr<CAdaptiveCode> Stored(const std::string& name)
{
    CFile in(TestData(name), CFile::modeRead);
    std::unique_ptr<CCode> code = ReadAnyCode(in);
    EXPECT_TRUE(code);
    return std::unique_ptr<CAdaptiveCode>(static_cast<CAdaptiveCode*>(code.release()));
}

std::unique_ptr<CAdaptiveCode> EncodedFile(const std::string& file, double quality)
{
    CGrayImage image;
    CFile in(TestData(file), CFile::modeRead);
    EXPECT_TRUE(image.ReadImage(in));
    return Encoded(image, quality);
}

// A picture of noise and steps: maps of every size and isometry, flickering to the end.
std::unique_ptr<CAdaptiveCode> EncodedNoise(int w, int h, uint32_t seed, double quality)
{
    CGrayImage image;
    image.Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    std::mt19937 random(seed);
    // The left third draws from 40 to 119 and the rest from 160 to 239, so the ranges never
    // overlap and the step between them survives the noise. The fixed seed makes the picture
    // repeatable.
    for (int i = 0; i < w * h; ++i)
        image.m_pPixels[i] = static_cast<uint8_t>((i % w < w / 3 ? 40 : 160) + random() % 80);
    return Encoded(image, quality);
}

}  // namespace

TEST(AdaptiveDecoder, GivesThePlainDecodesPicturesAtEveryScaleAndPassCount)
{
    struct Case {
        std::string name;
        std::unique_ptr<CAdaptiveCode> code;
        int passes;
    };
    // Cases are pushed one at a time because they own their code through a unique_ptr, and an
    // initializer list would have to copy them.
    std::vector<Case> cases;
    cases.push_back({"stored camera128-q50", Stored("adaptive/camera128-q50.tyx"), 14});
    cases.push_back({"camera131x97 q20", EncodedFile("camera131x97.bmp", 20), 10});
    cases.push_back({"camera256 q90", EncodedFile("camera256.bmp", 90), 12});
    cases.push_back({"noise 70x45 q60", EncodedNoise(70, 45, 3, 60), 24});
    // The filter at its strongest, where edges two pixels apart meet at half size.
    cases.push_back({"camera131x97 q40 deblocked", EncodedFile("camera131x97.bmp", 40), 8});
    // Set on the finished code, before any decode starts, so the plain decode and the decoder both
    // read the changed parameters.
    cases.back().code->m_params.deblock = true;
    cases.back().code->m_params.deblockStrength = 3;
    for (const Case& c : cases) {
        ASSERT_TRUE(c.code) << c.name;
        for (int scaleLog = -3; scaleLog <= 2; ++scaleLog) {
            SCOPED_TRACE(c.name + " at scale 2^" + std::to_string(scaleLog));
            // Larger sizes show the own size's picture enlarged, pass by pass.
            std::vector<std::vector<uint8_t>> plain =
                PlainDecode(*c.code, std::min(scaleLog, 0), c.passes);
            if (scaleLog > 0)
                for (std::vector<uint8_t>& picture : plain) {
                    // The pixel count grows with the square of the scale: four times at scaleLog
                    // 1, sixteen times at 2.
                    std::vector<uint8_t> zoomed(picture.size() << (2 * scaleLog));
                    Zoom(picture.data(), c.code->Width(), c.code->Height(), c.code->Width(),
                         scaleLog, zoomed.data());
                    picture = std::move(zoomed);
                }
            auto decoder = c.code->StartDecode(std::ldexp(1.0, scaleLog));
            ASSERT_TRUE(decoder);
            // Pass 0 compares the start picture before any call to Pass, and comparing after each
            // one shows the first pass that goes wrong, not just a wrong end.
            for (int pass = 0; pass <= c.passes; ++pass) {
                if (pass > 0)
                    decoder->Pass();
                const CGrayImage& p = decoder->Picture();
                ASSERT_EQ(std::vector<uint8_t>(p.m_pPixels, p.m_pPixels + plain[pass].size()),
                          plain[pass])
                    << "after " << pass << " passes";
            }
        }
    }
}

// A picture of more leaves than one thread takes, decoded pass by pass on every thread.
TEST(AdaptiveDecoder, ManyLeavesOnThreadsGiveThePlainPictures)
{
    std::unique_ptr<CAdaptiveCode> code = EncodedFile("camera512.bmp", 80);
    ASSERT_TRUE(code);
    // Keeps the test meaningful: with fewer leaves it could pass without the work ever being
    // split.
    ASSERT_GT(code->m_leaves.size(), 4096u);
    code->m_params.deblock = true;
    code->m_params.deblockStrength = 1;
    for (int scaleLog : {-3, -2, -1, 0}) {
        const std::vector<std::vector<uint8_t>> plain = PlainDecode(*code, scaleLog, 6);
        auto decoder = code->StartDecode(std::ldexp(1.0, scaleLog));
        for (int pass = 1; pass <= 6; ++pass) {
            decoder->Pass();
            const CGrayImage& p = decoder->Picture();
            ASSERT_EQ(std::vector<uint8_t>(p.m_pPixels, p.m_pPixels + plain[pass].size()),
                      plain[pass])
                << "scale 2^" << scaleLog << ", after " << pass << " passes";
        }
    }
}

TEST(AdaptiveDecoder, InverseResidualIsThePlainMatrixProduct)
{
    std::mt19937 random(11);
    int32_t fast[kRoot * kRoot], plain[kRoot * kRoot];
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh)
            for (int trial = 0; trial < 6; ++trial) {
                // n is the block's pixel count. At most n - 1 levels fit, because scan position 0
                // has none; the dense trials fill them all.
                const int n = (1 << lw) << lh;
                // Sparse and dense levels, the largest a code may hold among them.
                const int count = trial < 3 ? 1 + static_cast<int>(random() % 6) : n - 1;
                const int step8 = trial == 5 ? 1 << 18 : 1 + static_cast<int>(random() % 400);
                // Bounds level times step by 2^19 and the level by 16 bits: a step of 400 allows
                // levels up to 1310, the largest step, 2^18, only 2.
                const int maxLevel = std::min(32767, (1 << 19) / step8);
                std::vector<int16_t> levels(count);
                for (int16_t& v : levels)
                    v = random() % 3
                            ? 0
                            : static_cast<int16_t>(static_cast<int>(random() % (2 * maxLevel + 1)) -
                                                   maxLevel);
                // The last level is forced to an extreme, its sign alternating by trial, so count
                // really ends at a nonzero level and both signs of the limit are tried.
                levels.back() = static_cast<int16_t>(trial % 2 ? maxLevel : -maxLevel);
                InverseResidual(lw, lh, levels.data(), count, step8, fast);
                PlainInverseResidual(lw, lh, levels.data(), count, step8, plain);
                ASSERT_TRUE(std::equal(fast, fast + n, plain)) << (1 << lw) << " x " << (1 << lh);
                // The cell means of a quarter-size decode.
                InverseResidualMeans(lw, lh, levels.data(), count, step8, fast);
                PlainResidualMeans(lw, lh, levels.data(), count, step8, plain);
                ASSERT_TRUE(std::equal(fast, fast + n / 16, plain))
                    << (1 << lw) << " x " << (1 << lh) << " at a quarter";
            }
}

TEST(AdaptiveDecoder, ChecksumIsTheBitwiseCrc)
{
    const char* check = "123456789";
    // 0x29B1 is the well-known check value of the CRC with polynomial 0x1021 and start 0xFFFF;
    // with no bytes the start value comes back unchanged.
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(1000);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        // Each byte enters at the top, and the polynomial is applied whenever a one is shifted
        // out. The casts drop bits above the sixteenth, which would otherwise stay in the wider
        // int.
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    EXPECT_EQ(Crc16(bytes.data(), bytes.size()), crc);
}

// A thread count caps the threads a decode's work runs on, and none changes a part's result.
TEST(AdaptiveDecoder, SplitWorkKeepsToItsThreadCount)
{
    for (int limit : {1, 2, 3}) {
        std::mutex lock;
        std::set<std::thread::id> seen;
        std::vector<int> done(1000, 0);
        SplitWork(done.size(), 1, limit, [&](size_t first, size_t last) {
            {
                // Parts may run at once, so the shared set needs the lock; the inner block
                // releases it before the work. The counters need none as long as the parts do not
                // overlap.
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            }
            for (size_t i = first; i < last; ++i)
                ++done[i];
        });
        // The limit is an upper bound: using fewer threads is allowed.
        EXPECT_LE(seen.size(), static_cast<size_t>(limit));
        // A count of exactly one everywhere shows that the parts cover the range without gap or
        // overlap; a skipped item would hold 0, a repeated one 2.
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), 1000) << limit << " threads";
    }
    std::set<std::thread::id> one;
    SplitWork(100000, 1, 1, [&](size_t, size_t) { one.insert(std::this_thread::get_id()); });
    // With a limit of one, the work must run on the calling thread itself, not on a single helper;
    // that is also why this callback takes no lock.
    EXPECT_EQ(one, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Read and decoded on 1, 2, 3 and 16 threads, grey and colour files of one and of two slices
// (with restoration and deblocking) give the pictures of every hardware thread.
TEST(AdaptiveDecoder, EveryThreadCountGivesTheSamePictures)
{
    for (const char* name :
         {"conformance-v3/c-wide4100x260-444-q15.tyx", "conformance-v3/c-blobs150x100-420-q30.tyx",
          "conformance-v3/g-camera131x97-q75.tyx"}) {
        const std::string bytes = ReadWholeFile(TestData(name));
        ASSERT_FALSE(bytes.empty()) << name;
        // Reads the code afresh from memory each time, so the thread count applies to parsing as
        // well as to decoding.
        auto decode = [&](double scale, int threads) {
            CMemFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            std::unique_ptr<CCode> code = ReadAnyCode(file, nullptr, threads);
            CColorImage picture;
            // The && keeps a null code from being dereferenced. A failure is only recorded here,
            // and the empty check on the reference picture below stops the test if nothing was
            // decoded.
            EXPECT_TRUE(code && DecodeCode(*code, scale, -1, picture, threads)) << name;
            return std::vector<uint8_t>(
                picture.Pixels(),
                picture.Pixels() + size_t{picture.Width()} * picture.Height() * 3);
        };
        for (double scale : {0.125, 0.25, 0.5, 1.0, 2.0}) {
            // A thread count of 0 stands for every hardware thread and gives the reference the
            // capped decodes are compared with.
            const std::vector<uint8_t> every = decode(scale, 0);
            ASSERT_FALSE(every.empty());
            for (int threads : {1, 2, 3, 16})
                EXPECT_EQ(decode(scale, threads), every)
                    << name << " at " << scale << " on " << threads << " threads";
        }
    }
}
