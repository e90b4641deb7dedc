// The lossless code's writer: the colour transform chosen for the picture, then each slice
// coded on its own (on threads) and the slices set one after another.

#include "codec/Parallel.h"
#include "codec/lossless/Lossless.h"
#include "codec/lossless/LosslessModel.h"
#include "codec/lossless/LosslessStream.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace lossless {

namespace {

// A rough cost of coding the picture under a transform: the bit lengths of plain gradient
// residuals (median predictor) on every fourth row, summed over the first three channels.
uint64_t RoughCost(const uint16_t* samples, uint32_t width, uint32_t height, int channels,
                   ColourTransform transform)
{
    uint64_t cost = 0;
    std::vector<int32_t> above(size_t(width) * 3), row(size_t(width) * 3);
    for (uint32_t y = 1; y < height; y += 4) {
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int32_t>& target = pass == 0 ? above : row;
            const uint16_t* source = samples + (size_t(y) - 1 + size_t(pass)) * width * channels;
            for (uint32_t x = 0; x < width; ++x) {
                int32_t* s = &target[size_t(x) * 3];
                for (int c = 0; c < 3; ++c)
                    s[c] = source[size_t(x) * channels + size_t(c)];
                Forward(transform, s);
            }
        }
        for (uint32_t x = 1; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int32_t w = row[size_t(x - 1) * 3 + size_t(c)];
                const int32_t n = above[size_t(x) * 3 + size_t(c)];
                const int32_t nw = above[size_t(x - 1) * 3 + size_t(c)];
                const int32_t lo = std::min(w, n), hi = std::max(w, n);
                const int32_t pred = nw >= hi ? lo : (nw <= lo ? hi : w + n - nw);
                const int32_t r = row[size_t(x) * 3 + size_t(c)] - pred;
                cost += uint64_t(detail::BitLength(uint32_t(std::abs(r))));
            }
    }
    return cost;
}

ColourTransform ChooseTransform(const uint16_t* samples, uint32_t width, uint32_t height,
                                int channels, int effort)
{
    if (channels < 3)
        return ColourTransform::None;
    if (effort <= 1 || height < 2 || width < 2)
        return ColourTransform::YCoCg;
    ColourTransform best = ColourTransform::YCoCg;
    uint64_t bestCost = RoughCost(samples, width, height, channels, best);
    for (ColourTransform t : {ColourTransform::MinusGreen, ColourTransform::None}) {
        const uint64_t cost = RoughCost(samples, width, height, channels, t);
        if (cost < bestCost) {
            bestCost = cost;
            best = t;
        }
    }
    return best;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> Encode(const uint16_t* samples, uint32_t width, uint32_t height, int channels,
                            int depth, int effort, int threads)
{
    if (!samples || width == 0 || height == 0 || channels < 1 || channels > 4 || depth < 1 ||
        depth > 16)
        throw std::invalid_argument(
            "lossless::Encode: no picture, or channels or depth out of range");
    if (effort <= 0)
        effort = 5;
    const ColourTransform transform = ChooseTransform(samples, width, height, channels, effort);
    const uint32_t sliceRows = SliceRows(width);
    const uint32_t slices = SliceCount(width, height);
    std::vector<std::vector<uint8_t>> bodies(slices);
    const size_t rowSamples = size_t(width) * size_t(channels);
    parallel::For(slices, 1, threads, [&](size_t first, size_t last) {
        for (size_t s = first; s < last; ++s) {
            const uint32_t y0 = uint32_t(s) * sliceRows;
            const uint32_t rows = std::min(sliceRows, height - y0);
            RangeWriter writer(bodies[s]);
            CodeSlice(writer, width, rows, channels, depth, transform,
                      [&](uint32_t y, std::vector<std::vector<int32_t>>& planes) {
                          const uint16_t* source = samples + (size_t(y0) + y) * rowSamples;
                          for (uint32_t x = 0; x < width; ++x) {
                              int32_t pixel[4];
                              for (int c = 0; c < channels; ++c)
                                  pixel[c] = source[size_t(x) * channels + size_t(c)];
                              if (channels >= 3)
                                  Forward(transform, pixel);
                              for (int c = 0; c < channels; ++c)
                                  planes[size_t(c)][x] = pixel[c];
                          }
                          return true;
                      });
            writer.Finish();
        }
    });
    size_t total = kStreamHead + size_t(slices) * 4;
    for (const auto& body : bodies)
        total += body.size();
    std::vector<uint8_t> out(kStreamHead + size_t(slices) * 4);
    out.reserve(total);
    out[0] = kStreamVersion;
    out[1] = uint8_t(transform);
    for (uint32_t s = 0; s < slices; ++s)
        PutU32(&out[kStreamHead + size_t(s) * 4], uint32_t(bodies[s].size()));
    for (const auto& body : bodies)
        out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace lossless
