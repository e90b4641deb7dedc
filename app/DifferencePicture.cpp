#include "DifferencePicture.h"

CPassPicture MakeDifference(const CGrayImage& original, const CGrayImage& decoded)
{
    CPassPicture difference;
    if (decoded.m_nWidth != original.m_nWidth || decoded.m_nHeight != original.m_nHeight)
        return difference;
    const size_t count = size_t(original.m_nWidth) * original.m_nHeight;
    difference.width = decoded.m_nWidth;
    difference.height = decoded.m_nHeight;
    difference.pixels.resize(count);
    for (size_t p = 0; p < count; ++p)
        difference.pixels[p] = DifferencePixel(original.m_pPixels[p], decoded.m_pPixels[p]);
    return difference;
}
