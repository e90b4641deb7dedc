#include "DifferencePicture.h"

CPassPicture MakeDifference(const CGrayImage& original, const CPassPicture& decoded)
{
    CPassPicture difference;
    const size_t count = size_t(original.m_nWidth) * original.m_nHeight;
    if (decoded.width != original.m_nWidth || decoded.height != original.m_nHeight ||
        decoded.pixels.size() != count)
        return difference;
    difference.width = decoded.width;
    difference.height = decoded.height;
    difference.pixels.resize(count);
    for (size_t p = 0; p < count; ++p)
        difference.pixels[p] = DifferencePixel(original.m_pPixels[p], decoded.pixels[p]);
    return difference;
}
