/*
 * Turns pixel sums into integer contrast and brightness codes and judges them. FitMap measures its
 * error with the rounded codes, not the exact fit, and AcceptMap multiplies the same codes back,
 * so both need the same two scales.
 */
#include "codec/search/GridMath.h"

int GridMath::RoundToInt(double x)
{
    // The cast truncates toward zero, so halves round away from it: 2.5 gives 3 and -2.5 gives -3.
    return x >= 0 ? static_cast<int>(x + 0.5) : static_cast<int>(x - 0.5);
}

double GridMath::ContrastScale(int contrastBits)
{
    return 2.0 / ((1 << contrastBits) - 2.0);
}

double GridMath::BrightnessScale(int brightnessBits)
{
    return 256.0 / (1 << brightnessBits);
}

std::vector<uint16_t> GridMath::GridOrigins(uint32_t length, uint32_t blockSize)
{
    std::vector<uint16_t> origins;
    if (blockSize == 0 || length < blockSize)
        return origins;
    // A remainder gets one last block flush with the edge, overlapping its neighbour: length 20
    // with blocks of 8 gives 0, 8, 12.
    const uint32_t lastFull = blockSize * (length / blockSize);
    for (uint32_t p = 0; p <= length - blockSize;) {
        origins.push_back(static_cast<uint16_t>(p));
        p += blockSize;
        if (p == lastFull && p < length)
            p = length - blockSize;
    }
    return origins;
}

MapFit GridMath::FitMap(int32_t sr, int32_t srr, double sd, int32_t sdd, int32_t srd, double cs,
                        double bs)
{
    MapFit fit;
    const double den = 64 * sdd - sd * sd;
    // Every domain pixel is equal, so no slope exists: contrast becomes 0 and brightness the
    // truncated mean. With a scale of 2, mean 255 rounds to code 128, worth 256, hence the step
    // back to 127.
    if (den == 0) {
        fit.nContrast = RoundToInt(0.0 / cs);
        const int q = sr / 64;
        fit.nBrightness = RoundToInt(q / bs);
        if (fit.nBrightness * bs > 255.0)
            fit.nBrightness = fit.nBrightness - 1;
    } else {
        const double s = (64 * srd - sr * sd) / den;
        fit.nContrast = RoundToInt(s / cs);
        const double o = (sr - s * sd) * 0.015625;
        fit.nBrightness = RoundToInt(o / bs);
    }
    const double cq = fit.nContrast * cs;
    const double bq = fit.nBrightness * bs;
    fit.dError = srr + cq * (cq * sdd - 2 * srd + 2 * bq * sd) + bq * (64 * bq - 2 * sr);
    return fit;
}

int64_t GridMath::MonteCarloTrials(uint16_t width, uint16_t height, int percent)
{
    // No domain block fits: no trial, so nothing is drawn or read outside the raster.
    if (width < 16 || height < 16)
        return 0;
    // 64-bit, so that a large image cannot overflow; equal to the 32-bit formula otherwise.
    return static_cast<int64_t>(height - 15) * (width - 15) * percent / 100;
}

bool GridMath::AcceptMap(const MapFit& fit, double cs, double bs, int32_t& bestError)
{
    const double cq = fit.nContrast * cs;
    const double bq = fit.nBrightness * bs;
    // Truncation makes later ties fail: after 100.7 is stored as 100, an error of 100.3 is
    // refused.
    if (fit.dError < bestError && cq >= -1.0 && cq <= 1.0 && bq >= 0.0 && bq <= 255.0) {
        bestError = static_cast<int32_t>(fit.dError);
        return true;
    }
    return false;
}
