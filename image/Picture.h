#pragma once
// A picture with everything a photograph file holds: grey or colour, with or without alpha,
// 1 to 16 bits a sample, and its metadata (colour profile, EXIF, XMP) kept byte for byte.
// The import layer reads files into it, the version 4 code keeps all of it, and the front ends
// write it back. CGrayImage and CColorImage remain the 8-bit rasters of the earlier codes.

#include <cstddef>
#include <cstdint>
#include <vector>

// The metadata of a picture, each kept as the file held it (empty: none).
struct PictureMetadata {
    std::vector<uint8_t> icc;   // an ICC colour profile
    std::vector<uint8_t> exif;  // EXIF from its TIFF header on ("II*\0" or "MM\0*"), as PNG's
                                // eXIf chunk holds it (JPEG's "Exif\0\0" prefix taken off)
    std::vector<uint8_t> xmp;   // an XMP packet (UTF-8 XML)
    bool Empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
};

class CPicture {
public:
    uint32_t width = 0, height = 0;
    // 1 grey, 2 grey and alpha, 3 R G B, 4 R G B and alpha; alpha is straight (not
    // premultiplied), 0 transparent, the depth's largest value opaque.
    int channels = 0;
    // Bits a sample, 1..16: every sample lies in 0 .. 2^depth - 1.
    int depth = 8;
    // width x height x channels samples, interleaved, rows top-down, no gap between rows.
    std::vector<uint16_t> samples;
    PictureMetadata metadata;

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    bool Colour() const { return channels >= 3; }
    int ColourChannels() const { return channels >= 3 ? 3 : 1; }
    int MaxValue() const { return (1 << depth) - 1; }
    size_t SampleCount() const { return size_t{width} * height * channels; }
    uint16_t* Row(uint32_t y) { return samples.data() + size_t{y} * width * channels; }
    const uint16_t* Row(uint32_t y) const { return samples.data() + size_t{y} * width * channels; }
    void Allocate(uint32_t w, uint32_t h, int c, int bits)
    {
        width = w;
        height = h;
        channels = c;
        depth = bits;
        samples.assign(size_t{w} * h * c, 0);
    }
};
