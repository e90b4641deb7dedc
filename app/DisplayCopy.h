#pragma once
// What a view draws: an 8-bit bitmap kept as the platform's device-independent layout, a
// 1064-byte block (40-byte header, 256 grey colour entries) and a bottom-up copy of the
// raster with rows padded to 4 bytes. It is drawn through a QImage view of those bytes. A
// colour picture is kept the same way as a 24-bit bitmap: blue, green, red bytes a pixel (the
// colour entries then unused). A picture with alpha or a colour profile is kept as a 32-bit
// bitmap (blue, green, red, alpha bytes a pixel; alpha straight), its colours converted from the
// profile to sRGB, and drawn over a checkerboard where it is transparent.
//
// Header (little-endian): 0 biSize 40 | 4 biWidth | 8 biHeight (positive: bottom-up) |
//   12 biPlanes 1 | 14 biBitCount 8 or 24 | 16 biCompression 0 | 20..39 zero |
//   40 + 4i colour entry i: blue i, green i, red i, 0.

#include <QColorSpace>
#include <QImage>
#include <QString>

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
    // The same of a top-down grey (channels 1) or R, G, B (3) raster with its alpha (one byte a
    // pixel; null: opaque) and colour profile (ICC bytes; empty: sRGB), as a 32-bit bitmap. The
    // colours go through the profile into sRGB when Qt reads it, else are kept as they are
    // (ProfileNote says which).
    void BuildRgba(const uint8_t* pixels, int channels, const uint8_t* alpha, uint16_t width,
                   uint16_t height, const std::vector<uint8_t>& icc);
    // Whether the copy has an alpha channel (it is then drawn over a checkerboard).
    bool HasAlpha() const { return m_bAlpha; }
    // What became of the last build's colour profile: empty without one, else a few words
    // ("colour profile Display P3 shown in sRGB", "colour profile not read: shown as sRGB").
    const QString& ProfileNote() const { return m_strProfileNote; }
    static QString ProfileNoteOf(const std::vector<uint8_t>& icc);
    static QString NoteOf(bool none, const QColorSpace& space);
    // The colour space of ICC bytes; not valid when there are none or Qt does not read them.
    static QColorSpace SpaceOf(const std::vector<uint8_t>& icc);
    int BitCount() const { return m_pBitmapHeader[14]; }
    bool IsAllocated() const { return m_bDisplayAllocated; }

    // Draws the copy with its top-left corner at the painter's origin; one with alpha over
    // the checkerboard.
    void Draw(QPainter& painter) const;
    // The checkerboard behind transparent pictures: 8-pixel squares of light grey and white,
    // from the painter's origin.
    static void DrawCheckerboard(QPainter& painter, const QRect& rect);
    static constexpr QRgb kCheckerGrey = 0xffcccccc;
    static constexpr QRgb kCheckerWhite = 0xffffffff;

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
    bool m_bAlpha = false;
    QString m_strProfileNote;
    QImage m_image;
};
