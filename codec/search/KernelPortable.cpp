// Portable version of the inner loops, in plain C++. It keeps the same candidates and gives
// the same fits as the AVX2 version.

#include "codec/FractalCodec.h"
#include "codec/search/Kernel.h"

namespace search {

// Why a candidate may be dropped. With T = 64 Srd - Sr Sd, Den = 64 Sdd - Sd^2 > 0 and
// Rv = 64 Srr - Sr^2, the least-squares error of any map (contrast and brightness free) is
// E_ls = (Den Rv - T^2) / (64 Den), and the error of the quantised map is at least that. The
// fit's double rounding moves E by less than 1e-7 for maps in range. So when
// E_ls >= best + 1/64, that is T^2 <= Den (Rv - 64 best - 1), the candidate cannot pass
// E < best. The test runs in float: T^2 <= Den * (Rv - 64 best - 64). Each side's three
// roundings move it by at most 3.1 * 2^-24 of its size, and both sides are below Den Rv
// (Cauchy-Schwarz), so together by less than 6.2 * 2^-24 * Den * Rv < 25 Den: the float test
// implies the exact one. |T|, Rv, Den and 64 best stay below 2^29, so the integers are exact.
static inline bool Kept(int32_t srd, int32_t srsd, float threshold)
{
    const float t = static_cast<float>(64 * srd - srsd);
    return !(t * t <= threshold);
}

size_t ScanPortable(const RangeGroup& group, const DomainView& domains, const uint32_t* list,
                    size_t first, size_t last, Survivor* out, size_t& count, size_t capacity)
{
    const ptrdiff_t stride = domains.stride;
    size_t p = first;
    for (; p < last && count + 64 <= capacity; ++p) {
        const DomainSums& domain = domains.Sums(list[p]);
        const int32_t den = Den(domain);
        if (den == 0)
            break;
        const int16_t* window = domains.Window(list[p]);
        // Products of each pixel with its domain pixel, summed per half of a pair; the halves
        // are added at the end. Contiguous 16-bit inputs and 32-bit sums let the compiler
        // vectorise this with the baseline instruction set.
        int32_t halves[8][16] = {};
        for (int a = 0; a < 8; ++a) {
            const int16_t* row = window + a * stride;
            for (int b = 0; b < 4; ++b) {
                int16_t d[16];
                for (int j = 0; j < 16; j += 2) {
                    d[j] = row[2 * b];
                    d[j + 1] = row[2 * b + 1];
                }
                for (int k = 0; k < 8; ++k) {
                    const int16_t* r = group.pairs[(a * 4 + b) * 8 + k];
                    for (int j = 0; j < 16; ++j)
                        halves[k][j] += r[j] * d[j];
                }
            }
        }
        int32_t acc[8][8];
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l)
                acc[k][l] = halves[k][2 * l] + halves[k][2 * l + 1];
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l)
                if (Kept(acc[k][l], group.sr[l] * domain.sd, static_cast<float>(den) * group.qm[l]))
                    out[count++] = Survivor{acc[k][l],
                                            static_cast<uint32_t>(p << 6 | k << 3 | l)};
    }
    return p;
}

void FitPortable(const FitBatch& batch, size_t n, double cs, double bs)
{
    for (size_t j = 0; j < n; ++j) {
        const MapFit fit = CFractalCodec::FitMap(batch.sr[j], batch.srr[j], batch.sd[j],
                                                 batch.sdd[j], batch.srd[j], cs, bs);
        const double cq = fit.nContrast * cs;
        const double bq = fit.nBrightness * bs;
        batch.error[j] = fit.dError;
        batch.inRange[j] = cq >= -1.0 && cq <= 1.0 && bq >= 0.0 && bq <= 255.0;
    }
}

}  // namespace search
