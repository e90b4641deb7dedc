#pragma once
// The block class of CFractalCodec::ClassifyBlock, computed without sorting: only the two
// largest group sums matter, and one pass over the bins finds them. Same result for every
// block (the tests compare the two on many blocks).

#include <cstddef>
#include <cstdint>

namespace search {

// Class (0, 1 or 2) of the 8 x 8 block of 16-bit pixels (0..255) at block, rows stride apart.
int BlockClass(const int16_t* block, ptrdiff_t stride);
// The same for 64 bytes, row by row.
int BlockClass(const uint8_t* block);

}  // namespace search
