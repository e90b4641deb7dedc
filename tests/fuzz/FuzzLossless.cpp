// The lossless stream's fuzz target (FuzzTargets.h, row "lossless").

#include "FuzzTargets.h"

#include "codec/lossless/Lossless.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

constexpr size_t kLosslessHead = 4;

}  // namespace

// Head: width 1..64, height 1..64, channels 1..4 and depth 1..16 (byte 2), threads 1..4 and the
// mode (byte 3: bit 7 set encodes the rest as samples, else decodes the rest as a stream).
int Lossless(const uint8_t* data, size_t size)
{
    if (size < kLosslessHead)
        return 0;
    const uint32_t width = 1u + data[0] % 64u, height = 1u + data[1] % 64u;
    const int channels = 1 + (data[2] & 3), depth = 1 + (data[2] >> 4);
    const int threads = 1 + (data[3] & 3);
    const size_t count = size_t(width) * height * size_t(channels);
    const uint32_t max = (1u << depth) - 1;
    const uint8_t* rest = data + kLosslessHead;
    const size_t restSize = size - kLosslessHead;
    if (data[3] & 0x80) {
        std::vector<uint16_t> samples(count);
        for (size_t i = 0; i < count && restSize; ++i) {
            const size_t at = (2 * i) % restSize;
            samples[i] = uint16_t((rest[at] | rest[(at + 1) % restSize] << 8) & max);
        }
        const auto stream =
            lossless::Encode(samples.data(), width, height, channels, depth, 0, threads);
        Check(lossless::Encode(samples.data(), width, height, channels, depth, 0, 1) == stream,
              "every thread count writes the same stream");
        std::vector<uint16_t> back(count);
        Check(lossless::Decode(stream.data(), stream.size(), width, height, channels, depth,
                               back.data(), threads) == CodeFault::None,
              "a written stream decodes");
        Check(back == samples, "the lossless code is exact");
        return 0;
    }
    // A buffer of exactly the picture's size, so that the sanitizer sees any write past it.
    std::vector<uint16_t> out(count);
    std::vector<uint8_t> stream(rest, rest + restSize);
    if (lossless::Decode(stream.data(), stream.size(), width, height, channels, depth, out.data(),
                         threads) == CodeFault::None)
        for (uint16_t v : out)
            Check(v <= max, "a decoded sample lies within its depth");
    return 0;
}

}  // namespace fuzz
