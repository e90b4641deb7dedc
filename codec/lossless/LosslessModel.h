#pragma once
// The lossless code's model, written once for the writer and the reader: a slice's rows are
// coded pixel by pixel, channel by channel. Each sample is predicted by blending a few simple
// predictors, each weighted by the inverse square of its errors around the pixel; the blend is
// corrected by the mean of the errors made in its context (local error level and how the
// neighbours lie against the blend), and the residual is coded as a zero flag, a sign, the
// exponent of its magnitude in unary and the bits below, each by adaptive binary contexts
// chosen by the error level around the pixel (for the second and third colour channel, the
// residual of the channel before at the same pixel counts in). Integers only.

#include "codec/lossless/LosslessRange.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace lossless {

// The colour transforms a stream may name (its second byte).
enum class ColourTransform : uint8_t {
    None = 0,       // channels coded as they are
    YCoCg = 1,      // the reversible YCoCg-R of the first three channels
    MinusGreen = 2  // G, R - G, B - G
};
constexpr int kTransforms = 3;

struct ChannelRange {
    int32_t lo, hi;
};

// The range of each coded channel under a transform, for channels of at most max[c] (after
// any packing of their values): the first three share the largest of theirs under a transform.
inline void CodedRanges(ColourTransform transform, int channels, const int32_t* max,
                        ChannelRange* range)
{
    for (int c = 0; c < channels; ++c)
        range[c] = {0, max[c]};
    if (channels >= 3 && transform != ColourTransform::None) {
        const int32_t m = std::max({max[0], max[1], max[2]});
        range[0] = {0, m};
        range[1] = range[2] = {-m, m};
    }
}

// The transform of one pixel's first three samples (in place), and back.
inline void Forward(ColourTransform transform, int32_t* s)
{
    if (transform == ColourTransform::YCoCg) {
        const int32_t r = s[0], g = s[1], b = s[2];
        const int32_t co = r - b;
        const int32_t t = b + (co >> 1);
        const int32_t cg = g - t;
        s[0] = t + (cg >> 1);
        s[1] = co;
        s[2] = cg;
    } else if (transform == ColourTransform::MinusGreen) {
        const int32_t r = s[0], g = s[1], b = s[2];
        s[0] = g;
        s[1] = r - g;
        s[2] = b - g;
    }
}

inline void Inverse(ColourTransform transform, int32_t* s)
{
    if (transform == ColourTransform::YCoCg) {
        const int32_t y = s[0], co = s[1], cg = s[2];
        const int32_t t = y - (cg >> 1);
        const int32_t g = cg + t;
        const int32_t b = t - (co >> 1);
        s[0] = b + co;
        s[1] = g;
        s[2] = b;
    } else if (transform == ColourTransform::MinusGreen) {
        const int32_t g = s[0];
        const int32_t r = s[1] + g, b = s[2] + g;
        s[0] = r;
        s[1] = g;
        s[2] = b;
    }
}

namespace detail {

inline int BitLength(uint32_t v)
{
    return int(std::bit_width(v));
}

// Two steps an octave above 4: 0, 1, 2, 3, then 4 and 5 for 4..7, 6 and 7 for 8..15, ...
inline int EnergyStep(uint32_t v)
{
    if (v < 4)
        return int(v);
    const int top = BitLength(v) - 1;
    return 2 * top + int((v >> (top - 1)) & 1);
}

constexpr int kPredictors = 6;

// The predictors that the blend weighs.
inline void Predict(int32_t w, int32_t n, int32_t nw, int32_t ne, int32_t rw, int32_t rn,
                    int32_t rnw, int32_t rne, int32_t* out)
{
    out[0] = w;
    out[1] = n;
    out[2] = w + ne - n;
    out[3] = n + w - nw;
    out[4] = n + (((rw + rn + rne) * 5) >> 4);
    out[5] = w + (((rw + rn + rnw) * 5) >> 4);
}
constexpr int kWeightTable = 4096;

// 2^24 / (e + 1)^2: the weight of a predictor whose errors around the pixel add up to e.
inline const std::array<uint32_t, kWeightTable>& WeightTable()
{
    static const std::array<uint32_t, kWeightTable> table = [] {
        std::array<uint32_t, kWeightTable> t{};
        for (uint32_t e = 0; e < kWeightTable; ++e)
            t[e] = uint32_t((uint64_t{1} << 24) / (uint64_t{e + 1} * (e + 1)));
        return t;
    }();
    return table;
}

}  // namespace detail

// One channel's model and its two rows of samples and errors (with a cell of padding at each
// end, so that a pixel's neighbours are always in the rows).
class ChannelModel {
public:
    ChannelModel(uint32_t width, ChannelRange range, bool cross)
        : m_width(width), m_lo(range.lo), m_hi(range.hi), m_cross(cross)
    {
        const uint32_t span = uint32_t(m_hi - m_lo);
        const int depth = std::max(1, detail::BitLength(uint32_t(m_hi)));
        m_errorShift = depth > 8 ? depth - 8 : 0;
        m_exponents = std::max(1, detail::BitLength(span));
        m_buckets = 2 * (depth + 6);
        m_zero.resize(size_t(m_buckets));
        m_sign.resize(size_t(m_buckets) * 9);
        m_unary.resize(size_t(m_buckets) * m_exponents);
        m_top.resize(size_t(m_buckets) * m_exponents);
        m_low.resize(size_t(m_exponents) * m_exponents * 2);
        m_bias.assign(kBiasContexts, 0);
        const size_t cells = size_t(width) + 2;
        for (int r = 0; r < 2; ++r) {
            m_value[r].assign(cells, 0);
            m_error[r].assign(cells, 0);
            for (int p = 0; p < detail::kPredictors; ++p)
                m_predError[p][r].assign(cells, 0);
        }
    }

    // Starts row y of the slice (0: its first, which has no row above).
    void StartRow(uint32_t y)
    {
        m_first = y == 0;
        if (y > 0) {
            m_cur ^= 1;
            int32_t* above = m_value[m_cur ^ 1].data() + 1;
            above[-1] = above[0];
            above[m_width] = above[m_width - 1];
        }
    }

    // Codes sample x of the current row: the writer's `value` is coded, the reader's decoded.
    // `crossResidual` is the residual of the channel before at this pixel (for channels with
    // cross set). Returns false when a read value lies outside the channel's range.
    template <class Coder>
    bool Code(Coder& coder, uint32_t x, int32_t& value, int32_t crossResidual, int32_t& residualOut)
    {
        if (m_lo == m_hi) {
            // A channel of one value: nothing to tell.
            value = m_lo;
            residualOut = 0;
            Known(x, value);
            return true;
        }
        int32_t* cur = m_value[m_cur].data() + 1;
        int32_t w, n, nw, ne;
        Neighbours(x, w, n, nw, ne);
        int32_t predictions[detail::kPredictors];
        const int32_t* curErr = m_error[m_cur].data() + 1;
        const int32_t* aboveErr = m_error[m_cur ^ 1].data() + 1;
        detail::Predict(w, n, nw, ne, curErr[int64_t(x) - 1], aboveErr[x], aboveErr[int64_t(x) - 1],
                        aboveErr[x + 1], predictions);

        const auto& weights = detail::WeightTable();
        int64_t sum = 0, total = 0;
        for (int p = 0; p < detail::kPredictors; ++p) {
            const int32_t* curError = m_predError[p][m_cur].data() + 1;
            const int32_t* aboveError = m_predError[p][m_cur ^ 1].data() + 1;
            const uint32_t e = uint32_t(curError[int64_t(x) - 1] + aboveError[x] +
                                        aboveError[int64_t(x) - 1] + aboveError[x + 1]) >>
                               m_errorShift;
            const int64_t weight = weights[std::min<uint32_t>(e, detail::kWeightTable - 1)];
            sum += weight * predictions[p];
            total += weight;
        }
        int32_t blend8 = int32_t((sum * 8 + total / 2) / total);
        blend8 = std::clamp(blend8, m_lo * 8, m_hi * 8);

        uint32_t energy =
            uint32_t(std::abs(curErr[int64_t(x) - 1]) + std::abs(aboveErr[x])) +
            (uint32_t(std::abs(aboveErr[int64_t(x) - 1]) + std::abs(aboveErr[x + 1])) >> 1);
        energy += uint32_t(*std::max_element(predictions, predictions + detail::kPredictors) -
                           *std::min_element(predictions, predictions + detail::kPredictors));
        if (m_cross)
            energy += uint32_t(std::abs(crossResidual));
        const int bucket = std::min(detail::EnergyStep(energy), m_buckets - 1);

        const int texture = (n * 8 > blend8) | (w * 8 > blend8) << 1 | (nw * 8 > blend8) << 2 |
                            (ne * 8 > blend8) << 3;
        const int biasContext = std::min(bucket >> 1, 7) * 16 + texture;
        int32_t& bias = m_bias[size_t(biasContext)];
        const int32_t pred8 = std::clamp(blend8 + (bias >> 3), m_lo * 8, m_hi * 8);
        const int32_t pred = std::clamp((pred8 + 4) >> 3, m_lo, m_hi);
        const int lean = (pred8 - pred * 8 < -1 ? 0 : (pred8 - pred * 8 > 1 ? 2 : 1)) * 3 +
                         (curErr[int64_t(x) - 1] > 0) - (curErr[int64_t(x) - 1] < 0) + 1;

        int32_t residual = Coder::kEncoding ? value - pred : 0;
        residual = CodeResidual(coder, residual, bucket, lean);
        if constexpr (!Coder::kEncoding) {
            value = pred + residual;
            if (value < m_lo || value > m_hi)
                return false;
        }
        residualOut = residual;

        cur[x] = value;
        m_error[m_cur][x + 1] = residual;
        for (int p = 0; p < detail::kPredictors; ++p)
            m_predError[p][m_cur][x + 1] = std::abs(value - predictions[p]);
        bias += ((value * 8 - pred8) * 8 - bias) >> 5;
        return true;
    }

    // Takes sample x of the current row as known (a pixel that repeats a neighbour): the rows
    // learn it, the coding contexts do not.
    void Known(uint32_t x, int32_t value)
    {
        int32_t w, n, nw, ne;
        Neighbours(x, w, n, nw, ne);
        int32_t predictions[detail::kPredictors];
        const int32_t* curErr = m_error[m_cur].data() + 1;
        const int32_t* aboveErr = m_error[m_cur ^ 1].data() + 1;
        detail::Predict(w, n, nw, ne, curErr[int64_t(x) - 1], aboveErr[x], aboveErr[int64_t(x) - 1],
                        aboveErr[x + 1], predictions);
        m_value[m_cur][x + 1] = value;
        m_error[m_cur][x + 1] = 0;
        for (int p = 0; p < detail::kPredictors; ++p)
            m_predError[p][m_cur][x + 1] = std::abs(value - predictions[p]);
    }

private:
    static constexpr int kBiasContexts = 8 * 16;

    void Neighbours(uint32_t x, int32_t& w, int32_t& n, int32_t& nw, int32_t& ne) const
    {
        const int32_t* cur = m_value[m_cur].data() + 1;
        const int32_t* above = m_value[m_cur ^ 1].data() + 1;
        if (m_first) {
            w = x > 0 ? cur[x - 1] : (m_lo + m_hi + 1) / 2;
            n = nw = ne = w;
        } else {
            n = above[x];
            nw = above[int64_t(x) - 1];
            ne = above[x + 1];
            w = x > 0 ? cur[x - 1] : n;
        }
    }

    template <class Coder>
    int32_t CodeResidual(Coder& coder, int32_t residual, int bucket, int lean)
    {
        if (coder.Bit(m_zero[size_t(bucket)], residual != 0) == 0)
            return 0;
        const int negative = coder.Bit(m_sign[size_t(bucket) * 9 + size_t(lean)], residual < 0);
        const uint32_t magnitude = uint32_t(residual < 0 ? -residual : residual);
        const int exponent = Coder::kEncoding ? detail::BitLength(magnitude) - 1 : 0;
        AdaptiveBit* unary = &m_unary[size_t(bucket) * m_exponents];
        int k = 0;
        while (k < m_exponents - 1 && coder.Bit(unary[k], exponent > k))
            ++k;
        uint32_t v = 1;
        if (k > 0) {
            const int top = coder.Bit(m_top[size_t(bucket) * m_exponents + size_t(k)],
                                      int((magnitude >> (k - 1)) & 1));
            v = (v << 1) | uint32_t(top);
            AdaptiveBit* low = &m_low[(size_t(k) * m_exponents) * 2];
            for (int j = k - 2; j >= 0; --j) {
                const int bit = j >= k - 3 ? coder.Bit(low[size_t(j) * 2 + size_t(top)],
                                                       int((magnitude >> j) & 1))
                                           : coder.Even(int((magnitude >> j) & 1));
                v = (v << 1) | uint32_t(bit);
            }
        }
        return negative ? -int32_t(v) : int32_t(v);
    }

    uint32_t m_width;
    int32_t m_lo, m_hi;
    bool m_cross;
    int m_errorShift = 0;
    int m_exponents = 1, m_buckets = 1;
    bool m_first = true;
    int m_cur = 0;
    std::vector<int32_t> m_value[2], m_error[2];
    std::vector<int32_t> m_predError[detail::kPredictors][2];
    std::vector<int32_t> m_bias;
    std::vector<AdaptiveBit> m_zero, m_sign, m_unary, m_top, m_low;
};

// What every slice of a stream shares: its channels, each one's coded range, whether pixels
// that repeat a neighbour are told first, and (with them) whether a pixel that repeats none
// is looked up among the last few others.
struct SliceSetup {
    int channels = 1;
    ChannelRange range[4] = {};
    bool matches = false;
    bool recent = false;
};

// The last kSize distinct pixels that repeated no neighbour, the latest first, and the
// contexts that tell whether a pixel is one of them and which (a binary tree of its index).
class RecentPixels {
public:
    static constexpr int kSize = 16, kIndexBits = 4;

    int Count() const { return m_count; }
    const int32_t* Pixel(int i) const { return m_pixels[size_t(i)].data(); }
    int Find(const int32_t* pixel, size_t channels) const
    {
        for (int i = 0; i < m_count; ++i)
            if (std::equal(pixel, pixel + channels, m_pixels[size_t(i)].begin()))
                return i;
        return -1;
    }
    // Moves entry i to the front.
    void Use(int i)
    {
        std::rotate(m_pixels.begin(), m_pixels.begin() + i, m_pixels.begin() + i + 1);
    }
    // Puts a pixel in front, the oldest dropped when full.
    void Add(const int32_t* pixel, size_t channels)
    {
        if (m_count < kSize)
            ++m_count;
        std::rotate(m_pixels.begin(), m_pixels.begin() + (m_count - 1), m_pixels.begin() + m_count);
        std::copy(pixel, pixel + channels, m_pixels[0].begin());
    }
    AdaptiveBit& Hit(int context) { return m_hit[size_t(context)]; }
    AdaptiveBit& Node(int node) { return m_tree[size_t(node)]; }

private:
    std::array<std::array<int32_t, 4>, kSize> m_pixels{};
    int m_count = 0;
    std::array<AdaptiveBit, 10> m_hit{};
    std::array<AdaptiveBit, kSize> m_tree{};
};

// The contexts of the repeated pixels: how the neighbours repeat one another and whether the
// pixel before repeated one, for each of the (up to four) distinct neighbours in turn.
class MatchModel {
public:
    static constexpr int kCandidates = 4;
    static constexpr int kContexts = 128;
    AdaptiveBit& Bit(int context, int candidate)
    {
        return m_bits[size_t(context) * kCandidates + size_t(candidate)];
    }

private:
    std::array<AdaptiveBit, kContexts * kCandidates> m_bits{};
};

// Codes a slice of `rows` rows, `width` wide: rows(y, samples) hands the writer the coded
// (transformed) samples of row y, channel by channel (samples[c][x]), and takes the reader's
// after each row; it returns false to stop (a reader's refused row). Returns false when a
// read value lies outside its channel's range or `rows` refused.
template <class Coder, class Rows>
bool CodeSlice(Coder& coder, uint32_t width, uint32_t rows, const SliceSetup& setup, Rows&& rowIo)
{
    using Plane = std::vector<std::vector<int32_t>>;
    const size_t nc = static_cast<size_t>(setup.channels);
    std::vector<ChannelModel> models;
    models.reserve(nc);
    for (size_t c = 0; c < nc; ++c)
        models.emplace_back(width, setup.range[c], nc >= 3 && c > 0 && c < 3);
    Plane samples(nc, std::vector<int32_t>(width)), above(nc, std::vector<int32_t>(width));
    // Whether each pixel of the row above repeats the one above it, and of this row.
    std::vector<uint8_t> upAbove(width, 0), upHere(width, 0);
    MatchModel matches;
    RecentPixels recent;
    int lastRecent = 0;
    int32_t pixel[4] = {};
    const auto same = [nc](const Plane& a, uint32_t xa, const Plane& b, uint32_t xb) {
        for (size_t c = 0; c < nc; ++c)
            if (a[c][xa] != b[c][xb])
                return false;
        return true;
    };
    struct Candidate {
        const Plane* row;
        uint32_t x;
    };
    for (uint32_t y = 0; y < rows; ++y) {
        if constexpr (Coder::kEncoding)
            if (!rowIo(y, samples))
                return false;
        for (ChannelModel& model : models)
            model.StartRow(y);
        int lastMatched = 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (setup.matches && (x > 0 || y > 0)) {
                // The distinct neighbours in the order W, N, NE, NW.
                Candidate found[MatchModel::kCandidates];
                int count = 0;
                const auto offer = [&](const Plane& row, uint32_t cx) {
                    for (int i = 0; i < count; ++i)
                        if (same(row, cx, *found[i].row, found[i].x))
                            return;
                    found[count++] = {&row, cx};
                };
                if (x > 0)
                    offer(samples, x - 1);
                if (y > 0) {
                    offer(above, x);
                    if (x + 1 < width)
                        offer(above, x + 1);
                    if (x > 0)
                        offer(above, x - 1);
                }
                int context = lastMatched;
                if (y > 0) {
                    context |= int(x > 0 && same(samples, x - 1, above, x)) << 1;
                    context |= int(x + 1 < width && same(above, x, above, x + 1)) << 2;
                    context |= int(x > 0 && same(above, x - 1, above, x)) << 3;
                    context |= int(upAbove[x]) << 4;
                    context |= int(x > 0 && same(samples, x - 1, above, x - 1)) << 5;
                }
                context |= int(x > 1 && same(samples, x - 1, samples, x - 2)) << 6;
                int matched = -1;
                for (int i = 0; i < count; ++i) {
                    const int is =
                        Coder::kEncoding ? int(same(samples, x, *found[i].row, found[i].x)) : 0;
                    if (coder.Bit(matches.Bit(context, i), is)) {
                        matched = i;
                        break;
                    }
                }
                lastMatched = matched >= 0;
                if (matched >= 0) {
                    for (size_t c = 0; c < nc; ++c) {
                        const int32_t value = (*found[matched].row)[c][found[matched].x];
                        samples[c][x] = value;
                        models[c].Known(x, value);
                    }
                    upHere[x] = uint8_t(y > 0 && same(samples, x, above, x));
                    continue;
                }
                if (setup.recent) {
                    int index = -1;
                    if constexpr (Coder::kEncoding) {
                        for (size_t c = 0; c < nc; ++c)
                            pixel[c] = samples[c][x];
                        index = recent.Find(pixel, nc);
                    }
                    const int hit = coder.Bit(recent.Hit(count * 2 + lastRecent), index >= 0);
                    lastRecent = hit;
                    if (hit) {
                        int node = 1;
                        for (int b = RecentPixels::kIndexBits - 1; b >= 0; --b)
                            node = node * 2 + coder.Bit(recent.Node(node), (index >> b) & 1);
                        index = node - RecentPixels::kSize;
                        if (index >= recent.Count())
                            return false;
                        const int32_t* found = recent.Pixel(index);
                        for (size_t c = 0; c < nc; ++c) {
                            if (found[c] < setup.range[c].lo || found[c] > setup.range[c].hi)
                                return false;
                            samples[c][x] = found[c];
                            models[c].Known(x, found[c]);
                        }
                        recent.Use(index);
                        upHere[x] = uint8_t(y > 0 && same(samples, x, above, x));
                        continue;
                    }
                }
            }
            int32_t residual = 0;
            for (size_t c = 0; c < nc; ++c) {
                int32_t value = samples[c][x];
                int32_t own = 0;
                if (!models[c].Code(coder, x, value, residual, own))
                    return false;
                samples[c][x] = value;
                residual = own;
            }
            if (setup.matches)
                upHere[x] = uint8_t(y > 0 && same(samples, x, above, x));
            if (setup.recent) {
                for (size_t c = 0; c < nc; ++c)
                    pixel[c] = samples[c][x];
                recent.Add(pixel, nc);
            }
        }
        if constexpr (!Coder::kEncoding)
            if (!rowIo(y, samples))
                return false;
        if (setup.matches) {
            std::swap(above, samples);
            std::swap(upAbove, upHere);
        }
    }
    return true;
}

}  // namespace lossless
