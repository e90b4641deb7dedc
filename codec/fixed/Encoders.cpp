// The three encoders. The plain versions below follow the definition of each search to the
// letter and stay as the reference path; the public entry points run the search engine,
// which gives the same results sooner.

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "codec/search/Random.h"
#include "codec/search/SearchEngine.h"

#include <vector>

namespace {

// Per-run data of the plain encoders: range-block statistics and best errors.
struct RangeStats {
    // Origins of the range blocks along each axis. A block's index i counts row by row, columns
    // innermost, and the statistics, the class list and the output arrays are all addressed by
    // that same i.
    std::vector<uint16_t> columns, rows;
    // best[i] is the error a new map for block i has to beat. sr and srr hold the block's pixel
    // sum and sum of squares, at most 64 * 255 = 16320 and 64 * 65025 = 4161600, so 32 bits are
    // ample.
    std::vector<int32_t> best, sr, srr;

    // n must equal rows.size() * columns.size(): the vectors are sized by n, while the loops below
    // walk the two origin lists and index without a check.
    RangeStats(const uint8_t* pixels, uint16_t width, uint16_t height, int32_t n)
        : columns(CFractalCodec::GridOrigins(width, 8)),
          rows(CFractalCodec::GridOrigins(height, 8)),
          best(static_cast<size_t>(n), CFractalCodec::kInitialBestError),
          sr(static_cast<size_t>(n), 0),
          srr(static_cast<size_t>(n), 0)
    {
        int i = 0;
        for (uint16_t ry : rows)
            for (uint16_t rx : columns) {
                for (int a = 0; a < 8; ++a)
                    for (int b = 0; b < 8; ++b) {
                        // The cast makes the row offset a size_t product. In int, a row near 65535
                        // times a width near 65535 would overflow.
                        const int p = pixels[(ry + a) * static_cast<size_t>(width) + rx + b];
                        sr[i] += p;
                        srr[i] += p * p;
                    }
                ++i;
            }
    }
};

// The 64 source pixels of a range block, row by row.
void CopyRangeBlock(const uint8_t* pixels, uint16_t width, uint16_t rx, uint16_t ry, uint8_t* out)
{
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            out[a * 8 + b] = pixels[(ry + a) * static_cast<size_t>(width) + rx + b];
}

// Sum and sum of squares of an averaged domain block.
void DomainSums(const uint8_t* block, double& sd, int32_t& sdd)
{
    // The outputs are cleared here, so callers may pass uninitialised variables. The sums don't
    // depend on pixel order, which is why one call per domain block can serve all eight of its
    // turned versions.
    sd = 0;
    sdd = 0;
    for (int p = 0; p < 64; ++p) {
        sd += block[p];
        sdd += block[p] * block[p];
    }
}

// Sum of products of a range block and an already turned domain block d, paired by position.
// Unlike the plain sums it changes with each turn, so it has to be recomputed for every pair and
// every k; this is the innermost work of the plain searches.
int32_t RangeDot(const uint8_t* pixels, uint16_t width, uint16_t rx, uint16_t ry, const uint8_t* d)
{
    int32_t srd = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            srd += pixels[(ry + a) * static_cast<size_t>(width) + rx + b] * d[a * 8 + b];
    return srd;
}

// Classes of all domain positions (map of W x H, only x <= W-16, y <= H-16 filled) and of
// all range blocks.
void ClassifyAll(const uint8_t* pixels, uint16_t width, uint16_t height, const RangeStats& stats,
                 std::vector<uint8_t>& domainClass, std::vector<uint8_t>& rangeClass)
{
    // The map has a full image width per row so that a position is found as y * width + x. Entries
    // beyond the last domain position stay 0 and say nothing about a class.
    domainClass.assign(static_cast<size_t>(width) * height, 0);
    uint8_t block[64];
    // The limits are computed in int, so an image under 16 pixels on a side gives a negative limit
    // (height 12 gives -4) and the loop doesn't run.
    for (int y = 0; y <= height - 16; ++y)
        for (int x = 0; x <= width - 16; ++x) {
            // The class is taken from the 8 x 8 averaged block, not the 16 x 16 source, because
            // the averaged block is what gets matched against range blocks.
            CFractalCodec::Downsample(pixels, block, width, 16, static_cast<uint16_t>(x),
                                      static_cast<uint16_t>(y));
            domainClass[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(CFractalCodec::ClassifyBlock(block));
        }
    // Appending in the same row and column order as RangeStats makes rangeClass[i] belong to the
    // block of sr[i]. A different order would pair classes with the wrong blocks.
    rangeClass.clear();
    for (uint16_t ry : stats.rows)
        for (uint16_t rx : stats.columns) {
            CopyRangeBlock(pixels, width, rx, ry, block);
            rangeClass.push_back(static_cast<uint8_t>(CFractalCodec::ClassifyBlock(block)));
        }
}

}  // namespace

// Returns 1 when the search ran to its end and 0 when it didn't. m_bReference in the run context
// selects the plain loop; otherwise the engine runs, with zeros for percent and seed, which a full
// search has no use for.
int CFractalCodec::EncodeFull(const uint8_t* pixels, uint16_t width, uint16_t height,
                              int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                              uint16_t* domainX, uint16_t* domainY, int contrastBits,
                              int brightnessBits)
{
    if (Context().m_bReference)
        return EncodeFullPlain(pixels, width, height, contrast, brightness, isometry, domainX,
                               domainY, contrastBits, brightnessBits);
    return EncodeSearch(Method::Full, pixels, width, height, contrast, brightness, isometry,
                        domainX, domainY, contrastBits, brightnessBits, 0, 0);
}

// Same contract and output arrays as EncodeFull, but only pairs of equal class are compared, so a
// map that crosses classes can't be found.
int CFractalCodec::EncodeFast(const uint8_t* pixels, uint16_t width, uint16_t height,
                              int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                              uint16_t* domainX, uint16_t* domainY, int contrastBits,
                              int brightnessBits)
{
    if (Context().m_bReference)
        return EncodeFastPlain(pixels, width, height, contrast, brightness, isometry, domainX,
                               domainY, contrastBits, brightnessBits);
    return EncodeSearch(Method::Fast, pixels, width, height, contrast, brightness, isometry,
                        domainX, domainY, contrastBits, brightnessBits, 0, 0);
}

int CFractalCodec::EncodeMonteCarlo(const uint8_t* pixels, uint16_t width, uint16_t height,
                                    int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                                    uint16_t* domainX, uint16_t* domainY, int contrastBits,
                                    int brightnessBits, int percent, uint32_t seed)
{
    if (Context().m_bReference)
        return EncodeMonteCarloPlain(pixels, width, height, contrast, brightness, isometry, domainX,
                                     domainY, contrastBits, brightnessBits, percent, seed);
    return EncodeSearch(Method::MonteCarlo, pixels, width, height, contrast, brightness, isometry,
                        domainX, domainY, contrastBits, brightnessBits, percent, seed);
}

// Common path of the three entry points into the engine. When Run returns 0 the error measurement
// is skipped, since the maps may then be incomplete.
int CFractalCodec::EncodeSearch(Method method, const uint8_t* pixels, uint16_t width,
                                uint16_t height, int8_t* contrast, uint8_t* brightness,
                                uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                                int contrastBits, int brightnessBits, int percent, uint32_t seed,
                                search::RunStats* stats)
{
    m_dScale = 1.0;
    if (search::Run(Context(), method, pixels, width, height, contrast, brightness, isometry,
                    domainX, domainY, contrastBits, brightnessBits, percent, seed, stats) == 0)
        return 0;
    MeasureImageError(pixels, width, height, contrast, brightness, isometry, domainX, domainY,
                      ContrastScale(contrastBits), BrightnessScale(brightnessBits));
    return 1;
}

// Full search and fast search share one loop: the fast one skips pairs of different class.
static int SearchAllPositions(CFractalCodec& codec, const uint8_t* pixels, uint16_t width,
                              uint16_t height, int8_t* contrast, uint8_t* brightness,
                              uint8_t* isometry, uint16_t* domainX, uint16_t* domainY,
                              int contrastBits, int brightnessBits, bool byClass)
{
    CRunContext& run = codec.Context();
    codec.m_dScale = 1.0;
    run.m_nProgress = 0;
    const double cs = CFractalCodec::ContrastScale(contrastBits);
    const double bs = CFractalCodec::BrightnessScale(brightnessBits);
    const int32_t n = CFractalCode::RangeBlockCount(width, height);
    RangeStats stats(pixels, width, height, n);
    std::vector<uint8_t> domainClass, rangeClass;
    // Without byClass both class vectors stay empty, so every later access to them has to be
    // guarded by byClass.
    if (byClass)
        ClassifyAll(pixels, width, height, stats, domainClass, rangeClass);

    uint8_t averaged[64], turned[64];
    // The fast search has no row to count when no domain block fits across the image.
    const int lastRow = byClass && width < 16 ? -1 : height - 16;
    // With height 256 this visits rows 0 to 240. Below 16 rows it doesn't run at all, which also
    // keeps the divisor height - 15 of the progress line at 1 or more.
    for (int dy = 0; dy <= lastRow; ++dy) {
        for (int dx = 0; dx <= width - 16; ++dx) {
            CFractalCodec::Downsample(pixels, averaged, width, 16, static_cast<uint16_t>(dx),
                                      static_cast<uint16_t>(dy));
            double sd;
            int32_t sdd;
            DomainSums(averaged, sd, sdd);
            // The 0 for a full search is only a filler: the comparison below tests byClass first
            // and never looks at it.
            const uint8_t cls = byClass ? domainClass[static_cast<size_t>(dy) * width + dx] : 0;
            for (int k = 0; k < 8; ++k) {
                CFractalCodec::TransformBlock(averaged, turned, 8, k);
                int i = 0;
                for (uint16_t ry : stats.rows)
                    for (uint16_t rx : stats.columns) {
                        // i must advance on a skipped block too, or the blocks after it would be
                        // matched with the wrong statistics and written to the wrong output
                        // entries.
                        if (byClass && rangeClass[i] != cls) {
                            ++i;
                            continue;
                        }
                        const int32_t srd = RangeDot(pixels, width, rx, ry, turned);
                        // Checked for each compared pair, so a stop takes effect quickly. Relaxed
                        // order is enough because only the flag's own value matters. The output
                        // arrays keep the maps accepted so far and no image error is measured.
                        if (run.m_bStop.load(std::memory_order_relaxed))
                            return 0;
                        // The fit needs only the five sums and the two scales, not the pixels, so
                        // RangeDot is the only pass over pixels per pair.
                        const MapFit fit =
                            CFractalCodec::FitMap(stats.sr[i], stats.srr[i], sd, sdd, srd, cs, bs);
                        // Nothing else in this loop writes best[i], so the search relies on
                        // AcceptMap to lower it on acceptance. The five outputs are written
                        // together, and an entry for which no map is accepted keeps what the
                        // caller had in it.
                        if (CFractalCodec::AcceptMap(fit, cs, bs, stats.best[i])) {
                            domainX[i] = static_cast<uint16_t>(dx);
                            domainY[i] = static_cast<uint16_t>(dy);
                            isometry[i] = static_cast<uint8_t>(k);
                            contrast[i] = static_cast<int8_t>(fit.nContrast);
                            brightness[i] = static_cast<uint8_t>(fit.nBrightness);
                        }
                        ++i;
                    }
            }
        }
        // height - 15 is the number of domain rows: at height 256 the last row, dy = 240, gives
        // 100 * 241 / 241 = 100.
        run.m_nProgress = CFractalCodec::RoundToInt(100.0 * (dy + 1) / (height - 15));
    }
    codec.MeasureImageError(pixels, width, height, contrast, brightness, isometry, domainX, domainY,
                            cs, bs);
    return 1;
}

int CFractalCodec::EncodeFullPlain(const uint8_t* pixels, uint16_t width, uint16_t height,
                                   int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                                   uint16_t* domainX, uint16_t* domainY, int contrastBits,
                                   int brightnessBits)
{
    return SearchAllPositions(*this, pixels, width, height, contrast, brightness, isometry, domainX,
                              domainY, contrastBits, brightnessBits, false);
}

int CFractalCodec::EncodeFastPlain(const uint8_t* pixels, uint16_t width, uint16_t height,
                                   int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                                   uint16_t* domainX, uint16_t* domainY, int contrastBits,
                                   int brightnessBits)
{
    return SearchAllPositions(*this, pixels, width, height, contrast, brightness, isometry, domainX,
                              domainY, contrastBits, brightnessBits, true);
}

// Draws domain positions at random and compares each, in all eight turns, with the range blocks of
// its class. A position drawn twice is simply compared again.
int CFractalCodec::EncodeMonteCarloPlain(const uint8_t* pixels, uint16_t width, uint16_t height,
                                         int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
                                         uint16_t* domainX, uint16_t* domainY, int contrastBits,
                                         int brightnessBits, int percent, uint32_t seed)
{
    CRunContext& run = Context();
    m_dScale = 1.0;
    run.m_nProgress = 0;
    const double cs = ContrastScale(contrastBits);
    const double bs = BrightnessScale(brightnessBits);
    const int32_t n = CFractalCode::RangeBlockCount(width, height);
    RangeStats stats(pixels, width, height, n);
    std::vector<uint8_t> domainClass, rangeClass;
    // The whole domain map is classified before the first trial, because any position may be drawn
    // and its class is then just looked up.
    ClassifyAll(pixels, width, height, stats, domainClass, rangeClass);

    const int64_t trials = MonteCarloTrials(width, height, percent);
    // Seeding comes right before the trials, so the draws start from the given seed.
    SeedRandom(seed);
    uint8_t averaged[64], turned[64];
    for (int64_t t = 0; t < trials; ++t) {
        // x and y are drawn in separate statements, which fixes their order; swapping them would
        // give other positions for the same seed. The draw is scaled to the domain range: at width
        // 256, one at half of kRandomMax lands near x = 120.
        const int x = (NextRandom() * (width - 16)) / kRandomMax;
        const int y = (NextRandom() * (height - 16)) / kRandomMax;
        Downsample(pixels, averaged, width, 16, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        double sd;
        int32_t sdd;
        DomainSums(averaged, sd, sdd);
        const uint8_t cls = domainClass[static_cast<size_t>(y) * width + x];
        for (int k = 0; k < 8; ++k) {
            TransformBlock(averaged, turned, 8, k);
            int i = 0;
            for (uint16_t ry : stats.rows)
                for (uint16_t rx : stats.columns) {
                    if (rangeClass[i] != cls) {
                        ++i;
                        continue;
                    }
                    const int32_t srd = RangeDot(pixels, width, rx, ry, turned);
                    if (run.m_bStop.load(std::memory_order_relaxed))
                        return 0;
                    const MapFit fit = FitMap(stats.sr[i], stats.srr[i], sd, sdd, srd, cs, bs);
                    if (AcceptMap(fit, cs, bs, stats.best[i])) {
                        domainX[i] = static_cast<uint16_t>(x);
                        domainY[i] = static_cast<uint16_t>(y);
                        isometry[i] = static_cast<uint8_t>(k);
                        contrast[i] = static_cast<int8_t>(fit.nContrast);
                        brightness[i] = static_cast<uint8_t>(fit.nBrightness);
                    }
                    ++i;
                }
        }
        // Multiplying by 100.0 first makes the division a floating-point one: with 200 trials, t =
        // 49 gives 25.
        run.m_nProgress = RoundToInt((t + 1) * 100.0 / trials);
    }
    MeasureImageError(pixels, width, height, contrast, brightness, isometry, domainX, domainY, cs,
                      bs);
    return 1;
}
