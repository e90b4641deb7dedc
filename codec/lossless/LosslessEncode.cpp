// The lossless code's writer: the picture's choices (colour transform, packed channels,
// repeated pixels told first), then each slice coded on its own (on threads) and the slices set
// one after another. Effort 1 takes YCoCg-R and decides on repeated pixels by their share
// alone; 2 to 6 choose the transform by a rough cost and code a sample both ways where enough
// pixels repeat; 7 to 9 choose the transform by coding a sample under each.

#include "codec/Parallel.h"
#include "codec/lossless/Lossless.h"
#include "codec/lossless/LosslessModel.h"
#include "codec/lossless/LosslessStream.h"

#include <algorithm>
#include <cstdint>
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

// Packs a channel that leaves at least an eighth of its values unused when its map of values
// costs less than a bit for every eight pixels. A channel whose used values lie apart (as 8-bit
// samples widened to 16 bits do: a median gap of 2 or more) is only a candidate (*candidate
// set, its values listed): a sample of the picture tells whether packing it pays for its map.
ChannelValues ChooseValues(const uint16_t* samples, size_t pixels, int channels, int channel,
                           int depth, bool* candidate)
{
    ChannelValues values;
    *candidate = false;
    const size_t range = size_t{1} << depth;
    const uint64_t mapBits = uint64_t{ValueMapBytes(depth)} * 8;
    if (mapBits > uint64_t{pixels} * uint64_t(depth))
        return values;  // not even a saving of every bit would pay for the map
    std::vector<uint8_t> used(range, 0);
    for (size_t p = 0; p < pixels; ++p)
        used[samples[p * size_t(channels) + size_t(channel)]] = 1;
    for (size_t v = 0; v < range; ++v)
        if (used[v])
            values.values.push_back(uint16_t(v));
    const size_t count = values.values.size();
    if (count * 8 <= range * 7 && mapBits * 8 <= pixels) {
        values.packed = true;
        return values;
    }
    if (count >= 2) {
        std::vector<uint32_t> gaps(count - 1);
        for (size_t i = 0; i + 1 < count; ++i)
            gaps[i] = uint32_t(values.values[i + 1] - values.values[i]);
        std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
        *candidate = gaps[gaps.size() / 2] >= 2;
    }
    if (!*candidate)
        values.values.clear();
    return values;
}

// The share of pixels that repeat their W or N neighbour (all channels), in 1/1024, on every
// fourth row.
uint32_t RepeatShare(const uint16_t* samples, uint32_t width, uint32_t height, int channels)
{
    if (height < 2 || width < 2)
        return 1024;
    const size_t rowSamples = size_t(width) * size_t(channels), pixel = size_t(channels);
    uint64_t repeats = 0, looked = 0;
    for (uint32_t y = 1; y < height; y += 4) {
        const uint16_t* row = samples + size_t(y) * rowSamples;
        for (uint32_t x = 1; x < width; ++x) {
            const uint16_t* p = row + x * pixel;
            repeats +=
                std::equal(p, p + pixel, p - pixel) || std::equal(p, p + pixel, p - rowSamples);
            ++looked;
        }
    }
    return uint32_t(repeats * 1024 / looked);
}

// The bytes of a sample of the picture's rows (bands of 16 rows, one row in eight, at most a
// quarter megapixel in all; the whole of a picture of at most 48 rows) coded with a setup.
template <class Fill>
size_t SampleBytes(uint32_t width, uint32_t height, const SliceSetup& setup, const Fill& fill,
                   uint32_t* sampledRows = nullptr)
{
    constexpr uint32_t kBand = 16;
    uint32_t step = 8 * kBand;
    while (uint64_t{width} * kBand * ((height + step - 1) / step) > (uint64_t{1} << 18) &&
           step < height)
        step *= 2;
    const bool whole = height <= 3 * kBand;
    std::vector<uint32_t> rows;
    for (uint32_t y = 0; y < height; ++y)
        if (whole || y % step < kBand)
            rows.push_back(y);
    std::vector<uint8_t> bytes;
    RangeWriter writer(bytes);
    CodeSlice(writer, width, uint32_t(rows.size()), setup,
              [&](uint32_t y, std::vector<std::vector<int32_t>>& planes) {
                  return fill(rows[y], planes);
              });
    writer.Finish();
    if (sampledRows)
        *sampledRows = uint32_t(rows.size());
    return bytes.size();
}

}  // namespace

std::vector<uint8_t> Encode(const uint16_t* samples, uint32_t width, uint32_t height, int channels,
                            int depth, int effort, int threads)
{
    if (!samples || width == 0 || height == 0 || channels < 1 || channels > 4 || depth < 1 ||
        depth > 16)
        throw std::invalid_argument(
            "lossless::Encode: no picture, or channels or depth out of range");
    const size_t count = size_t(width) * height * size_t(channels);
    const uint16_t largest = uint16_t((1u << depth) - 1);
    if (depth < 16 &&
        std::any_of(samples, samples + count, [largest](uint16_t v) { return v > largest; }))
        throw std::invalid_argument("lossless::Encode: a sample above the depth's largest value");
    if (effort <= 0)
        effort = 5;
    ColourTransform transform = ChooseTransform(samples, width, height, channels, effort);
    const size_t pixels = size_t(width) * height;
    ChannelValues values[4];
    std::vector<uint16_t> rank[4];
    SliceSetup setup;
    setup.channels = channels;
    int32_t max[4] = {};
    bool candidate[4] = {};
    const auto setValues = [&](int c, bool pack) {
        values[c].packed = pack;
        max[c] = values[c].Max(depth);
        rank[c].clear();
        if (pack) {
            rank[c].assign(size_t{1} << depth, 0);
            for (size_t i = 0; i < values[c].values.size(); ++i)
                rank[c][values[c].values[i]] = uint16_t(i);
        }
        CodedRanges(transform, channels, max, setup.range);
    };
    parallel::For(size_t(channels), 1, threads, [&](size_t first, size_t last) {
        for (size_t c = first; c < last; ++c)
            values[c] = ChooseValues(samples, pixels, channels, int(c), depth, &candidate[c]);
    });
    for (int c = 0; c < channels; ++c)
        setValues(c, values[c].packed);

    const size_t rowSamples = size_t(width) * size_t(channels);
    // Row y of the picture as coded: ranks of packed values, through a colour transform.
    const auto fillAs = [&](ColourTransform as) {
        return [&, as](uint32_t y, std::vector<std::vector<int32_t>>& planes) {
            const uint16_t* source = samples + size_t(y) * rowSamples;
            for (uint32_t x = 0; x < width; ++x) {
                int32_t pixel[4];
                for (int c = 0; c < channels; ++c) {
                    const uint16_t v = source[size_t(x) * channels + size_t(c)];
                    pixel[c] = values[c].packed ? rank[c][v] : v;
                }
                if (channels >= 3)
                    Forward(as, pixel);
                for (int c = 0; c < channels; ++c)
                    planes[size_t(c)][x] = pixel[c];
            }
            return true;
        };
    };
    // From effort 7 on, the colour transform is the one that codes a sample smallest (the
    // transforms tried at the same time).
    if (effort >= 7 && channels >= 3) {
        size_t bytes[kTransforms] = {};
        parallel::For(kTransforms, 1, threads, [&](size_t first, size_t last) {
            for (size_t t = first; t < last; ++t) {
                SliceSetup trial = setup;
                CodedRanges(ColourTransform(t), channels, max, trial.range);
                bytes[t] = SampleBytes(width, height, trial, fillAs(ColourTransform(t)));
            }
        });
        transform = ColourTransform(std::min_element(bytes, bytes + kTransforms) - bytes);
        CodedRanges(transform, channels, max, setup.range);
    }
    const auto fill = fillAs(transform);
    // The candidates for packing are packed when a sample, so coded, saves more than their maps.
    if (std::find(candidate, candidate + channels, true) != candidate + channels) {
        uint32_t sampledRows = 0;
        const size_t plain = SampleBytes(width, height, setup, fill, &sampledRows);
        size_t maps = 0;
        for (int c = 0; c < channels; ++c)
            if (candidate[c]) {
                setValues(c, true);
                maps += ValueMapBytes(depth) + 1;
            }
        const size_t packedBytes = SampleBytes(width, height, setup, fill);
        const bool pays = packedBytes < plain &&
                          uint64_t{plain - packedBytes} * height > uint64_t{maps} * sampledRows;
        for (int c = 0; c < channels; ++c)
            if (candidate[c] && !pays)
                setValues(c, false);
    }
    // Telling repeated pixels first pays on drawings and enlarged pictures and costs on
    // photographs: where enough pixels repeat a neighbour, a sample is coded both ways (at
    // effort 1, only where half the pixels repeat, without a sample).
    const uint32_t repeats = RepeatShare(samples, width, height, channels);
    if (effort <= 1) {
        setup.matches = repeats >= 512;
    } else if (repeats >= 64) {
        // Both ways at the same time.
        size_t bytes[2] = {};
        parallel::For(2, 1, threads, [&](size_t first, size_t last) {
            for (size_t m = first; m < last; ++m) {
                SliceSetup trial = setup;
                trial.matches = m == 1;
                bytes[m] = SampleBytes(width, height, trial, fill);
            }
        });
        setup.matches = bytes[1] < bytes[0];
        // With them, the last few other pixels where a sample says it pays.
        if (setup.matches) {
            SliceSetup trial = setup;
            trial.recent = true;
            setup.recent = SampleBytes(width, height, trial, fill) < bytes[1];
        }
    }

    const uint32_t sliceRows = SliceRows(width);
    const uint32_t slices = SliceCount(width, height);
    std::vector<std::vector<uint8_t>> bodies(slices);
    parallel::For(slices, 1, threads, [&](size_t first, size_t last) {
        for (size_t s = first; s < last; ++s) {
            const uint32_t y0 = uint32_t(s) * sliceRows;
            const uint32_t rows = std::min(sliceRows, height - y0);
            RangeWriter writer(bodies[s]);
            CodeSlice(writer, width, rows, setup,
                      [&](uint32_t y, std::vector<std::vector<int32_t>>& planes) {
                          return fill(y0 + y, planes);
                      });
            writer.Finish();
        }
    });
    bool packed = false;
    for (int c = 0; c < channels; ++c)
        packed = packed || values[c].packed;
    std::vector<uint8_t> out = {
        kStreamVersion, uint8_t(transform),
        uint8_t((setup.matches ? kFlagMatches : 0) | (packed ? kFlagPacked : 0) |
                (setup.recent ? kFlagRecent : 0))};
    if (packed)
        for (int c = 0; c < channels; ++c) {
            out.push_back(values[c].packed ? 1 : 0);
            if (!values[c].packed)
                continue;
            const size_t at = out.size();
            out.resize(at + ValueMapBytes(depth), 0);
            for (uint16_t v : values[c].values)
                out[at + v / 8] |= uint8_t(1u << (v % 8));
        }
    const size_t lengths = out.size();
    out.resize(lengths + size_t(slices) * 4);
    for (uint32_t s = 0; s < slices; ++s)
        PutU32(&out[lengths + size_t(s) * 4], uint32_t(bodies[s].size()));
    for (const auto& body : bodies)
        out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace lossless
