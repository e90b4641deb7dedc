/*
 * Filters a decoded plane in two stages and reads the description that steers them. Restore copies
 * the input first, so a region or a whole picture that gets no filtering needs no further work.
 * Stage 1 then rewrites the blocks whose region names a preset, and Wiener rewrites the regions
 * flagged for stage 2 from a snapshot of that result. ReadRestoreStream parses the description
 * from its bytes, while Valid and Fits check it against the picture before its values index
 * anything.
 */
#include "codec/adaptive/AdaptiveRestore.h"

#include "codec/adaptive/AdaptiveRestoreKernel.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/RangeDecoder.h"

#include <algorithm>
#include <cstring>

using namespace adaptive;
using namespace adaptive::restore;

namespace {

// Checks the values the filters later use as indices, so their loops need no tests of their own.
// Both per-region vectors must hold columns * rows entries even when their stage is off; a
// description without them ends as a plain copy in Restore.
bool Valid(const RestoreParams& p)
{
    if (p.damping < 3 || p.damping > 10 || p.presets < 1 || p.presets > kRestoreMaxPresets ||
        p.columns < 1 || p.rows < 1 ||
        p.index.size() != static_cast<size_t>(p.columns) * static_cast<size_t>(p.rows))
        return false;
    for (int k = 0; k < p.presets; ++k)
        if (p.preset[k].primary >= kRestorePrimaryLevels ||
            p.preset[k].secondary >= kRestoreSecondaryLevels)
            return false;
    const size_t regions = p.index.size();
    if (p.wienerOn.size() != regions)
        return false;
    if ((p.activityClasses != 1 && p.activityClasses != 3) ||
        (p.directionClasses != 1 && p.directionClasses != 3))
        return false;
    for (const auto& taps : p.taps)
        for (int8_t t : taps)
            if (t < kWienerMin || t > kWienerMax)
                return false;
    // An index below `presets` keeps the lookup of params.preset[k] within the entries checked
    // above.
    return std::all_of(p.index.begin(), p.index.end(), [&](uint8_t v) { return v < p.presets; }) &&
           std::all_of(p.wienerOn.begin(), p.wienerOn.end(), [](uint8_t v) { return v < 2; });
}

// Whether a grid of `regions` belongs to a code whose side at 2^scaleLog times is `side`.
bool Fits(int regions, int side, int scaleLog)
{
    // A width of 1000 at scaleLog 1 counts as 500, so the grid must have (500 + 63) >> 6 = 8
    // columns.
    return regions == RestoreRegions(side >> scaleLog);
}

bool AnyOn(const std::vector<uint8_t>& flags)
{
    return std::any_of(flags.begin(), flags.end(), [](uint8_t v) { return v != 0; });
}

// The second stage over the regions that have it, from `in` into `out`. Each band of 4 rows
// first lays out the taps of every pixel's 4 x 4 block (its class's, or none where the region
// has the stage off: a pixel with no taps keeps its value), then filters whole runs of the
// band's rows at once, the same sums in the same integers as pixel by pixel.
void Wiener(const CGrayImage& in, CGrayImage& out, const RestoreParams& params, int regionShift,
            size_t perThread)
{
    const int w = in.m_nWidth, h = in.m_nHeight;
    const Plane plane(in);
    ptrdiff_t offset[kWienerTaps];
    WienerOffsets(plane.stride, offset);
    const size_t blockRows = static_cast<size_t>((h + kClassBlock - 1) >> kClassBlockLog);
    const int regionWidth = 1 << regionShift;
    // perThread counts rows of 8 x 8 blocks while this stage works in bands of 4 rows, so the
    // factor of 2 keeps a piece at the same number of pixels.
    SplitWork(blockRows, perThread * (kBlock / kClassBlock), [&](size_t first, size_t last) {
        // Scratch belongs to one piece of work, so threads share none of it. Tap k of column x
        // lies at k * w + x, one row of w values per tap.
        std::vector<int16_t> taps(static_cast<size_t>(kWienerTaps) * w);
        std::vector<int32_t> sums(w);
        for (size_t by = first; by < last; ++by) {
            const int y0 = static_cast<int>(by) << kClassBlockLog;
            const int bh = std::min(kClassBlock, h - y0);
            // The grid is counted from the side after its shift, so leftover rows can point past
            // it. A height of 129 at scaleLog 1 gives 64 and one region row, yet y0 = 128 shifts
            // to 1; the clamp hands those rows to the last region. The columns are treated
            // likewise.
            const int ry = std::min(y0 >> regionShift, params.rows - 1);
            const uint8_t* onRow = &params.wienerOn[static_cast<size_t>(ry) * params.columns];
            // The runs of regions with the stage on, in pixels.
            for (int x = 0; x < w;) {
                const int rx = std::min(x >> regionShift, params.columns - 1);
                const int end = rx == params.columns - 1 ? w : std::min(w, (rx + 1) * regionWidth);
                if (!onRow[rx]) {
                    x = end;
                    continue;
                }
                int runEnd = end;
                // Adjacent regions with the stage on join into one run, since the taps are laid
                // out per pixel and may change class anywhere inside it.
                while (runEnd < w && onRow[std::min(runEnd >> regionShift, params.columns - 1)]) {
                    const int r = std::min(runEnd >> regionShift, params.columns - 1);
                    runEnd = r == params.columns - 1 ? w : std::min(w, (r + 1) * regionWidth);
                }
                const int x1 = x, n = runEnd - x1;
                // A run starts at a region's edge, a multiple of at least 64 pixels, so these
                // blocks stay on the picture's 4 x 4 grid.
                for (int x0 = x1; x0 < runEnd; x0 += kClassBlock) {
                    const int bw = std::min(kClassBlock, w - x0);
                    const int8_t* t =
                        params
                            .taps[ClassOf(MeasureBlock(plane.At(x0, y0), plane.stride, bw, bh),
                                          params)]
                            .data();
                    for (int k = 0; k < kWienerTaps; ++k)
                        std::fill_n(&taps[static_cast<size_t>(k) * w + x0], bw, t[k]);
                }
                for (int i = 0; i < bh; ++i)
                    WienerRun(plane.At(x1, y0 + i), n, offset, &taps[x1], static_cast<size_t>(w),
                              sums.data(), out.m_pPixels + static_cast<size_t>(y0 + i) * w + x1);
                x = runEnd;
            }
        }
    });
}

}  // namespace

void adaptive::Restore(const CGrayImage& in, CGrayImage& out, const RestoreParams& params,
                       int scaleLog, int threads)
{
    const int w = in.m_nWidth, h = in.m_nHeight;
    if (out.m_nWidth != w || out.m_nHeight != h || !out.m_pPixels)
        out.Allocate(in.m_nWidth, in.m_nHeight);
    const size_t count = static_cast<size_t>(w) * h;
    if (count == 0)
        return;
    std::memcpy(out.m_pPixels, in.m_pPixels, count);
    // scaleLog is tested before Fits shifts by it. Since the copy is already made, a refusal here
    // leaves `out` equal to `in`.
    if (scaleLog < 0 || scaleLog > 8 || !Valid(params) || !Fits(params.columns, w, scaleLog) ||
        !Fits(params.rows, h, scaleLog))
        return;
    const int regionShift = kRestoreRegionLog + scaleLog;
    const size_t blockRows = static_cast<size_t>((h + kBlock - 1) >> kBlockLog);
    // Rounded up so that no rows are left over: 64 block rows for 3 threads give pieces of 22.
    // With no thread count given, a piece is 8 block rows.
    const size_t perThread = threads > 0 ? (blockRows + threads - 1) / threads : 8;
    const bool wiener = params.wiener && AnyOn(params.wienerOn);
    // With stage 1 idle its output would equal `in`, so stage 2 can read `in` directly and needs
    // no snapshot.
    if (!params.enabled || !AnyOn(params.index)) {
        if (wiener)
            Wiener(in, out, params, regionShift, perThread);
        return;
    }
    const Plane plane(in);
    const ConstrainTable table(params.damping);
    SplitWork(blockRows, perThread, [&](size_t first, size_t last) {
        for (size_t by = first; by < last; ++by) {
            const int y0 = static_cast<int>(by) << kBlockLog, bh = std::min(kBlock, h - y0);
            const int ry = std::min(y0 >> regionShift, params.rows - 1);
            for (int x0 = 0; x0 < w; x0 += kBlock) {
                const int rx = std::min(x0 >> regionShift, params.columns - 1);
                const int k = params.index[static_cast<size_t>(ry) * params.columns + rx];
                if (k == 0)
                    continue;
                const RestorePreset& s = params.preset[k];
                const int bw = std::min(kBlock, w - x0);
                const uint8_t* block = plane.At(x0, y0);
                const Direction d = FindDirection(block, plane.stride, bw, bh);
                // The adjusted strength, not the preset's own, also picks the constraint table and
                // the shift below, so the three must stay in step.
                const int primary = AdjustPrimary(kRestorePrimary[s.primary], d.var);
                const int secondary = kRestoreSecondary[s.secondary];
                const Taps taps(d.dir, plane.stride);
                for (int i = 0; i < bh; ++i)
                    taps.FilterRun(block + i * plane.stride, bw, table.ForStrength(primary),
                                   table.ForStrength(secondary), primary,
                                   ConstrainShift(primary, params.damping), secondary,
                                   ConstrainShift(secondary, params.damping),
                                   out.m_pPixels + static_cast<size_t>(y0 + i) * w + x0);
            }
        }
    });
    // Stage 2 needs stage 1's finished pixels around each pixel it changes, so it reads them from
    // `first` while it writes `out`.
    if (wiener) {
        CGrayImage first;
        first.Allocate(in.m_nWidth, in.m_nHeight);
        std::memcpy(first.m_pPixels, out.m_pPixels, count);
        Wiener(first, out, params, regionShift, perThread);
    }
}

void adaptive::Restore(CGrayImage& plane, const RestoreParams& params, int scaleLog, int threads)
{
    // Leaves before the copy below, which exists only to keep the input apart from the output.
    if (!params.enabled && !params.wiener)
        return;
    CGrayImage copy;
    copy.Allocate(plane.m_nWidth, plane.m_nHeight);
    std::memcpy(copy.m_pPixels, plane.m_pPixels,
                static_cast<size_t>(plane.m_nWidth) * plane.m_nHeight);
    Restore(copy, plane, params, scaleLog, threads);
}

// Parses into a local description and moves it to `params` only after each check has passed.
// RestoreStream gives no bytes when both stages are off, and for such an empty stream this returns
// false too.
bool adaptive::ReadRestoreStream(const uint8_t* data, size_t size, int width, int height,
                                 RestoreParams& params)
{
    if (width < 1 || height < 1 || size < 1 || !data)
        return false;
    RangeDecoder decoder(data, size);
    RestoreBins bins;
    RestoreParams read;
    // CodeRestore refuses values out of range, Overrun() tells of missing bytes and AllRead() of
    // bytes left over.
    if (!CodeRestore(decoder, bins, read, RestoreRegions(width), RestoreRegions(height), 0) ||
        decoder.Overrun() || !decoder.AllRead())
        return false;
    params = std::move(read);
    return true;
}
