#pragma once
// The lossless stream's layout, shared by its writer and reader (numbers little-endian):
//   byte 0      1, the stream's version
//   byte 1      the colour transform (ColourTransform; 0 for fewer than three channels)
//   byte 2      flags: bit 0 repeated pixels are told first (LosslessModel.h), bit 1 some
//               channels are packed, bit 2 (only with bit 0) a pixel that repeats no
//               neighbour is looked up among the last few such pixels; the others 0
//   with bit 1, for each channel: u8 1 if packed (else 0), and when packed a map of the values
//               it uses, one bit a value from 0 to 2^depth - 1 (bit v % 8 of byte v / 8): the
//               channel is coded as the rank of each value among those used
//   then        u32 byte length of each slice, then the slices' bytes one after another
// A slice is a band of SliceRows(width) rows (the last one the rest), coded on its own by one
// range coder (LosslessModel.h): the slices depend on the picture's width and height alone, so
// no thread count changes a byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lossless {

constexpr uint8_t kStreamVersion = 1;
constexpr size_t kStreamHead = 3;
constexpr uint8_t kFlagMatches = 1, kFlagPacked = 2, kFlagRecent = 4;

// Bands of about a megapixel.
inline uint32_t SliceRows(uint32_t width)
{
    const uint64_t rows = ((uint64_t{1} << 20) + width - 1) / width;
    return rows < 1 ? 1u : uint32_t(rows);
}

inline uint32_t SliceCount(uint32_t width, uint32_t height)
{
    const uint32_t rows = SliceRows(width);
    return uint32_t((uint64_t{height} + rows - 1) / rows);
}

inline size_t ValueMapBytes(int depth)
{
    return ((size_t{1} << depth) + 7) / 8;
}

// A channel's values as coded: the identity, or the ranks of the values a packed channel uses.
struct ChannelValues {
    bool packed = false;
    std::vector<uint16_t> values;  // packed: the values used, rising
    int32_t Max(int depth) const
    {
        return packed ? int32_t(values.size()) - 1 : (int32_t{1} << depth) - 1;
    }
};

}  // namespace lossless
