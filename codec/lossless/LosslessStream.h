#pragma once
// The lossless stream's layout, shared by its writer and reader (numbers little-endian):
//   byte 0      1, the stream's version
//   byte 1      the colour transform (ColourTransform; 0 for fewer than three channels)
//   then        u32 byte length of each slice, then the slices' bytes one after another
// A slice is a band of SliceRows(width) rows (the last one the rest), coded on its own by one
// range coder (LosslessModel.h): the slices depend on the picture's width and height alone, so
// no thread count changes a byte.

#include <cstddef>
#include <cstdint>

namespace lossless {

constexpr uint8_t kStreamVersion = 1;
constexpr size_t kStreamHead = 2;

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

}  // namespace lossless
