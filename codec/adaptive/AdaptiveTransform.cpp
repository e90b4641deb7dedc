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
    int64_t coefficient[kRoot * kRoot] = {};
    bool row[kRoot] = {};
    for (int k = 1; k <= count; ++k) {
        coefficient[scan[k]] = static_cast<int64_t>(levels[k - 1]) * step8;
        row[scan[k] / w] = true;
    }
    const int32_t* bw = Basis(lw);
    const int32_t* bh = Basis(lh);
    // Rows first, skipping the rows without a coefficient, then the columns.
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

}  // namespace adaptive
