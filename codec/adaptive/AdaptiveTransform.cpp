#include "codec/adaptive/AdaptiveTransform.h"

#include <algorithm>
#include <array>
#include <cmath>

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

void InverseResidual(int lw, int lh, const int16_t* levels, int count, int step8, int32_t* out)
{
    const int w = 1 << lw, h = 1 << lh;
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    // Rows first, only the rows and the coefficients that are there, then the columns. The
    // sums are exact in 64 bits (below 2^58), so their order does not matter.
    int rows[kRoot];
    int nRows = 0;
    int rowOf[kRoot];
    std::fill(rowOf, rowOf + h, -1);
    int64_t t[kRoot * kRoot];
    for (int k = 1; k <= count; ++k) {
        if (levels[k - 1] == 0)
            continue;
        const int v = scan[k] / w, u = scan[k] % w;
        if (rowOf[v] < 0) {
            rowOf[v] = nRows;
            rows[nRows] = v;
            std::fill(t + nRows * w, t + (nRows + 1) * w, int64_t(0));
            ++nRows;
        }
        const int64_t c = static_cast<int64_t>(levels[k - 1]) * step8;
        int64_t* tv = t + rowOf[v] * w;
        const int32_t* b = bw + u * w;
        for (int j = 0; j < w; ++j)
            tv[j] += c * b[j];
    }
    int64_t sum[kRoot];
    for (int i = 0; i < h; ++i) {
        std::fill(sum, sum + w, int64_t(1) << 26);
        for (int r = 0; r < nRows; ++r) {
            const int64_t b = bh[rows[r] * h + i];
            const int64_t* tv = t + r * w;
            for (int j = 0; j < w; ++j)
                sum[j] += b * tv[j];
        }
        for (int j = 0; j < w; ++j)
            out[i * w + j] = static_cast<int32_t>(sum[j] >> 27);
    }
}

}  // namespace adaptive
