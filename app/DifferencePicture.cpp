/*
 * Subtracts two pictures pixel by pixel and returns the amplified result, one raster for grey and
 * three for colour; a size mismatch gives pictures of 0 x 0 with no pixels.
 */
#include "DifferencePicture.h"

#include "image/ImageMetrics.h"

CPassPicture MakeDifference(const CGrayImage& original, const CGrayImage& decoded)
{
    CPassPicture difference;
    if (decoded.m_nWidth != original.m_nWidth || decoded.m_nHeight != original.m_nHeight)
        return difference;
    const size_t count = size_t(original.m_nWidth) * original.m_nHeight;
    difference.width = decoded.m_nWidth;
    difference.height = decoded.m_nHeight;
    difference.pixels.resize(count);
    // Original 100 against decoded 90 gives 128 + 40 = 168; a difference of 32 or more clips to
    // 255.
    for (size_t p = 0; p < count; ++p)
        difference.pixels[p] = DifferencePixel(original.m_pPixels[p], decoded.m_pPixels[p]);
    return difference;
}

std::array<CPassPicture, 3> MakeColorDifference(const CColorImage& original,
                                                const CColorImage& decoded)
{
    std::array<CPassPicture, 3> planes;
    if (decoded.Width() != original.Width() || decoded.Height() != original.Height())
        return planes;
    const size_t count = size_t(original.Width()) * original.Height();
    for (CPassPicture& plane : planes) {
        plane.width = original.Width();
        plane.height = original.Height();
        plane.pixels.resize(count);
    }
    for (size_t p = 0; p < count; ++p) {
        double a[3], b[3];
        JfifYCbCr(original.Pixels() + 3 * p, a[0], a[1], a[2]);
        JfifYCbCr(decoded.Pixels() + 3 * p, b[0], b[1], b[2]);
        // The gain is applied before rounding, so a fraction still counts: a plane difference of
        // 0.5 gives 130.
        for (int k = 0; k < 3; ++k)
            planes[k].pixels[p] = DifferenceOfValues(a[k], b[k]);
    }
    return planes;
}
