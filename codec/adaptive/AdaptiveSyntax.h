#pragma once
// The symbols of the adaptive code and their binary arithmetic coding. One template per symbol
// serves the writer, the reader and the encoder's rate estimates alike, so the three can never
// disagree about a binarisation or a context.

#include "codec/adaptive/AdaptiveInitial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace adaptive {

constexpr int kRootLog = 5;  // root blocks 32 x 32
constexpr int kRoot = 1 << kRootLog;
constexpr int kMinLog = 2;  // smallest side 4
constexpr int kCell = 1 << kMinLog;
constexpr int kLogs = kRootLog - kMinLog + 1;  // sides 4, 8, 16, 32
constexpr int kShapes = kLogs * kLogs;
constexpr int kMaxRadius = 15;
constexpr int kMaxMean = 255 * 8;  // means are kept in eighths of a grey level

// Adaptive probability of a 0, in 1/4096.
struct Bin {
    uint16_t p = 2048;
};

enum Kind {
    kSplitKind,
    kTypeKind,
    kMeanKind,
    kContrastKind,
    kIsometryKind,
    kDomainKind,
    kResidualKind,
    kKinds
};
inline const char* KindName(int k)
{
    static const char* const names[kKinds] = {"split",    "type",   "mean",    "contrast",
                                              "isometry", "domain", "residual"};
    return names[k];
}

// Cost of a bin of probability p (of its value) in 1/256 bit.
inline const std::array<uint16_t, 4097>& CostTable()
{
    static const std::array<uint16_t, 4097> table = [] {
        std::array<uint16_t, 4097> t{};
        t[0] = 12 * 256;
        for (int p = 1; p <= 4096; ++p)
            t[p] = static_cast<uint16_t>(std::lround(-std::log2(p / 4096.0) * 256.0));
        return t;
    }();
    return table;
}

constexpr int kAdaptShift = 5;
inline void Adapt(Bin& b, int bit)
{
    if (bit)
        b.p = static_cast<uint16_t>(b.p - (b.p >> kAdaptShift));
    else
        b.p = static_cast<uint16_t>(b.p + ((4096 - b.p) >> kAdaptShift));
}

// Carry-propagating range coder with 32-bit range. The first output byte is always 0 and is
// not stored; up to four trailing zero bytes are dropped (the reader reads zeros past the end).
class RangeEncoder {
public:
    static constexpr bool kReading = false;
    int Bit(Bin& b, int bit, int kind)
    {
        m_bits[kind] += CostTable()[bit ? 4096 - b.p : b.p];
        const uint32_t bound = (m_range >> 12) * b.p;
        if (bit) {
            m_low += bound;
            m_range -= bound;
        } else {
            m_range = bound;
        }
        Adapt(b, bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            ShiftLow();
        }
        return bit;
    }
    std::vector<uint8_t> Finish()
    {
        for (int i = 0; i < 5; ++i)
            ShiftLow();
        std::vector<uint8_t> out(m_out.begin() + 1, m_out.end());
        for (int i = 0; i < 4 && !out.empty() && out.back() == 0; ++i)
            out.pop_back();
        return out;
    }
    const std::array<uint64_t, kKinds>& Bits() const { return m_bits; }
    size_t Bytes() const { return m_out.size() + m_cacheSize + 4; }

private:
    void ShiftLow()
    {
        if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
            const uint8_t carry = static_cast<uint8_t>(m_low >> 32);
            uint8_t temp = m_cache;
            do {
                m_out.push_back(static_cast<uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--m_cacheSize != 0);
            m_cache = static_cast<uint8_t>(m_low >> 24);
        }
        ++m_cacheSize;
        m_low = (m_low & 0x00FFFFFFu) << 8;
    }
    uint64_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    uint8_t m_cache = 0;
    uint64_t m_cacheSize = 1;
    std::vector<uint8_t> m_out;
    std::array<uint64_t, kKinds> m_bits{};
};

// Reads only inside [data, data + size); past the end it sees zeros and counts them, and a
// reader that needs more than the four the writer may drop has met a truncated body.
class RangeDecoder {
public:
    static constexpr bool kReading = true;
    RangeDecoder(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        for (int i = 0; i < 4; ++i)
            m_code = (m_code << 8) | Next();
    }
    int Bit(Bin& b, int, int kind)
    {
        const uint32_t bound = (m_range >> 12) * b.p;
        int bit;
        if (m_code < bound) {
            m_range = bound;
            bit = 0;
        } else {
            m_code -= bound;
            m_range -= bound;
            bit = 1;
        }
        m_bits[kind] += CostTable()[bit ? 4096 - b.p : b.p];
        Adapt(b, bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            m_code = (m_code << 8) | Next();
        }
        return bit;
    }
    bool Overrun() const { return m_past > 4; }
    bool AllRead() const { return m_pos >= m_size; }
    const std::array<uint64_t, kKinds>& Bits() const { return m_bits; }

private:
    uint32_t Next()
    {
        if (m_pos < m_size)
            return m_data[m_pos++];
        ++m_past;
        return 0;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    size_t m_past = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    uint32_t m_code = 0;
    std::array<uint64_t, kKinds> m_bits{};
};

// Rate estimates for the encoder's decisions: the cost under the present state, no update.
class CostCoder {
public:
    static constexpr bool kReading = false;
    int Bit(Bin& b, int bit, int)
    {
        m_cost += CostTable()[bit ? 4096 - b.p : b.p];
        return bit;
    }
    uint32_t m_cost = 0;
};

inline int ShapeIndex(int lw, int lh)
{
    return (lw - kMinLog) * kLogs + (lh - kMinLog);
}
inline int SizeClass(int lw, int lh)
{
    return (lw + lh - 2 * kMinLog) / 2;  // 0..3
}
constexpr int kSizeClasses = kLogs;

constexpr int kBuckets = 8;
inline int ResidualClass(int sizeClass, int fractal)
{
    return sizeClass + kSizeClasses * fractal;
}
// Context bucket of a position in the coefficient scan: 1, 2, 3-4, 5-8, ... 65 and more.
inline int Bucket(int k)
{
    int b = 0;
    while (b < kBuckets - 1 && (2 << b) <= k)
        ++b;
    return b;
}

// Orthonormal DCT-II basis of 2^log points in units of 2^-14, entry [u * n + i].
inline const int32_t* Basis(int log)
{
    static const std::array<std::vector<int32_t>, kRootLog + 1> tables = [] {
        std::array<std::vector<int32_t>, kRootLog + 1> t;
        for (int l = 0; l <= kRootLog; ++l) {
            const int n = 1 << l;
            t[l].resize(static_cast<size_t>(n) * n);
            for (int u = 0; u < n; ++u)
                for (int i = 0; i < n; ++i) {
                    const double a = std::sqrt((u == 0 ? 1.0 : 2.0) / n);
                    const double pi = 3.14159265358979323846;
                    t[l][u * n + i] = static_cast<int32_t>(
                        std::lround(16384.0 * a * std::cos(pi * (2 * i + 1) * u / (2.0 * n))));
                }
        }
        return t;
    }();
    return tables[log].data();
}

// Coefficient order of a w x h block, entries v * w + u: by normalised frequency u / w + v / h,
// then by u.
inline const std::vector<uint16_t>& Scan(int lw, int lh)
{
    static const std::array<std::vector<uint16_t>, kShapes> scans = [] {
        std::array<std::vector<uint16_t>, kShapes> t;
        for (int a = kMinLog; a <= kRootLog; ++a)
            for (int b = kMinLog; b <= kRootLog; ++b) {
                const int w = 1 << a, h = 1 << b;
                std::vector<uint16_t>& scan = t[ShapeIndex(a, b)];
                for (int i = 0; i < w * h; ++i)
                    scan.push_back(static_cast<uint16_t>(i));
                std::stable_sort(scan.begin(), scan.end(), [w, h](uint16_t p, uint16_t q) {
                    const int pu = p % w, pv = p / w, qu = q % w, qv = q / w;
                    const int fp = pu * h + pv * w, fq = qu * h + qv * w;
                    return fp != fq ? fp < fq : pu < qu;
                });
            }
        return t;
    }();
    return scans[ShapeIndex(lw, lh)];
}

// The residual of levels (scan positions 1..count, step in eighths of a grey level) in
// sixteenths of a grey level, exactly in integers.
inline void InverseResidual(int lw, int lh, const int16_t* levels, int count, int step8,
                            int32_t* out)
{
    const int w = 1 << lw, h = 1 << lh;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    int64_t coefficient[kRoot * kRoot] = {};
    bool row[kRoot] = {};
    for (int k = 1; k <= count; ++k) {
        coefficient[scan[k]] = static_cast<int64_t>(levels[k - 1]) * step8;
        row[scan[k] / w] = true;
    }
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    int64_t t[kRoot * kRoot] = {};
    for (int v = 0; v < h; ++v) {
        if (!row[v])
            continue;
        for (int j = 0; j < w; ++j) {
            int64_t sum = 0;
            for (int u = 0; u < w; ++u)
                sum += coefficient[v * w + u] * bw[u * w + j];
            t[v * w + j] = sum;
        }
    }
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int64_t sum = 0;
            for (int v = 0; v < h; ++v)
                if (row[v])
                    sum += bh[v * h + i] * t[v * w + j];
            out[i * w + j] = static_cast<int32_t>((sum + (int64_t(1) << 26)) >> 27);
        }
}

// Every context of the code, starting from the trained probabilities.
struct Models {
    Models();
    Bin split[kShapes], direction[kShapes], fractal[kShapes];
    Bin meanZero[2][kSizeClasses], meanSign[2][kSizeClasses];
    Bin meanPrefix[2][kSizeClasses][16], meanSuffix[2][kSizeClasses][16];
    Bin contrastSign[kSizeClasses], contrastMagnitude[kSizeClasses][16];
    Bin isometrySquare[8], isometryRect[4];
    Bin offsetX[kSizeClasses][32], offsetY[kSizeClasses][32];
    Bin residual[kShapes][2];
    // Residual contexts by ResidualClass: residuals of flat blocks and of maps differ.
    Bin significant[2 * kSizeClasses][kBuckets][3], greaterOne[2 * kSizeClasses][kBuckets][3],
        last[2 * kSizeClasses][kBuckets], sign[2 * kSizeClasses];
    Bin magnitudePrefix[2 * kSizeClasses][16], magnitudeSuffix[2 * kSizeClasses][16];
};

inline Models::Models()
{
    static_assert(sizeof(Models) == sizeof(kInitialProbabilities), "one probability a context");
    std::memcpy(static_cast<void*>(this), kInitialProbabilities, sizeof(Models));
}

// Split: 0 leaf, 1 cut across the height (top, bottom), 2 cut across the width (left, right).
template <class C>
int CodeSplit(C& c, Models& m, int lw, int lh, int symbol)
{
    const bool canH = lh > kMinLog, canV = lw > kMinLog;
    if (!canH && !canV)
        return 0;
    const int s = ShapeIndex(lw, lh);
    if (!c.Bit(m.split[s], symbol != 0, kSplitKind))
        return 0;
    if (canH && canV)
        return 1 + c.Bit(m.direction[s], symbol == 2, kSplitKind);
    return canH ? 1 : 2;
}

template <class C>
int CodeType(C& c, Models& m, int lw, int lh, int fractal)
{
    return c.Bit(m.fractal[ShapeIndex(lw, lh)], fractal, kTypeKind);
}

// Signed difference, Exp-Golomb binarised with adaptive bins. Sets `bad` on a prefix longer
// than any mean can need.
template <class C>
int CodeMeanDiff(C& c, Models& m, int fractal, int sizeClass, int diff, bool& bad)
{
    if (c.Bit(m.meanZero[fractal][sizeClass], diff == 0, kMeanKind))
        return 0;
    const int negative = c.Bit(m.meanSign[fractal][sizeClass], diff < 0, kMeanKind);
    const uint32_t v = static_cast<uint32_t>(diff < 0 ? -diff : diff);  // >= 1
    int k = 0;
    if (!C::kReading)
        while ((v >> (k + 1)) != 0)
            ++k;
    int n = 0;
    while (c.Bit(m.meanPrefix[fractal][sizeClass][n], n < k, kMeanKind)) {
        if (++n == 15) {
            bad = true;
            return 0;
        }
    }
    uint32_t value = 1;
    for (int i = n - 1; i >= 0; --i)
        value = (value << 1) | static_cast<uint32_t>(c.Bit(m.meanSuffix[fractal][sizeClass][n],
                                                           (v >> i) & 1, kMeanKind));
    return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

// Contrast code: sign, then the magnitude 1..limit in truncated unary.
template <class C>
int CodeContrast(C& c, Models& m, int sizeClass, int contrast, int limit)
{
    const int negative = c.Bit(m.contrastSign[sizeClass], contrast < 0, kContrastKind);
    const int a = contrast < 0 ? -contrast : contrast;
    int magnitude = 1;
    while (magnitude < limit &&
           c.Bit(m.contrastMagnitude[sizeClass][magnitude], a > magnitude, kContrastKind))
        ++magnitude;
    return negative ? -magnitude : magnitude;
}

// A value of `bits` bits by a binary tree of contexts (tree has 2^bits entries).
template <class C>
int CodeTree(C& c, Bin* tree, int bits, int value, int kind)
{
    int node = 1;
    for (int i = bits - 1; i >= 0; --i)
        node = (node << 1) | c.Bit(tree[node], (value >> i) & 1, kind);
    return node - (1 << bits);
}

// Isometry index: 0..7 for square blocks, 0..3 (those that keep the shape) otherwise.
template <class C>
int CodeIsometry(C& c, Models& m, bool square, int index)
{
    return square ? CodeTree(c, m.isometrySquare, 3, index, kIsometryKind)
                  : CodeTree(c, m.isometryRect, 2, index, kIsometryKind);
}

// Unsigned Exp-Golomb value with adaptive bins.
template <class C>
int CodeUnsigned(C& c, Bin* prefix, Bin* suffix, int value, int kind, bool& bad)
{
    const uint32_t v = static_cast<uint32_t>(value) + 1;
    int k = 0;
    if (!C::kReading)
        while ((v >> (k + 1)) != 0)
            ++k;
    int n = 0;
    while (c.Bit(prefix[n], n < k, kind)) {
        if (++n == 15) {
            bad = true;
            return 0;
        }
    }
    uint32_t out = 1;
    for (int i = n - 1; i >= 0; --i)
        out = (out << 1) | static_cast<uint32_t>(c.Bit(suffix[n], (v >> i) & 1, kind));
    return static_cast<int>(out - 1);
}

// Residual levels at scan positions 1..count of an n-coefficient block (the DC is the mean),
// levels[start + k - 1] for position k; the last one is not 0. Returns count.
template <class C>
int CodeResidual(C& c, Models& m, int sc, int n, std::vector<int16_t>& levels, size_t start,
                 int count, int maxLevel, bool& bad)
{
    int previous = 0;  // the magnitude before, 0, 1 or 2 for more: levels come in runs
    for (int k = 1; k < n; ++k) {
        const int b = Bucket(k);
        const int level = C::kReading ? 0 : levels[start + k - 1];
        if (C::kReading)
            levels.push_back(0);
        if (!c.Bit(m.significant[sc][b][previous], level != 0, kResidualKind)) {
            previous = 0;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        int value = 1;
        if (c.Bit(m.greaterOne[sc][b][previous], magnitude > 1, kResidualKind))
            value = 2 + CodeUnsigned(c, m.magnitudePrefix[sc], m.magnitudeSuffix[sc], magnitude - 2,
                                     kResidualKind, bad);
        const int negative = c.Bit(m.sign[sc], level < 0, kResidualKind);
        if (bad || value > maxLevel) {
            bad = true;
            return 0;
        }
        if (C::kReading)
            levels.back() = static_cast<int16_t>(negative ? -value : value);
        previous = value > 1 ? 2 : 1;
        if (k == n - 1 || c.Bit(m.last[sc][b], k == count, kResidualKind))
            return k;
    }
    bad = true;  // no last coefficient
    return 0;
}

inline int OffsetBits(int radius)
{
    int bits = 0;
    while ((1 << bits) < 2 * radius + 1)
        ++bits;
    return bits;
}

// The isometries that keep a w x h shape with w != h, as numbered for square blocks.
constexpr int kRectIsometries[4] = {0, 2, 4, 5};

// Source coordinates (row, column) in the domain of pixel (i, j) of the turned block
// (rows h, columns w), isometry numbered as in CFractalCodec::TransformBlock.
inline void IsometrySource(int k, int i, int j, int w, int h, int& si, int& sj)
{
    const int lr = h - 1, lc = w - 1;
    switch (k) {
    case 0:
        si = i, sj = j;
        break;
    case 1:
        si = lc - j, sj = i;
        break;
    case 2:
        si = lr - i, sj = lc - j;
        break;
    case 3:
        si = j, sj = lr - i;
        break;
    case 4:
        si = lr - i, sj = j;
        break;
    case 5:
        si = i, sj = lc - j;
        break;
    case 6:
        si = j, sj = i;
        break;
    default:
        si = lc - j, sj = lr - i;
        break;
    }
}

// 2^(i / 24) in units of 2^-bits, rounded, in integers only (so every machine agrees).
inline int64_t Power24(int i, int bits)
{
    static const int32_t kRoot24[24] = {65536,  67456,  69433,  71468,  73562,  75717,
                                        77936,  80220,  82570,  84990,  87480,  90043,
                                        92682,  95398,  98193,  101070, 104032, 107080,
                                        110218, 113448, 116772, 120194, 123715, 127341};
    const int d = i >= 0 ? i / 24 : -((-i + 23) / 24), j = i - 24 * d;
    const int shift = d + bits - 16;  // value = kRoot24[j] 2^shift
    if (shift >= 0)
        return static_cast<int64_t>(kRoot24[j]) << shift;
    if (shift < -40)
        return 0;
    return (static_cast<int64_t>(kRoot24[j]) + (int64_t(1) << (-shift - 1))) >> -shift;
}

// Step of the mean quantiser of a block of 2^(lw + lh) pixels, in eighths of a grey level:
// 2^(q / 24) for a 4 x 4 block, finer by the square root of the area for larger ones, as a
// transform's DC step would be.
inline int MeanStep(int q, int lw, int lh)
{
    const int64_t step = Power24(q - 12 * (lw + lh - 2 * kMinLog), 0);
    return step < 1 ? 1 : static_cast<int>(step);
}

// Decoded means per 4 x 4 cell, for the prediction of the next block's mean from the cells
// just left of it and just above it (always coded before it).
class MeanGrid {
public:
    MeanGrid(int paddedWidth, int paddedHeight)
        : m_w(paddedWidth / kCell),
          m_h(paddedHeight / kCell),
          m_cells(static_cast<size_t>(m_w) * m_h, 1024)
    {
    }
    int Predict(int x, int y, int w, int h) const
    {
        const int cx = x / kCell, cy = y / kCell, cw = w / kCell, ch = h / kCell;
        int64_t sum = 0;
        int count = 0;
        if (cx > 0)
            for (int j = cy; j < cy + ch; ++j, ++count)
                sum += At(cx - 1, j);
        if (cy > 0)
            for (int i = cx; i < cx + cw; ++i, ++count)
                sum += At(i, cy - 1);
        return count ? static_cast<int>((sum + count / 2) / count) : 1024;
    }
    void Fill(int x, int y, int w, int h, int mean)
    {
        for (int j = y / kCell; j < (y + h) / kCell; ++j)
            for (int i = x / kCell; i < (x + w) / kCell; ++i)
                m_cells[static_cast<size_t>(j) * m_w + i] = static_cast<uint16_t>(mean);
    }
    int At(int cx, int cy) const { return m_cells[static_cast<size_t>(cy) * m_w + cx]; }

private:
    int m_w, m_h;
    std::vector<uint16_t> m_cells;
};

}  // namespace adaptive

namespace adaptive {

// The coded difference for a wanted mean: nearest on the step's grid around the prediction,
// kept inside 0..kMaxMean.
inline int QuantiseMean(int want, int pred, int step)
{
    int diff = want >= pred ? (want - pred + step / 2) / step : -((pred - want + step / 2) / step);
    while (pred + diff * step > kMaxMean)
        --diff;
    while (pred + diff * step < 0)
        ++diff;
    return diff;
}

// One leaf of the partition and its map.
struct Leaf {
    uint16_t x = 0, y = 0;  // in the padded picture
    uint8_t lw = kMinLog, lh = kMinLog;
    uint8_t fractal = 0;
    uint8_t isometry = 0;               // 0..7, as CFractalCodec::TransformBlock numbers them
    int8_t contrast = 0;                // s = contrast / 2^contrastBits
    uint16_t mean = 0;                  // eighths of a grey level
    uint8_t offsetX = 0, offsetY = 0;   // lattice indices 0..2 radius
    uint16_t domainX = 0, domainY = 0;  // domain's corner in the padded picture
    uint32_t residualStart = 0;         // into the code's levels
    uint16_t residualCount = 0;         // scan positions 1..count; 0: no residual
    int Width() const { return 1 << lw; }
    int Height() const { return 1 << lh; }
    bool operator==(const Leaf&) const = default;
};

// The settings a code is written with.
struct Params {
    int meanQ = 72;        // quantiser index q: mean step of a 4 x 4 block 2^(q / 24) / 8
    int contrastBits = 3;  // contrast codes in 1 / 2^contrastBits
    int radius = 8;        // domain lattice: 2 radius + 1 positions along each axis
    int stepShift = 2;     // lattice step = side >> stepShift (at least 1)
    int passes = 16;       // decoding passes of the encoder's reconstruction
    bool deblock = false;
    int deblockStrength = 0;  // 0..3
    int residualShift = 0;    // residual step = 4 x 4 mean step x 4 (8 + shift) / 8
    // In eighths of a grey level, on the orthonormal transform's scale.
    int ResidualStep8() const
    {
        const int64_t step = (Power24(meanQ, 8) * (8 + residualShift) + 256) / 512;
        return step < 1 ? 1 : step > (1 << 18) ? 1 << 18 : static_cast<int>(step);
    }
    // Levels stay within 16 bits and what the decoder's integer transform can hold.
    int MaxLevel() const { return std::min(32767, (1 << 19) / ResidualStep8()); }
};

// The domain positions a range block may use: a lattice centred on the block.
struct Lattice {
    int width, height;  // padded picture
    int radius, stepShift;
    int Step(int log) const
    {
        const int s = (1 << log) >> stepShift;
        return s < 1 ? 1 : s;
    }
    int Corner(int origin, int log, int index) const
    {
        return origin - (1 << log) / 2 + (index - radius) * Step(log);
    }
    bool Inside(int dx, int dy, int lw, int lh) const
    {
        return dx >= 0 && dy >= 0 && dx + (2 << lw) <= width && dy + (2 << lh) <= height;
    }
};

inline int SquareIndex(int isometry)
{
    return isometry;
}
inline int RectIndex(int isometry)
{
    for (int i = 0; i < 4; ++i)
        if (kRectIsometries[i] == isometry)
            return i;
    return 0;
}

template <class C>
void CodeMap(C& c, Models& m, const Params& p, const Lattice& lat, Leaf& leaf, bool& bad);

// Codes one root block: writes the given splits and leaves, or reads them (appending). On
// writing, a leaf's mean is the wanted mean and becomes the coded one.
template <class C>
void CodeNode(C& c, Models& m, MeanGrid& grid, const Params& p, const Lattice& lat, int x, int y,
              int lw, int lh, std::vector<uint8_t>& splits, size_t& si, std::vector<Leaf>& leaves,
              size_t& li, std::vector<int16_t>& levels, bool& bad)
{
    if (bad)
        return;
    int symbol = 0;
    if (C::kReading) {
        symbol = CodeSplit(c, m, lw, lh, 0);
        splits.push_back(static_cast<uint8_t>(symbol));
    } else {
        symbol = CodeSplit(c, m, lw, lh, splits[si++]);
    }
    if (symbol == 1) {
        CodeNode(c, m, grid, p, lat, x, y, lw, lh - 1, splits, si, leaves, li, levels, bad);
        CodeNode(c, m, grid, p, lat, x, y + (1 << (lh - 1)), lw, lh - 1, splits, si, leaves, li,
                 levels, bad);
        return;
    }
    if (symbol == 2) {
        CodeNode(c, m, grid, p, lat, x, y, lw - 1, lh, splits, si, leaves, li, levels, bad);
        CodeNode(c, m, grid, p, lat, x + (1 << (lw - 1)), y, lw - 1, lh, splits, si, leaves, li,
                 levels, bad);
        return;
    }
    if (C::kReading)
        leaves.emplace_back();
    Leaf& leaf = C::kReading ? leaves.back() : leaves[li++];
    leaf.x = static_cast<uint16_t>(x);
    leaf.y = static_cast<uint16_t>(y);
    leaf.lw = static_cast<uint8_t>(lw);
    leaf.lh = static_cast<uint8_t>(lh);
    const int w = 1 << lw, h = 1 << lh, sc = SizeClass(lw, lh);
    leaf.fractal = static_cast<uint8_t>(CodeType(c, m, lw, lh, leaf.fractal));

    const int pred = grid.Predict(x, y, w, h);
    const int step = MeanStep(p.meanQ, lw, lh);
    int diff = C::kReading ? 0 : QuantiseMean(leaf.mean, pred, step);
    diff = CodeMeanDiff(c, m, leaf.fractal, sc, diff, bad);
    const int mean = pred + diff * step;
    if (mean < 0 || mean > kMaxMean) {
        bad = true;
        return;
    }
    leaf.mean = static_cast<uint16_t>(mean);
    grid.Fill(x, y, w, h, mean);
    if (leaf.fractal)
        CodeMap(c, m, p, lat, leaf, bad);
    if (bad)
        return;
    const int s = ShapeIndex(lw, lh);
    if (c.Bit(m.residual[s][leaf.fractal], leaf.residualCount != 0, kResidualKind)) {
        if (C::kReading)
            leaf.residualStart = static_cast<uint32_t>(levels.size());
        leaf.residualCount = static_cast<uint16_t>(
            CodeResidual(c, m, ResidualClass(sc, leaf.fractal), w * h, levels, leaf.residualStart,
                         leaf.residualCount, p.MaxLevel(), bad));
    }
}

template <class C>
void CodeMap(C& c, Models& m, const Params& p, const Lattice& lat, Leaf& leaf, bool& bad)
{
    const int lw = leaf.lw, lh = leaf.lh, sc = SizeClass(lw, lh), x = leaf.x, y = leaf.y;

    const int limit = (1 << p.contrastBits) - 1;
    leaf.contrast = static_cast<int8_t>(CodeContrast(c, m, sc, leaf.contrast, limit));
    const bool square = lw == lh;
    const int index =
        CodeIsometry(c, m, square, square ? SquareIndex(leaf.isometry) : RectIndex(leaf.isometry));
    leaf.isometry = static_cast<uint8_t>(square ? index : kRectIsometries[index]);
    const int bits = OffsetBits(p.radius);
    leaf.offsetX =
        static_cast<uint8_t>(CodeTree(c, m.offsetX[sc], bits, leaf.offsetX, kDomainKind));
    leaf.offsetY =
        static_cast<uint8_t>(CodeTree(c, m.offsetY[sc], bits, leaf.offsetY, kDomainKind));
    const int dx = lat.Corner(x, lw, leaf.offsetX), dy = lat.Corner(y, lh, leaf.offsetY);
    if (leaf.offsetX > 2 * p.radius || leaf.offsetY > 2 * p.radius || !lat.Inside(dx, dy, lw, lh)) {
        bad = true;
        return;
    }
    leaf.domainX = static_cast<uint16_t>(dx);
    leaf.domainY = static_cast<uint16_t>(dy);
}

}  // namespace adaptive
