#pragma once
// What a view draws: an 8-bit bitmap kept as the platform's device-independent layout, a
// 1064-byte block (40-byte header, 256 grey colour entries) and a bottom-up copy of the
// raster with rows padded to 4 bytes. It is drawn through a QImage view of those bytes. A
// colour picture is kept the same way as a 24-bit bitmap: blue, green, red bytes a pixel (the
// colour entries then unused).
//
// Header (little-endian): 0 biSize 40 | 4 biWidth | 8 biHeight (positive: bottom-up) |
//   12 biPlanes 1 | 14 biBitCount 8 or 24 | 16 biCompression 0 | 20..39 zero |
//   40 + 4i colour entry i: blue i, green i, red i, 0.

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

class CDisplayCopy {
public:
    static constexpr int kHeaderSize = 1064;

    CDisplayCopy();

    // Row stride: the width rounded up to a multiple of 4 bytes.
    static uint32_t RowStride(uint16_t width);

    // Makes the copy of a top-down raster. The buffer is allocated at the first build and
    // reused while the size stays the same; a large picture is copied in bands on several
    // threads.
    void Build(const uint8_t* pixels, uint16_t width, uint16_t height);
    // The same of a top-down R, G, B raster, as a 24-bit bitmap.
    void BuildColor(const uint8_t* rgb, uint16_t width, uint16_t height);
    // Row stride of a 24-bit bitmap: three bytes a pixel, rounded up to a multiple of 4.
    static uint32_t ColorRowStride(uint16_t width) { return (uint32_t(width) * 3 + 3) / 4 * 4; }
    int BitCount() const { return m_pBitmapHeader[14]; }
    bool IsAllocated() const { return m_bDisplayAllocated; }

    // Draws the copy with its top-left corner at the painter's origin.
    void Draw(QPainter& painter) const;

    const uint8_t* Header() const { return m_pBitmapHeader.get(); }
    const uint8_t* Bits() const { return m_pDisplayBits.get(); }
    size_t BitsSize() const { return m_nDisplayBytes; }
    int32_t HeaderWidth() const;
    int32_t HeaderHeight() const;
    // The bottom-up view over the bytes (no copy); null before the first build.
    const QImage& Image() const { return m_image; }
    // Hands the bytes over (to be freed elsewhere); the copy is empty after it.
    std::unique_ptr<uint8_t[]> Release();

private:
    // The buffer of a bottom-up copy of this stride and height (its rows, padding included, are
    // the copy's to write), and the header's size.
    void Prepare(uint32_t stride, uint16_t width, uint16_t height, int bitCount);
    void WriteInt32(int offset, int32_t value);
    int32_t ReadInt32(int offset) const;

    std::unique_ptr<uint8_t[]> m_pBitmapHeader;
    std::unique_ptr<uint8_t[]> m_pDisplayBits;
    size_t m_nDisplayBytes = 0;
    bool m_bDisplayAllocated = false;
    QImage m_image;
};
