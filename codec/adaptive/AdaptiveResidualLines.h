#pragma once
// The residual transform's inner loops: many lines folded at once, in a portable build and an
// AVX2 build of the same source. Each output is the same products and sums in the same order
// in both (the lanes run across lines, and nothing is fused), so both give the same bits.

namespace adaptive {

// Transforms `count` lines of 2^log samples (in[i * count + c] is sample i of line c) into
// out[u * count + c] by the 2^log-point basis `basis` (entry u * 2^log + i), folding each line
// by the basis' symmetries: at each depth the differences of mirrored samples give the odd
// multiples of 2^depth and their sums go on. out[c] (the DC) is the plain sum of the samples.
void TransformLinesPortable(int log, int count, const double* basis, const double* in, double* out);
void TransformLinesAvx2(int log, int count, const double* basis, const double* in, double* out);

namespace {

// The one definition both builds compile; lines of at most 32 samples, at most 32 lines.
inline void FoldLines(int log, int count, const double* basis, const double* in, double* out)
{
    const int n = 1 << log;
    double v[32 * 32], d[16 * 32];
    for (int i = 0; i < n * count; ++i)
        v[i] = in[i];
    for (int depth = 0, m = n; m > 1; ++depth, m /= 2) {
        const int half = m / 2;
        for (int i = 0; i < half; ++i) {
            double* low = v + i * count;
            const double* high = v + (m - 1 - i) * count;
            double* difference = d + i * count;
            for (int c = 0; c < count; ++c) {
                difference[c] = low[c] - high[c];
                low[c] = low[c] + high[c];
            }
        }
        for (int k = 0; k < half; ++k) {
            const int u = (2 * k + 1) << depth;
            const double* b = basis + u * n;
            double* o = out + u * count;
            for (int c = 0; c < count; ++c)
                o[c] = b[0] * d[c];
            for (int i = 1; i < half; ++i) {
                const double bi = b[i];
                const double* di = d + i * count;
                for (int c = 0; c < count; ++c)
                    o[c] += bi * di[c];
            }
        }
    }
    for (int c = 0; c < count; ++c)
        out[c] = v[c];
}

}  // namespace

}  // namespace adaptive
