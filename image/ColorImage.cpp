/*
 * Turns an RGB raster held top-down into a 24-bit BMP stream: a 54-byte head is assembled in
 * memory by the little-endian helpers, then the rows follow from last to first, each reordered in
 * one reused buffer.
 */
#include "image/ColorImage.h"

#include <cstring>

namespace {

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

void CColorImage::WriteBitmap(CFile& file) const
{
    constexpr uint32_t kHead = 54;
    // Three bytes a pixel, rounded up to a multiple of 4: a width of 5 needs 15 bytes and takes
    // 16.
    const uint32_t stride = (uint32_t{m_nWidth} * 3 + 3) / 4 * 4;
    const uint64_t imageSize = uint64_t{stride} * m_nHeight;  // under 4 GiB for 16-bit sides

    uint8_t head[kHead] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, static_cast<uint32_t>(kHead + imageSize));
    Put32(head + 10, kHead);
    Put32(head + 14, 40);
    Put32(head + 18, m_nWidth);
    Put32(head + 22, m_nHeight);
    Put16(head + 26, 1);
    Put16(head + 28, 24);
    Put32(head + 34, static_cast<uint32_t>(imageSize));
    Put32(head + 38, 4723);  // 120 pixels an inch, as the grey writer
    Put32(head + 42, 4723);
    file.Write(head, kHead);

    // A row at a time: a colour picture may be large.
    std::vector<uint8_t> row(stride, 0);
    for (uint32_t k = 0; k < m_nHeight; ++k) {
        const uint8_t* src = At(0, m_nHeight - 1 - static_cast<int>(k));
        // Only the first 3 x width bytes are rewritten, so the padding keeps the buffer's initial
        // zeros.
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
        file.Write(row.data(), stride);
    }
}
