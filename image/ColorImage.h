#pragma once
// An 8-bit RGB raster: three bytes per pixel (R, G, B), rows top-down, no gap between rows.
// Pixel values are taken as sRGB. The colour counterpart of CGrayImage: the import layer hands
// colour pictures on in it, the colour code encodes from it and its decoders show into it.

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CColorImage {
public:
    CColorImage() = default;
    CColorImage(uint16_t width, uint16_t height)
        : m_nWidth(width), m_nHeight(height), m_pixels(size_t{width} * height * 3)
    {
    }
    // Takes over `pixels`, width x height x 3 bytes.
    CColorImage(uint16_t width, uint16_t height, std::vector<uint8_t>&& pixels)
        : m_nWidth(width), m_nHeight(height), m_pixels(std::move(pixels))
    {
        m_pixels.resize(size_t{width} * height * 3);
    }

    uint16_t Width() const { return m_nWidth; }
    uint16_t Height() const { return m_nHeight; }
    uint8_t* Pixels() { return m_pixels.data(); }
    const uint8_t* Pixels() const { return m_pixels.data(); }
    // The bytes of pixel (x, y): R, G, B.
    uint8_t* At(int x, int y) { return m_pixels.data() + (size_t(y) * m_nWidth + x) * 3; }
    const uint8_t* At(int x, int y) const
    {
        return m_pixels.data() + (size_t(y) * m_nWidth + x) * 3;
    }

    // The luma of ITU-R BT.601, Y = 0.299 R + 0.587 G + 0.114 B, in exact integers rounded to
    // nearest (halves up): the grey picture the fixed grid codes of a colour one, the rule of
    // the import layer's conversion to grey.
    static uint8_t Luma(uint8_t r, uint8_t g, uint8_t b)
    {
        return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
    }
    // The luma of every pixel into `out` (Width() x Height() bytes).
    void ToLuma(uint8_t* out) const
    {
        for (size_t i = 0, n = size_t{m_nWidth} * m_nHeight; i < n; ++i)
            out[i] = Luma(m_pixels[3 * i], m_pixels[3 * i + 1], m_pixels[3 * i + 2]);
    }

    // Writes a 24-bit BMP file (40-byte info header, rows bottom-up in B, G, R order, padded
    // to 4 bytes). File errors throw CFileException.
    void WriteBitmap(CFile& file) const;

private:
    uint16_t m_nWidth = 0;
    uint16_t m_nHeight = 0;
    std::vector<uint8_t> m_pixels;
};
