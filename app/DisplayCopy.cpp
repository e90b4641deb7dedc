/*
 * Keeps a raster as a bottom-up bitmap in memory and paints it through a QImage that points into
 * that memory. Build and BuildColor both start with Prepare, which clears the buffer and updates
 * the header, then copy the rows in reverse order and wrap them. Draw flips the picture upright
 * again. The image owns no pixels, so it is reset before the buffer changes.
 */
#include "DisplayCopy.h"

#include "image/GrayImage.h"

#include <QPainter>

#include <cstring>

// The trailing parentheses zero the block, so the header fields not written here stay 0 and one
// byte is enough for each of the two small counts.
CDisplayCopy::CDisplayCopy() : m_pBitmapHeader(new uint8_t[kHeaderSize]())
{
    WriteInt32(0, 40);
    WriteInt32(4, 256);
    WriteInt32(8, 256);
    m_pBitmapHeader[12] = 1;  // biPlanes
    m_pBitmapHeader[14] = 8;  // biBitCount
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = &m_pBitmapHeader[40 + 4 * i];
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = 0;
    }
}

uint32_t CDisplayCopy::RowStride(uint16_t width)
{
    return CGrayImage::BitmapRowStride(width);
}

// Writing byte by byte keeps the layout little-endian on every host: 256 is stored as 0, 1, 0, 0.
void CDisplayCopy::WriteInt32(int offset, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        m_pBitmapHeader[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t CDisplayCopy::ReadInt32(int offset) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(m_pBitmapHeader[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

int32_t CDisplayCopy::HeaderWidth() const
{
    return ReadInt32(4);
}

int32_t CDisplayCopy::HeaderHeight() const
{
    return ReadInt32(8);
}

void CDisplayCopy::Prepare(uint32_t stride, uint16_t width, uint16_t height, int bitCount)
{
    m_image = QImage();  // drop the view before its bytes change
    // A reused buffer is cleared as well, because the copy loops write only pixels and the row
    // padding must stay zero.
    const size_t size = static_cast<size_t>(stride) * height;
    if (m_pDisplayBits.size() != size)
        m_pDisplayBits.assign(size, 0);
    else
        std::fill(m_pDisplayBits.begin(), m_pDisplayBits.end(), 0);
    m_bDisplayAllocated = true;
    WriteInt32(4, width);
    WriteInt32(8, height);
    m_pBitmapHeader[14] = static_cast<uint8_t>(bitCount);
}

void CDisplayCopy::Build(const uint8_t* pixels, uint16_t width, uint16_t height)
{
    const uint32_t stride = RowStride(width);
    Prepare(stride, width, height, 8);
    if (width == 0 || height == 0 || pixels == nullptr)
        return;  // nothing to copy or draw
    // With height 3, buffer rows 0, 1, 2 come from raster rows 2, 1, 0.
    for (uint32_t i = 0; i < height; ++i)
        std::memcpy(&m_pDisplayBits[size_t(i) * stride],
                    pixels + static_cast<size_t>(height - 1 - i) * width, width);

    // The const-data constructor wraps the buffer without copying it.
    m_image = QImage(static_cast<const uchar*>(m_pDisplayBits.data()), width, height, stride,
                     QImage::Format_Indexed8);
    QList<QRgb> colours(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = &m_pBitmapHeader[40 + 4 * i];
        // The entries are stored blue first, while qRgb takes red first.
        colours[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    m_image.setColorTable(colours);
}

void CDisplayCopy::BuildColor(const uint8_t* rgb, uint16_t width, uint16_t height)
{
    const uint32_t stride = ColorRowStride(width);
    Prepare(stride, width, height, 24);
    if (width == 0 || height == 0 || rgb == nullptr)
        return;
    for (uint32_t i = 0; i < height; ++i) {
        const uint8_t* src = rgb + static_cast<size_t>(height - 1 - i) * width * 3;
        uint8_t* dst = &m_pDisplayBits[size_t(i) * stride];
        for (uint32_t x = 0; x < width; ++x) {
            // Red and blue swap places, which matches the BGR888 format given to the image below.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    m_image = QImage(static_cast<const uchar*>(m_pDisplayBits.data()), width, height, stride,
                     QImage::Format_BGR888);
}

void CDisplayCopy::Draw(QPainter& painter) const
{
    if (m_image.isNull())
        return;
    // The rows are stored bottom-up: draw the image upside down into (0, 0, w, h).
    painter.save();
    // Together with the scale this maps y to height - y, so stored row 0 lands at the bottom.
    // Scaling first would put the picture above the origin.
    painter.translate(0, m_image.height());
    painter.scale(1, -1);
    painter.drawImage(0, 0, m_image);
    painter.restore();
}
