#pragma once
// The restoration filter after deblocking, in two stages whose use the encoder chooses region
// by region (the chooser and the writer are AdaptiveRestoreChooser.h; the shared arithmetic is
// AdaptiveRestoreKernel.h).
//
// Stage 1, directional deringing. The plane is cut into 8 x 8 blocks; each block takes the
// direction (one of eight, 22.5 degrees apart) along which its pixels vary least, found from
// the decoded pixels alone. Every pixel moves towards its neighbours at distances 1 and 2 along
// that direction (primary taps, weights 4 and 2) and across it at +-45 degrees (secondary taps,
// weights 2 and 1), each difference d passed through a constraint that lets small ones through
// and shuts off large ones (edges): sign(d) min(|d|, max(0, S - (|d| >> (damping - log2 S)))).
// The primary strength is lowered where the block has no clear direction; the result stays
// between the smallest and the largest pixel read.
// Stage 2, on stage 1's output: the pixel plus a weighted sum of the second differences
// x(+o) + x(-o) - 2x over the twelve point-symmetric pairs of a diamond of radius 3, weights
// in 1/128 fitted by least squares per picture and per class of 4 x 4 blocks (by activity and
// direction, see kWienerClasses); it sharpens as well as smooths. (Radius 2 gave 0.01 dB less
// at equal rate; the classes gain 0.01 dB at low rates, 0.015 at high ones.)
// Integers only, so every machine gives the same pixels; each stage reads only its input
// plane, so threads over rows give the same pixels too.
//
// The description (per picture): stage 1 on or off, a damping 3..10, up to seven presets
// besides preset 0 ("off"), each a primary strength (of 16, up to 28) and a secondary one
// (0, 1, 2 or 4); stage 2 on or off, its classes and each class's twelve taps. Per region of
// 64 x 64 pixels of the code, row by row: the preset's index and stage 2's flag, in adaptive
// bins. On the grey tuning photographs 20 to 200 bytes, 50 to 60 on average.
//
// Where it works (TYX version 3, AdaptiveCode.h). Cost, one Zen 3 core under load: Restore 30
// to 55 ns a pixel (a 512 x 512 picture with every region on: 14 ms, about what its whole
// decode takes); ChooseRestore about 0.7 us a pixel. Both share their work among threads.
//   - Decode: CAdaptiveDecoder::MakePicture, right after Deblock() once a pass has been made,
//     on the picture shown only, so it never feeds back into the next pass. The larger sizes
//     enlarge the own size's restored picture (AdaptiveZoom.h). Restore itself still works
//     enlarged (scaleLog > 0), the regions scaled with the picture (64 << scaleLog pixels),
//     blocks 8 x 8: measured by shrinking a double-size decode back 2 x 2, it gained about
//     half of what it gains at scale 0. Below scale 0 Restore leaves the picture as it is: there it
//     lowered the PSNR of half-size decodes (against the original averaged 2 x 2) by up to
//     1.4 dB.
//   - Encode: once, after the rate control (Encoder::ChooseRestoration on the deblocked
//     picture, with the lambda of the code kept), not in every trial; under --bpp the rate
//     control leaves an allowance for the description and stages are dropped while the file
//     is above the rate. Colour: luma only by default (the chroma planes' filters gained
//     nothing at equal rate on colour photographs).
//   - File: CodeRestore() in a range-coded stream of its own at the head of each plane's body
//     (the file's checksum covers it): RestoreStream() (AdaptiveRestoreChooser.h) writes it,
//     ReadRestoreStream() reads it. The grid is RestoreRegions() of the plane's visible width
//     and height.

#include "codec/adaptive/AdaptiveBins.h"
#include "image/GrayImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

constexpr int kRestoreRegionLog = 6;  // regions 64 x 64 at the code's size
constexpr int kRestoreMaxPresets = 8;
// The strengths a preset can name: a primary one of 16 (4 bits), a secondary one of 4 (2 bits).
// (Eight secondary strengths up to 12 gained nothing on photographs and doubled the choice.)
constexpr int kRestorePrimaryLevels = 16, kRestoreSecondaryLevels = 4;
constexpr int kRestorePrimary[kRestorePrimaryLevels] = {0, 1,  2,  3,  4,  5,  6,  7,
                                                        8, 10, 12, 14, 16, 20, 24, 28};
constexpr int kRestoreSecondary[kRestoreSecondaryLevels] = {0, 1, 2, 4};
constexpr int kWienerTaps = 12;  // point-symmetric pairs of a diamond of radius 3
constexpr int kWienerShift = 7;  // taps in 1/128
constexpr int kWienerMin = -64, kWienerMax = 63;
// Stage 2's pixels fall in classes by their 4 x 4 block's activity (the sum of the absolute
// horizontal and vertical second differences: below, between or above two thresholds) and
// direction (neither, horizontal, vertical: one sum above twice the other); each class has its
// taps. A picture uses 1 or 3 activity classes and 1 or 3 direction classes.
constexpr int kWienerClasses = 9;
constexpr int kWienerMaxThreshold = (1 << 14) - 1;

struct RestorePreset {
    uint8_t primary = 0;    // 0..15, the strength kRestorePrimary[primary]
    uint8_t secondary = 0;  // 0..3, the strength kRestoreSecondary[secondary]
    bool operator==(const RestorePreset&) const = default;
};

struct RestoreParams {
    bool enabled = false;
    uint8_t damping = 4;  // 3..10
    uint8_t presets = 1;  // 1..8, preset 0 being off
    std::array<RestorePreset, kRestoreMaxPresets> preset{};
    int columns = 0, rows = 0;   // regions across and down
    std::vector<uint8_t> index;  // per region, row by row, below `presets`
    // The second stage, on the first one's output.
    bool wiener = false;
    uint8_t activityClasses = 1, directionClasses = 1;  // 1 or 3 each
    std::array<uint16_t, 2> thresholds{};               // of activity, with 3 classes
    // Per class activity * directionClasses + direction; kWienerMin..kWienerMax.
    std::array<std::array<int8_t, kWienerTaps>, kWienerClasses> taps{};
    std::vector<uint8_t> wienerOn;  // per region, 0 or 1
    bool operator==(const RestoreParams&) const = default;
};

// Regions across (or down) a side of the code's picture.
inline int RestoreRegions(int side)
{
    return (side + (1 << kRestoreRegionLog) - 1) >> kRestoreRegionLog;
}

// The filter from `in` into `out` (allocated to in's size), or in place. scaleLog as the
// decoder's; threads 0: as many as the machine has. Off (or no region on) copies, and so do
// a scale below 0 and params whose grid is not the picture's.
void Restore(const CGrayImage& in, CGrayImage& out, const RestoreParams& params, int scaleLog = 0,
             int threads = 0);
void Restore(CGrayImage& plane, const RestoreParams& params, int scaleLog = 0, int threads = 0);

// The description from its stream in a plane's body (RestoreStream) for a plane of width x
// height pixels; false, with params untouched, on damaged bytes (values out of range, bytes
// missing or left over, no bytes at all). Reads nothing outside [data, data + size).
bool ReadRestoreStream(const uint8_t* data, size_t size, int width, int height,
                       RestoreParams& params);

// The adaptive contexts of the description.
struct RestoreBins {
    Bin enabled;
    Bin index[2][kRestoreMaxPresets];  // by whether the left region is off, per tree node
    Bin wiener;
    Bin wienerOn[3];  // by the left and top regions' flags
    Bin tapZero[kWienerTaps], tapSign[kWienerTaps], tapPrefix[8];
};

// A value of `bits` bits, each bin at even odds.
template <class C>
int CodeRestoreLiteral(C& coder, int value, int bits, int kind)
{
    int v = 0;
    for (int b = bits - 1; b >= 0; --b) {
        Bin even;
        v = 2 * v + coder.Bit(even, (value >> b) & 1, kind);
    }
    return v;
}

// A tap: zero or not, its sign, then its magnitude - 1 in Exp-Golomb of order 1 with adaptive
// prefix bins (taps are mostly small). False when a read tap is out of range.
template <class C>
bool CodeRestoreTap(C& coder, RestoreBins& bins, int k, int8_t& tap, int kind)
{
    if (!coder.Bit(bins.tapZero[k], tap != 0, kind)) {
        tap = 0;
        return true;
    }
    const int negative = coder.Bit(bins.tapSign[k], tap < 0, kind);
    const int v = (tap < 0 ? -tap : tap) - 1 + 2;  // >= 2: order 1
    int bits = 0;
    if (!C::kReading)
        while ((v >> (bits + 1)) != 0)
            ++bits;
    int prefix = 1;  // at least the two bits of order 1
    while (coder.Bit(bins.tapPrefix[std::min(prefix, 7)], prefix < bits, kind)) {
        if (++prefix > 7)
            return false;
    }
    int read = 1;
    for (int b = prefix - 1; b >= 0; --b)
        read = 2 * read + CodeRestoreLiteral(coder, (v >> b) & 1, 1, kind);
    const int magnitude = read - 2 + 1;
    if (magnitude > (negative ? -kWienerMin : kWienerMax))
        return false;
    tap = static_cast<int8_t>(negative ? -magnitude : magnitude);
    return true;
}

// The description through any coder (RangeEncoder, RangeDecoder, CostCoder) for a grid of
// columns x rows regions. Returns false when read values are out of range (params then holds
// what was read so far); a reader must also check the decoder's Overrun().
template <class C>
bool CodeRestore(C& coder, RestoreBins& bins, RestoreParams& p, int columns, int rows, int kind)
{
    const size_t regions = static_cast<size_t>(columns) * rows;
    p.columns = columns;
    p.rows = rows;
    if (C::kReading) {
        p.index.assign(regions, 0);
        p.wienerOn.assign(regions, 0);
    }
    p.enabled = coder.Bit(bins.enabled, p.enabled, kind);
    if (!p.enabled) {
        p.presets = 1;
    } else {
        p.damping = static_cast<uint8_t>(3 + CodeRestoreLiteral(coder, p.damping - 3, 3, kind));
        p.presets = static_cast<uint8_t>(1 + CodeRestoreLiteral(coder, p.presets - 1, 3, kind));
        if (p.presets < 2 || p.damping > 10)
            return false;
        p.preset[0] = RestorePreset{};
        for (int k = 1; k < p.presets; ++k) {
            RestorePreset& s = p.preset[k];
            s.primary = static_cast<uint8_t>(CodeRestoreLiteral(coder, s.primary, 4, kind));
            s.secondary = static_cast<uint8_t>(CodeRestoreLiteral(coder, s.secondary, 2, kind));
        }
        int depth = 0;
        while ((1 << depth) < p.presets)
            ++depth;
        for (size_t r = 0; r < regions; ++r) {
            const int left = r % columns ? p.index[r - 1] : 0;
            Bin* tree = bins.index[left != 0];
            int node = 1, read = 0;
            for (int b = depth - 1; b >= 0; --b) {
                const int bit = coder.Bit(tree[node], (p.index[r] >> b) & 1, kind);
                read = 2 * read + bit;
                node = 2 * node + bit;
            }
            if (read >= p.presets)
                return false;
            p.index[r] = static_cast<uint8_t>(read);
        }
    }
    p.wiener = coder.Bit(bins.wiener, p.wiener, kind);
    if (!p.wiener)
        return true;
    p.activityClasses =
        static_cast<uint8_t>(1 + 2 * CodeRestoreLiteral(coder, p.activityClasses == 3, 1, kind));
    p.directionClasses =
        static_cast<uint8_t>(1 + 2 * CodeRestoreLiteral(coder, p.directionClasses == 3, 1, kind));
    if (p.activityClasses == 3)
        for (uint16_t& t : p.thresholds)
            t = static_cast<uint16_t>(CodeRestoreLiteral(coder, t, 14, kind));
    for (int c = 0; c < p.activityClasses * p.directionClasses; ++c)
        for (int k = 0; k < kWienerTaps; ++k)
            if (!CodeRestoreTap(coder, bins, k, p.taps[c][k], kind))
                return false;
    for (size_t r = 0; r < regions; ++r) {
        const int left = r % columns ? p.wienerOn[r - 1] : 0;
        const int top = r >= static_cast<size_t>(columns) ? p.wienerOn[r - columns] : 0;
        p.wienerOn[r] =
            static_cast<uint8_t>(coder.Bit(bins.wienerOn[left + top], p.wienerOn[r], kind));
    }
    return true;
}

}  // namespace adaptive
