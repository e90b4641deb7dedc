#pragma once
// The import layer: every image file beyond the strict BMP and TIFF readers (PNG, JPEG, WebP,
// PNM, any TIFF and BMP) read through the field's own libraries into the 8-bit grey raster
// that the codec encodes. How colour, depth and alpha become grey is stated once, in
// GreyConversion.h.
//
// Limits, checked from the file's head before any pixel is decoded: at most 65535 pixels on a
// side, and at most 1 GiB of memory for the raster and the decoder's working buffers.

#include "image/GrayImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ImportLimits {
    uint32_t maxSide = 65535;
    uint64_t maxBytes = uint64_t{1} << 30;
};

struct ImportResult {
    bool ok = false;
    std::string format;      // "PNG", "JPEG", "TIFF", "WebP", "PNM", "BMP"; empty if unknown
    std::string error;       // why the file was refused, e.g. "not a PNG file: IDAT: CRC error"
    std::string conversion;  // one line, e.g. "converted to 8-bit grey from 16-bit RGB with alpha"
    uint32_t width = 0;
    uint32_t height = 0;
};

// The caller's own check of a picture's size, asked once the head is read and before any pixel
// is decoded (an encoder's memory, say): a non-empty text refuses the file with it as `error`.
using ImportCheck = std::function<std::string(uint32_t width, uint32_t height)>;

// Reads an image held in memory. On success `image` holds the grey raster; on refusal it is
// left as it was and `error` says why. Never writes to stderr.
ImportResult ImportImage(const uint8_t* data, size_t size, CGrayImage& image,
                         const ImportLimits& limits = {}, const ImportCheck& check = {});

// Reads a file. A file that cannot be opened throws CFileException, like the strict readers.
ImportResult ImportImageFile(const std::string& path, CGrayImage& image,
                             const ImportLimits& limits = {}, const ImportCheck& check = {});
