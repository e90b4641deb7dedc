#pragma once
// The restoration filter after deblocking: a directional deringing filter whose strengths the
// encoder chooses region by region (the chooser and the writer are AdaptiveRestoreChooser.h).
//
// The filter. The plane is cut into 8 x 8 blocks; each block takes the direction (one of eight,
// 22.5 degrees apart) along which its pixels vary least, found from the decoded pixels alone.
// Every pixel then moves towards its neighbours at distances 1 and 2 along that direction (the
// primary taps, weights 4 and 2) and across it at +-45 degrees (the secondary taps, weights 2
// and 1), each difference passed through a constraint that lets small ones through and shuts
// off large ones (edges): f(d) = sign(d) min(|d|, max(0, S - (|d| >> (damping - log2 S)))).
// The primary strength is lowered where the block has no clear direction; the result stays
// between the smallest and the largest pixel the taps read. Integers only, so every machine
// gives the same pixels; the output depends only on the input plane, so threads over rows
// give the same pixels too.
//
// The description (per picture): on or off; a damping 3..6; up to seven presets besides the
// always-present preset 0, "off", each a primary strength 0..15 and a secondary strength
// 0, 1, 2 or 4. Per region of 64 x 64 pixels of the code, row by row: the index of its preset.
//
// Wiring it into a decoder (cost: about 30-60 ns a pixel on one core, threads over rows):
//   - Decode: after Deblock(), on the picture a decode shows: Restore(picture, params, scaleLog).
//     At 2^scaleLog times the size the regions scale with the picture (64 << scaleLog pixels)
//     and the blocks stay 8 x 8; the pixels the encoder measured are those at scale 0, and the
//     other scales get a filter of the same strengths (sound, but not what was measured).
//     Restore only the picture shown after the last pass, or every pass's: it reads nothing
//     of the decoder's state, so it never feeds back into the next pass.
//   - Encode: once the passes and the deblocking filter are chosen (Encoder::Finish), call
//     ChooseRestore(original, deblocked picture at scale 0, lambda) with the lambda the code
//     was decided with (squared grey levels per bit, as in Encoder::Decide), keep its params
//     and error; for colour call it per plane with that plane's lambda.
//   - File: WriteRestore() gives bytes (with a CRC-16) to store with their length,
//     ReadRestore() reads them; or code CodeRestore() into the code's own range coder stream
//     (covered by the body's checksum), which saves the CRC and a byte or two of flushing.
//     RestoreRegions() gives the grid the description needs: the code's visible size.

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
constexpr int kWienerTaps = 6;   // point-symmetric pairs of a diamond of radius 2
constexpr int kWienerShift = 7;  // taps in 1/128
constexpr int kWienerMin = -64, kWienerMax = 63;

struct RestorePreset {
    uint8_t primary = 0;    // 0..15, the strength kRestorePrimary[primary]
    uint8_t secondary = 0;  // 0..3, the strength kRestoreSecondary[secondary]
    bool operator==(const RestorePreset&) const = default;
};

struct RestoreParams {
    bool enabled = false;
    uint8_t damping = 4;  // 3..6
    uint8_t presets = 1;  // 1..8, preset 0 being off
    std::array<RestorePreset, kRestoreMaxPresets> preset{};
    int columns = 0, rows = 0;   // regions across and down
    std::vector<uint8_t> index;  // per region, row by row, below `presets`
    // The second stage, on the first one's output.
    bool wiener = false;
    std::array<int8_t, kWienerTaps> taps{};  // kWienerMin..kWienerMax
    std::vector<uint8_t> wienerOn;           // per region, 0 or 1
    bool operator==(const RestoreParams&) const = default;
};

// Regions across (or down) a side of the code's picture.
inline int RestoreRegions(int side)
{
    return (side + (1 << kRestoreRegionLog) - 1) >> kRestoreRegionLog;
}

// The filter from `in` into `out` (allocated to in's size), or in place. scaleLog as the
// decoder's; threads 0: as many as the machine has. Off (or no region on) copies, and so do
// params whose grid is not the picture's.
void Restore(const CGrayImage& in, CGrayImage& out, const RestoreParams& params, int scaleLog = 0,
             int threads = 0);
void Restore(CGrayImage& plane, const RestoreParams& params, int scaleLog = 0, int threads = 0);

// The description from bytes of WriteRestore() for a code of width x height pixels; false,
// with params untouched, on damaged bytes (checksum, values out of range, bytes missing or
// left over). Reads nothing outside [data, data + size).
bool ReadRestore(const uint8_t* data, size_t size, int width, int height, RestoreParams& params);

// The adaptive contexts of the description.
struct RestoreBins {
    Bin enabled;
    Bin index[2][kRestoreMaxPresets];  // by whether the left region is off, per tree node
    Bin wiener;
    Bin wienerOn[3];  // by the left and top regions' flags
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
    for (int8_t& t : p.taps)
        t = static_cast<int8_t>(CodeRestoreLiteral(coder, t - kWienerMin, 7, kind) + kWienerMin);
    for (size_t r = 0; r < regions; ++r) {
        const int left = r % columns ? p.wienerOn[r - 1] : 0;
        const int top = r >= static_cast<size_t>(columns) ? p.wienerOn[r - columns] : 0;
        p.wienerOn[r] =
            static_cast<uint8_t>(coder.Bit(bins.wienerOn[left + top], p.wienerOn[r], kind));
    }
    return true;
}

}  // namespace adaptive
