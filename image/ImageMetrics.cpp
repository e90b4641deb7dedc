/*
 * Measures how far one picture lies from another of the same size, by mean squared error, its
 * decibel form and structural similarity, for grey planes and for RGB. The grey image overloads
 * check the sizes and hand the raw bytes to the pointer overloads; the colour measure sums its
 * errors in one pass over both pixel blocks, then goes over their luma again for the similarity.
 * Both ways end in one SSIM template that reads samples through callables, so no luma plane is
 * stored.
 */
#include "image/ImageMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kWindow = 11;
constexpr double kSigma = 1.5;
// Both constants are positive, so the SSIM quotient has a non-zero denominator even where the two
// windows are black: there it is kC1 * kC2 over itself, 1.
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// The normalised 1-D Gaussian of `taps` taps; the 2-D window is its outer product with itself.
std::vector<double> GaussianTaps(int taps)
{
    std::vector<double> w(static_cast<size_t>(taps));
    // Falls between two taps when their number is even: 4 taps lie at -1.5, -0.5, 0.5 and 1.5 from
    // it.
    const double centre = (taps - 1) / 2.0;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double d = i - centre;
        w[static_cast<size_t>(i)] = std::exp(-d * d / (2 * kSigma * kSigma));
        sum += w[static_cast<size_t>(i)];
    }
    // With weights summing to 1, also for a shortened window, the weighted sums are true means,
    // which the variance formulas in Ssim depend on.
    for (double& v : w)
        v /= sum;
    return w;
}

// The pointer overloads take one width and height for both rasters, so a mismatch has to be caught
// before the sizes are dropped.
void RequireSameSize(const CGrayImage& a, const CGrayImage& b)
{
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight)
        throw std::invalid_argument("images of different sizes");
}

// The SSIM of two planes whose samples `a(i)` and `b(i)` (i = y * width + x) are read as
// they are needed: the 8-bit bytes of a grey image, or the luma of a colour one.
template <typename PlaneA, typename PlaneB>
double Ssim(PlaneA a, PlaneB b, int width, int height)
{
    // An empty picture counts as identical to its counterpart, in line with the zero error
    // MeanSquaredError gives.
    if (width <= 0 || height <= 0)
        return 1;
    // A side shorter than 11 shrinks the window to fit, so there is at least one position each
    // way.
    const int wx = std::min(kWindow, width);
    const int wy = std::min(kWindow, height);
    const std::vector<double> tx = GaussianTaps(wx);
    const std::vector<double> ty = GaussianTaps(wy);
    // Only windows wholly inside the picture count: a width of 256 gives 246 positions, a width of
    // 8 gives one.
    const int outWidth = width - wx + 1;
    const int outHeight = height - wy + 1;
    const size_t w = static_cast<size_t>(width);

    // Row by row: the vertical window sums of the five moments for every column, then the
    // horizontal window over those; memory is five rows, whatever the image's height.
    std::vector<double> sa(w), sb(w), saa(w), sbb(w), sab(w);
    double total = 0;
    for (int y = 0; y < outHeight; ++y) {
        std::fill(sa.begin(), sa.end(), 0.0);
        std::fill(sb.begin(), sb.end(), 0.0);
        std::fill(saa.begin(), saa.end(), 0.0);
        std::fill(sbb.begin(), sbb.end(), 0.0);
        std::fill(sab.begin(), sab.end(), 0.0);
        for (int k = 0; k < wy; ++k) {
            const double t = ty[static_cast<size_t>(k)];
            const size_t row = static_cast<size_t>(y + k) * w;
            for (size_t x = 0; x < w; ++x) {
                const double va = a(row + x), vb = b(row + x);
                sa[x] += t * va;
                sb[x] += t * vb;
                saa[x] += t * va * va;
                sbb[x] += t * vb * vb;
                sab[x] += t * va * vb;
            }
        }
        double rowTotal = 0;
        for (int x = 0; x < outWidth; ++x) {
            double ma = 0, mb = 0, maa = 0, mbb = 0, mab = 0;
            for (int k = 0; k < wx; ++k) {
                const double t = tx[static_cast<size_t>(k)];
                const size_t c = static_cast<size_t>(x + k);
                ma += t * sa[c];
                mb += t * sb[c];
                maa += t * saa[c];
                mbb += t * sbb[c];
                mab += t * sab[c];
            }
            // Variance as the mean of squares less the square of the mean; the covariance follows
            // the same pattern.
            const double va = maa - ma * ma;
            const double vb = mbb - mb * mb;
            const double cov = mab - ma * mb;
            rowTotal += ((2 * ma * mb + kC1) * (2 * cov + kC2)) /
                        ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
        }
        total += rowTotal;
    }
    return total / (static_cast<double>(outWidth) * static_cast<double>(outHeight));
}

}  // namespace

double MeanSquaredError(const uint8_t* a, const uint8_t* b, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Whole numbers up to 65025 a pixel: exact in 64 bits for any raster of 16-bit sides.
    uint64_t sum = 0;
    for (size_t p = 0; p < count; ++p) {
        // The bytes are promoted to int before the subtraction, so the difference may be negative.
        const int d = a[p] - b[p];
        sum += static_cast<uint64_t>(d * d);
    }
    return static_cast<double>(sum) / static_cast<double>(count);
}

double StructuralSimilarity(const uint8_t* a, const uint8_t* b, int width, int height)
{
    return Ssim([a](size_t i) -> double { return a[i]; }, [b](size_t i) -> double { return b[i]; },
                width, height);
}

double MeanSquaredError(const CGrayImage& a, const CGrayImage& b)
{
    RequireSameSize(a, b);
    return MeanSquaredError(a.m_pPixels, b.m_pPixels, a.m_nWidth, a.m_nHeight);
}

double StructuralSimilarity(const CGrayImage& a, const CGrayImage& b)
{
    RequireSameSize(a, b);
    return StructuralSimilarity(a.m_pPixels, b.m_pPixels, a.m_nWidth, a.m_nHeight);
}

double PeakSignalToNoiseRatio(double meanSquaredError)
{
    // Equal pictures have no finite ratio. Otherwise an error of 650.25 gives 20 dB, and the
    // largest, 65025, gives 0 dB.
    if (meanSquaredError <= 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

void JfifYCbCr(const uint8_t* rgb, double& y, double& cb, double& cr)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // The results stay unrounded and unclamped, so small colour differences are not lost; the
    // offset of 128 cancels when two pictures are compared.
    y = 0.299 * r + 0.587 * g + 0.114 * b;
    cb = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
    cr = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
}

ColorMetrics MeasureColor(const CColorImage& a, const CColorImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        throw std::invalid_argument("images of different sizes");
    ColorMetrics m;
    const size_t count = size_t{a.Width()} * a.Height();
    if (count == 0) {
        m.psnrY = m.psnrCb = m.psnrCr = m.psnr611 = m.psnrRgb = PeakSignalToNoiseRatio(0);
        return m;
    }
    const uint8_t* pa = a.Pixels();
    const uint8_t* pb = b.Pixels();
    double sy = 0, scb = 0, scr = 0;
    uint64_t srgb = 0;  // whole numbers: exact
    for (size_t i = 0; i < count; ++i) {
        double ya, cba, cra, yb, cbb, crb;
        JfifYCbCr(pa + 3 * i, ya, cba, cra);
        JfifYCbCr(pb + 3 * i, yb, cbb, crb);
        sy += (ya - yb) * (ya - yb);
        scb += (cba - cbb) * (cba - cbb);
        scr += (cra - crb) * (cra - crb);
        for (int c = 0; c < 3; ++c) {
            const int d = pa[3 * i + c] - pb[3 * i + c];
            srgb += static_cast<uint64_t>(d * d);
        }
    }
    const double n = static_cast<double>(count);
    m.mseY = sy / n;
    m.mseCb = scb / n;
    m.mseCr = scr / n;
    // Averaged over samples, not pixels, hence the factor of 3.
    m.mseRgb = static_cast<double>(srgb) / (3 * n);
    m.psnrY = PeakSignalToNoiseRatio(m.mseY);
    m.psnrCb = PeakSignalToNoiseRatio(m.mseCb);
    m.psnrCr = PeakSignalToNoiseRatio(m.mseCr);
    // Luma weighs six times as much as each chroma plane: 40, 44 and 48 dB give (240 + 44 + 48) /
    // 8 = 41.5. One plane without error makes the whole figure infinite.
    m.psnr611 = (6 * m.psnrY + m.psnrCb + m.psnrCr) / 8;
    m.psnrRgb = PeakSignalToNoiseRatio(m.mseRgb);
    // Makes a reader that works out the luma of pixel i on each call. Ssim asks for a pixel once
    // per window row covering it, up to 11 times, which trades time for memory.
    auto luma = [](const uint8_t* p) {
        return [p](size_t i) {
            const uint8_t* q = p + 3 * i;
            return 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
        };
    };
    m.ssimY = Ssim(luma(pa), luma(pb), a.Width(), a.Height());
    return m;
}
