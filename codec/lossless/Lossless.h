#pragma once
// The lossless code: planes of 1 to 16 bits coded exactly, for the version 4 container's
// lossless pictures and alpha planes. A stream knows nothing of its picture's size, channels or
// depth: the container holds them and hands them to the decoder.

#include "codec/CodeFault.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lossless {

// Codes width x height pixels of `channels` (1..4) interleaved samples of `depth` bits
// (1..16; every sample below 2^depth): colour (3 or 4 channels) through a reversible colour
// transform, a fourth channel as alpha. `effort` 1..9 (0: the default) and `threads` (0: every
// hardware thread) choose how hard and on how many threads; every thread count gives the same
// bytes, and every stream decodes with Decode.
std::vector<uint8_t> Encode(const uint16_t* samples, uint32_t width, uint32_t height, int channels,
                            int depth, int effort = 0, int threads = 0);

// Decodes a stream of Encode made for the same width, height, channels and depth into `out`
// (width x height x channels samples): CodeFault::None, or why the stream is refused (cut
// short, damaged). Reads nothing outside [data, data + size) on any input.
CodeFault Decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height, int channels,
                 int depth, uint16_t* out, int threads = 0);

}  // namespace lossless
