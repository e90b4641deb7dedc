#pragma once
// An 8-bit RGB raster: three bytes per pixel (R, G, B), rows top-down, no gap between rows.
// Pixel values are taken as sRGB. The colour counterpart of CGrayImage: the import layer hands
// colour pictures on in it, the colour code encodes from it and its decoders show into it.

#include <cstddef>
#include <cstdint>
#include <vector>

class CColorImage {
public:
    CColorImage() = default;
    CColorImage(uint16_t width, uint16_t height)
        : m_nWidth(width), m_nHeight(height), m_pixels(size_t{width} * height * 3)
    {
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

private:
    uint16_t m_nWidth = 0;
    uint16_t m_nHeight = 0;
    std::vector<uint8_t> m_pixels;
};
