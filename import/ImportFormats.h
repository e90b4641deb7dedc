#pragma once
// Inside the import layer: one decoder per format, all with the same shape. A decoder checks
// the head, then the limits, and only then decodes; it fills `out` or returns false with the
// reason in `error`. It fills a grey raster, or an RGB one when the caller wants colour and
// the file holds colour (it says which with Colour() before Begin()). For ImportFullPicture the
// caller also sets wantFull: the PNG, TIFF and WebP decoders then fill `full` with every channel
// and bit (BeginFull in place of Begin); the others fill the 8-bit raster as always, which the
// caller turns into the whole picture. Every decoder fills `metadata` when wantFull.

#include "import/GreyConversion.h"
#include "import/ImageImport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace importer {

struct Decoded {
    bool wantColour = false;  // set by the caller: colour pictures stay in colour
    int channels = 1;         // 1: grey bytes in `pixels`; 3: R, G, B bytes in `rgb`
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t[]> pixels;  // width x height grey bytes, rows top-down
    std::vector<uint8_t> rgb;           // width x height x 3 bytes, rows top-down
    Source source;
    std::string error;
    ImportCheck check;  // the caller's, asked by Begin after the limits

    bool wantFull = false;           // set by the caller: ImportFullPicture
    CPicture full;                   // the whole picture, when the decoder keeps it
    PictureMetadata metadata;        // ICC profile, EXIF (from its TIFF header on), XMP
    std::vector<std::string> notes;  // metadata dropped as damaged, for the conversion line

    // Told by the decoder before Begin whether the file holds colour.
    void Colour(bool colourSource) { channels = wantColour && colourSource ? 3 : 1; }
    bool Filled() const
    {
        return !full.samples.empty() || (channels == 3 ? !rgb.empty() : pixels != nullptr);
    }
    // The first byte of row y of the raster Begin took.
    uint8_t* Row(uint32_t y)
    {
        return (channels == 3 ? rgb.data() : pixels.get()) + size_t{y} * width * channels;
    }
    // Checks the limits for a picture of w x h pixels whose decoder needs `working` bytes
    // besides the raster, then takes the raster. False with the reason when refused.
    bool Begin(uint32_t w, uint32_t h, uint64_t working, const ImportLimits& limits,
               const char* format);
    // Begin for the whole picture: `c` channels of samples of `depth` bits (two bytes each),
    // which the caller's check sees as the channel count.
    bool BeginFull(uint32_t w, uint32_t h, int c, int depth, uint64_t working,
                   const ImportLimits& limits, const char* format);
    // Turns the raster upright as an EXIF or TIFF orientation (1..8) asks: 2..4 keep the
    // size, 5..8 swap it. Needs a second raster for a moment (count it as working memory).
    void Orient(int orientation);
    // The same on `full` (the caller counts the second picture as working memory).
    void OrientFull(int orientation);
    bool Fail(std::string reason)
    {
        error = std::move(reason);
        pixels.reset();
        rgb = {};
        full = CPicture();
        return false;
    }
};

bool DecodePng(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);
bool DecodeJpeg(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);
bool DecodeTiff(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);
bool DecodeWebp(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);
bool DecodePnm(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);
bool DecodeBmp(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out);

}  // namespace importer
