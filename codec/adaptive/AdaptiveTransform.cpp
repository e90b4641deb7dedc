#include "codec/adaptive/AdaptiveTransform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace adaptive {

const int32_t* Basis(int log)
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

const std::vector<uint16_t>& Scan(int lw, int lh)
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

namespace {

// The inverse transform in numbers of type T, along the lines that hold coefficients first
// (the rows, or the columns when fewer hold any), only over the coefficients there are, then
// along the other direction. Every product and partial sum is an integer below 2^58, so in
// 64-bit integers the order of the sums does not matter; doubles hold them exactly while they
// stay below 2^53, which the caller makes sure of.
template <class T>
void Inverse(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    const int w = 1 << lw, h = 1 << lh;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    bool rowUsed[kRoot] = {}, columnUsed[kRoot] = {};
    int nRows = 0, nColumns = 0;
    for (int k = 1; k <= count; ++k) {
        if (levels[k - 1] == 0)
            continue;
        const int v = scan[k] / w, u = scan[k] % w;
        nRows += !rowUsed[v];
        nColumns += !columnUsed[u];
        rowUsed[v] = columnUsed[u] = true;
    }
    // Along rows first: line v of t holds sum_u c(v, u) bw(u, j), then out(i, j) sums
    // bh(v, i) t(v, j). Along columns first the same with the roles of the two swapped.
    const bool byRows = nRows * w * h + count * w <= nColumns * w * h + count * h;
    const int n = byRows ? w : h;  // length of a line
    int lines[kRoot];
    int lineOf[kRoot];
    std::fill(lineOf, lineOf + kRoot, -1);
    int nLines = 0;
    T t[kRoot * kRoot];
    for (int k = 1; k <= count; ++k) {
        if (levels[k - 1] == 0)
            continue;
        const int v = scan[k] / w, u = scan[k] % w;
        const int line = byRows ? v : u, along = byRows ? u : v;
        if (lineOf[line] < 0) {
            lineOf[line] = nLines;
            lines[nLines] = line;
            std::fill(t + nLines * n, t + (nLines + 1) * n, T(0));
            ++nLines;
        }
        const T c = static_cast<T>(static_cast<int64_t>(levels[k - 1]) * step8);
        T* tl = t + lineOf[line] * n;
        const int32_t* b = (byRows ? bw + along * w : bh + along * h);
        for (int j = 0; j < n; ++j)
            tl[j] += c * static_cast<T>(b[j]);
    }
    const int m = byRows ? h : w;  // the other direction
    const int32_t* across = byRows ? bh : bw;
    T sum[kRoot];
    for (int i = 0; i < m; ++i) {
        std::fill(sum, sum + n, static_cast<T>(int64_t(1) << 26));
        for (int r = 0; r < nLines; ++r) {
            const T b = static_cast<T>(across[lines[r] * m + i]);
            const T* tl = t + r * n;
            for (int j = 0; j < n; ++j)
                sum[j] += b * tl[j];
        }
        // Rows first: sum[j] is out(i, j); columns first: out(j, i).
        if (byRows)
            for (int j = 0; j < n; ++j)
                out[i * w + j] = static_cast<int32_t>(static_cast<int64_t>(sum[j]) >> 27);
        else
            for (int j = 0; j < n; ++j)
                out[j * w + i] = static_cast<int32_t>(static_cast<int64_t>(sum[j]) >> 27);
    }
}

// The basis of 2^log points summed over runs of four points: entry [u * (n / 4) + J].
const int64_t* QuarterBasis(int log)
{
    static const std::array<std::vector<int64_t>, kRootLog + 1> tables = [] {
        std::array<std::vector<int64_t>, kRootLog + 1> t;
        for (int l = kMinLog; l <= kRootLog; ++l) {
            const int n = 1 << l, m = n / 4;
            const int32_t* b = Basis(l);
            t[l].assign(static_cast<size_t>(n) * m, 0);
            for (int u = 0; u < n; ++u)
                for (int i = 0; i < n; ++i)
                    t[l][u * m + i / 4] += b[u * n + i];
        }
        return t;
    }();
    return tables[log].data();
}

}  // namespace

void InverseResidualMeans(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    const int w = 1 << lw, cw = w / 4, ch = (1 << lh) / 4;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    const int64_t* sw = QuarterBasis(lw);
    const int64_t* sh = QuarterBasis(lh);
    // t(v, J) = sum over u of c(v, u) S(u, J), for the rows v that hold a coefficient.
    // Frequencies whose runs of four sum to zero everywhere (of a side of 4 every one but the
    // first) add nothing: they are passed over.
    static const std::array<std::array<bool, kRoot>, kRootLog + 1> adds = [] {
        std::array<std::array<bool, kRoot>, kRootLog + 1> a{};
        for (int l = kMinLog; l <= kRootLog; ++l) {
            const int n = 1 << l, m = n / 4;
            for (int u = 0; u < n; ++u)
                for (int J = 0; J < m; ++J)
                    a[l][u] = a[l][u] || QuarterBasis(l)[u * m + J] != 0;
        }
        return a;
    }();
    int64_t t[kRoot][kRoot / 4];
    bool used[kRoot] = {};
    int rows[kRoot], usedRows = 0;  // the rows v that hold a coefficient, as first met
    for (int k = 1; k <= count; ++k) {
        if (levels[k - 1] == 0)
            continue;
        const int v = scan[k] >> lw, u = scan[k] & (w - 1);
        if (!adds[lw][u] || !adds[lh][v])
            continue;
        if (!used[v]) {
            std::fill(t[v], t[v] + cw, int64_t(0));
            used[v] = true;
            rows[usedRows++] = v;
        }
        const int64_t c = static_cast<int64_t>(levels[k - 1]) * step8;
        for (int j = 0; j < cw; ++j)
            t[v][j] += c * sw[u * cw + j];
    }
    // Then the sums over those rows (integers: their order changes nothing).
    int64_t sum[kRoot / 4][kRoot / 4];
    for (int i = 0; i < ch; ++i)
        std::fill(sum[i], sum[i] + cw, int64_t(1) << 30);
    for (int r = 0; r < usedRows; ++r) {
        const int v = rows[r];
        const int64_t* tv = t[v];
        for (int i = 0; i < ch; ++i) {
            const int64_t s = sh[v * ch + i];
            if (s == 0)
                continue;
            for (int j = 0; j < cw; ++j)
                sum[i][j] += s * tv[j];
        }
    }
    for (int i = 0; i < ch; ++i)
        for (int j = 0; j < cw; ++j)
            out[i * cw + j] = static_cast<int32_t>(sum[i][j] >> 31);
}

void InverseResidual(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    // Basis entries are below 2^14, so every value is below 2^28 times the coefficients'
    // magnitudes, plus the rounding 2^26: with magnitudes below 2^24 all stays below 2^53.
    int64_t magnitude = 0;
    for (int k = 0; k < count; ++k)
        magnitude += std::abs(static_cast<int64_t>(levels[k]) * step8);
    if (magnitude < (int64_t(1) << 24))
        Inverse<double>(lw, lh, levels, count, step8, out);
    else
        Inverse<int64_t>(lw, lh, levels, count, step8, out);
}

}  // namespace adaptive
