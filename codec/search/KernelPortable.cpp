// Portable version of the inner loops, in plain C++. It keeps the same candidates and gives
// the same fits as the AVX2 version.

#include "codec/search/GridMath.h"
#include "codec/search/Kernel.h"

#include <cstring>

namespace search {

namespace {

// The four sign classes of the pixel (a, b) of the top-left quarter and its mirror images.
template <class Pixel>
void Classes(Pixel x, Pixel r, Pixel c, Pixel rc, int32_t* out)
{
    out[0] = x + r + c + rc;
    out[1] = x + r - c - rc;
    out[2] = x - r + c - rc;
    out[3] = x - r - c + rc;
}

// Why a candidate may be dropped. With T = 64 Srd - Sr Sd, Den = 64 Sdd - Sd^2 > 0 and
// Rv = 64 Srr - Sr^2, the least-squares error of any map (contrast and brightness free) is
// E_ls = (Den Rv - T^2) / (64 Den), and the error of the quantised map is at least that. The
// fit's double rounding moves E by less than 1e-7 for maps in range. So when
// E_ls >= best + 1/64, that is T^2 <= Den (Rv - 64 best - 1), the candidate cannot pass
// E < best. The test runs in float: T^2 <= Den * (Rv - 64 best - 64). Each side's three
// roundings move it by at most 3.1 * 2^-24 of its size, and both sides are below Den Rv
// (Cauchy-Schwarz), so together by less than 6.2 * 2^-24 * Den * Rv < 25 Den: the float test
// implies the exact one. |T|, Rv, Den and 64 best stay below 2^29, so the integers are exact.
inline bool Kept(int32_t t, float threshold, float floor)
{
    const float tf = static_cast<float>(t);
    const float square = tf * tf;
    return !(square <= threshold) && square >= floor;
}

}  // namespace

void BlockCoefficients(const int16_t* block, ptrdiff_t stride, int32_t* pairs)
{
    for (int a = 0; a < 4; ++a) {
        const int16_t* top = block + a * stride;
        const int16_t* bottom = block + (7 - a) * stride;
        for (int b = 0; b < 4; b += 2) {
            int32_t even[4], odd[4];
            Classes<int32_t>(top[b], bottom[b], top[7 - b], bottom[7 - b], even);
            Classes<int32_t>(top[b + 1], bottom[b + 1], top[6 - b], bottom[6 - b], odd);
            for (int st = 0; st < 4; ++st)
                pairs[8 * st + 2 * a + b / 2] = static_cast<int32_t>(
                    static_cast<uint32_t>(static_cast<uint16_t>(even[st])) |
                    static_cast<uint32_t>(static_cast<uint16_t>(odd[st])) << 16);
        }
    }
}

void BlockCoefficients(const uint8_t* block, int16_t* coefficients)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            int32_t c[4];
            Classes<int32_t>(block[a * 8 + b], block[(7 - a) * 8 + b], block[a * 8 + 7 - b],
                             block[(7 - a) * 8 + 7 - b], c);
            for (int st = 0; st < 4; ++st)
                coefficients[16 * st + 4 * a + b] = static_cast<int16_t>(c[st]);
        }
}

size_t ScanPortable(const RangeGroup& group, const Step& step, const uint32_t* list, size_t first,
                    size_t last, Survivors& out)
{
    size_t p = first;
    for (; p < last && out.count + 64 <= out.capacity; ++p) {
        const PositionInfo& info = step.info[list[p]];
        if (info.den < group.denLo || info.den > group.denHi) {
            ++out.skipped;
            continue;
        }
        if (info.den == 0)
            break;
        const int32_t* pairs = step.pairs + 32 * static_cast<size_t>(list[p]);
        int32_t a[4][8] = {}, b[4][8] = {};
        for (int q = 0; q < 32; ++q) {
            const int32_t d0 = static_cast<int16_t>(pairs[q] & 0xffff);
            const int32_t d1 = static_cast<int16_t>(static_cast<uint32_t>(pairs[q]) >> 16);
            const int16_t* r = group.pairs[2 * q];
            const int16_t* rt = group.pairs[2 * q + 1];
            for (int l = 0; l < 8; ++l) {
                a[q / 8][l] += r[2 * l] * d0 + r[2 * l + 1] * d1;
                b[q / 8][l] += rt[2 * l] * d0 + rt[2 * l + 1] * d1;
            }
        }
        // 4 Srd of isometry k, lane l.
        int32_t s[8][8];
        for (int l = 0; l < 8; ++l) {
            const int32_t p0 = a[0][l] + a[1][l], m0 = a[0][l] - a[1][l];
            const int32_t p1 = a[2][l] + a[3][l], m1 = a[2][l] - a[3][l];
            s[0][l] = p0 + p1;
            s[4][l] = p0 - p1;
            s[5][l] = m0 + m1;
            s[2][l] = m0 - m1;
            const int32_t q0 = b[0][l] + b[1][l], n0 = b[0][l] - b[1][l];
            const int32_t q1 = b[2][l] + b[3][l], n1 = b[2][l] - b[3][l];
            s[6][l] = q0 + q1;
            s[1][l] = q0 - q1;
            s[3][l] = n0 + n1;
            s[7][l] = n0 - n1;
        }
        const float den = static_cast<float>(info.den);
        const float den2 = den * den;
        for (int k = 0; k < 8; ++k)
            for (int l = 0; l < 8; ++l)
                if (Kept(16 * s[k][l] - group.sr[l] * info.sd, den * group.qm[l],
                         den2 * group.zm[l]))
                    Append(out, group, info, l, s[k][l] >> 2,
                           static_cast<uint32_t>(p << 6 | k << 3 | l));
    }
    return p;
}

void FitPortable(const Survivors& in, uint8_t* candidate, double* error, double cs, double bs)
{
    for (size_t j = 0; j < in.count; ++j) {
        const MapFit fit =
            GridMath::FitMap(in.sr[j], in.srr[j], in.sd[j], in.sdd[j], in.srd[j], cs, bs);
        const double cq = fit.nContrast * cs;
        const double bq = fit.nBrightness * bs;
        error[j] = fit.dError;
        candidate[j] =
            fit.dError < in.best[j] && cq >= -1.0 && cq <= 1.0 && bq >= 0.0 && bq <= 255.0;
    }
}

}  // namespace search
