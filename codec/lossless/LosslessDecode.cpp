// The lossless code's reader: every length checked against the stream before a slice is read,
// the slices decoded on threads, each sample checked against its range.

#include "codec/Parallel.h"
#include "codec/lossless/Lossless.h"
#include "codec/lossless/LosslessModel.h"
#include "codec/lossless/LosslessStream.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace lossless {

namespace {

uint32_t GetU32(const uint8_t* p)
{
    // Assembled byte by byte, so the stream needs no alignment and the result does not depend on
    // the machine's byte order: 01 02 00 00 gives 1 + 2 * 256 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The pending bytes a writer's end may leave out: a slice that asks for more was cut or damaged.
constexpr size_t kOverrunAllowed = 4;

}  // namespace

// Works front to back: head, value maps, table of slice lengths, then the slice bodies on threads.
// On a refusal, `out` may already hold some decoded rows.
CodeFault Decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height, int channels,
                 int depth, uint16_t* out, int threads)
{
    if (!out || width == 0 || height == 0 || channels < 1 || channels > 4 || depth < 1 ||
        depth > 16)
        return CodeFault::Damaged;
    // Keeps the size in bytes of up to four 16-bit samples a pixel within size_t, so the offsets
    // into `out` cannot wrap.
    if (uint64_t{width} * height > std::numeric_limits<size_t>::max() / 4 / sizeof(uint16_t))
        return CodeFault::TooLarge;
    if (!data || size < kStreamHead)
        return CodeFault::EndsEarly;
    if (data[0] != kStreamVersion)
        return CodeFault::Damaged;
    // The recent-pixel flag needs the matches flag because CodeSlice looks up recent pixels only
    // after the neighbours have failed to match.
    if (data[1] >= kTransforms || (channels < 3 && data[1] != 0) ||
        (data[2] & ~(kFlagMatches | kFlagPacked | kFlagRecent)) != 0 ||
        ((data[2] & kFlagRecent) && !(data[2] & kFlagMatches)))
        return CodeFault::Damaged;
    const ColourTransform transform = ColourTransform(data[1]);
    SliceSetup setup;
    setup.channels = channels;
    setup.matches = (data[2] & kFlagMatches) != 0;
    setup.recent = (data[2] & kFlagRecent) != 0;
    size_t at = kStreamHead;
    ChannelValues values[4];
    int32_t max[4] = {};
    for (int c = 0; c < channels; ++c) {
        if (data[2] & kFlagPacked) {
            if (at >= size)
                return CodeFault::EndsEarly;
            const uint8_t packed = data[at++];
            if (packed > 1)
                return CodeFault::Damaged;
            if (packed) {
                if (size - at < ValueMapBytes(depth))
                    return CodeFault::EndsEarly;
                values[c].packed = true;
                // Value v is bit v % 8 of byte v / 8, so 10 is bit 2 of byte 1. Walking v upwards
                // lists the values in ascending order, which makes an index here equal the
                // writer's rank.
                for (uint32_t v = 0; v < (1u << depth); ++v)
                    if (data[at + v / 8] & (1u << (v % 8)))
                        values[c].values.push_back(uint16_t(v));
                // Bits of the map beyond the last value of this depth must be zero.
                for (size_t v = size_t{1} << depth; v < ValueMapBytes(depth) * 8; ++v)
                    if (data[at + v / 8] & (1u << (v % 8)))
                        return CodeFault::Damaged;
                if (values[c].values.empty())
                    return CodeFault::Damaged;
                at += ValueMapBytes(depth);
            }
        }
        max[c] = values[c].Max(depth);
    }
    // Must give the same ranges as the writer had: they size the contexts and bound the
    // predictions, so a difference would put the two out of step.
    CodedRanges(transform, channels, max, setup.range);

    const uint32_t sliceRows = SliceRows(width);
    const uint32_t slices = SliceCount(width, height);
    // Dividing the bytes left avoids an overflowing product, and proves the whole length table is
    // present before it is read.
    if ((size - at) / 4 < slices)
        return CodeFault::EndsEarly;
    std::vector<size_t> offsets(size_t(slices) + 1);
    offsets[0] = at + size_t(slices) * 4;
    for (uint32_t s = 0; s < slices; ++s) {
        const uint32_t length = GetU32(data + at + size_t(s) * 4);
        // offsets[s] never exceeds size, so the subtraction cannot wrap.
        if (length > size - offsets[s])
            return CodeFault::EndsEarly;
        offsets[s + 1] = offsets[s] + length;
    }
    if (offsets[slices] != size)
        return CodeFault::Damaged;

    const size_t rowSamples = size_t(width) * size_t(channels);
    std::atomic<bool> damaged{false};
    // Each slice has its own reader and its own rows of `out`, so the threads share only the
    // `damaged` flag.
    parallel::For(slices, 1, threads, [&](size_t first, size_t last) {
        for (size_t s = first; s < last && !damaged.load(std::memory_order_relaxed); ++s) {
            const uint32_t y0 = uint32_t(s) * sliceRows;
            const uint32_t rows = std::min(sliceRows, height - y0);
            RangeReader reader(data + offsets[s], offsets[s + 1] - offsets[s]);
            const auto put = [&](uint32_t y, std::vector<std::vector<int32_t>>& planes) {
                uint16_t* target = out + (size_t(y0) + y) * rowSamples;
                for (uint32_t x = 0; x < width; ++x) {
                    int32_t pixel[4];
                    for (int c = 0; c < channels; ++c)
                        pixel[c] = planes[size_t(c)][x];
                    // Channels each within their coded range can still combine to a sample outside
                    // its own: with max 255, YCoCg 255, 255, 0 gives red 383. Hence the check
                    // after the inverse, which also precedes the use of the sample as an index.
                    if (channels >= 3)
                        Inverse(transform, pixel);
                    for (int c = 0; c < channels; ++c) {
                        if (pixel[c] < 0 || pixel[c] > max[c])
                            return false;
                        target[size_t(x) * channels + size_t(c)] =
                            values[c].packed ? values[c].values[size_t(pixel[c])]
                                             : uint16_t(pixel[c]);
                    }
                }
                return true;
            };
            const bool read = CodeSlice(reader, width, rows, setup, put);
            if (!read || reader.Overrun() > kOverrunAllowed)
                damaged.store(true, std::memory_order_relaxed);
        }
    });
    return damaged.load() ? CodeFault::Damaged : CodeFault::None;
}

}  // namespace lossless
