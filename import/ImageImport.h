#pragma once
// The import layer: every image file beyond the strict BMP and TIFF readers (PNG, JPEG, WebP,
// PNM, any TIFF and BMP) read through the field's own libraries into the 8-bit grey raster
// that the fixed grid encodes (ImportImage), or into the picture that the adaptive code
// encodes, grey or 8-bit RGB (ImportPicture). How colour, depth and alpha become grey or
// 8-bit RGB is stated once, in GreyConversion.h. Samples are taken as sRGB; an embedded
// colour profile is named in the conversion line, never applied.
//
// Limits, checked from the file's head before any pixel is decoded: at most 65535 pixels on a
// side, and at most 1 GiB of memory for the raster and the decoder's working buffers.

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"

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
    bool colour = false;  // ImportPicture gave an RGB picture
};

// A picture as ImportPicture hands it on: colour when the file holds colour and its channels
// differ somewhere, else grey.
struct ImportedPicture {
    bool colour = false;
    CGrayImage grey;  // the picture when !colour
    CColorImage rgb;  // the picture when colour
};

// The caller's own check of a picture's size, asked once the head is read and before any pixel
// is decoded (an encoder's memory, say), with the channels the picture is read into (1 for a
// grey file; 3 for colour, which may still turn out grey when its channels are equal): a
// non-empty text refuses the file with it as `error`.
using ImportCheck = std::function<std::string(uint32_t width, uint32_t height, int channels)>;

// Reads an image held in memory. On success `image` holds the grey raster; on refusal it is
// left as it was and `error` says why. Never writes to stderr.
ImportResult ImportImage(const uint8_t* data, size_t size, CGrayImage& image,
                         const ImportLimits& limits = {}, const ImportCheck& check = {});

// Reads a file. A file that cannot be opened throws CFileException, like the strict readers.
ImportResult ImportImageFile(const std::string& path, CGrayImage& image,
                             const ImportLimits& limits = {}, const ImportCheck& check = {});

// The picture the adaptive code encodes: a colour file as 8-bit RGB (each channel by the
// depth and alpha rules), a grey one, or a colour one whose channels are equal at every
// pixel, as the grey raster of ImportImage. On refusal `picture` is left as it was.
ImportResult ImportPicture(const uint8_t* data, size_t size, ImportedPicture& picture,
                           const ImportLimits& limits = {}, const ImportCheck& check = {});
ImportResult ImportPictureFile(const std::string& path, ImportedPicture& picture,
                               const ImportLimits& limits = {}, const ImportCheck& check = {});

// The whole picture, nothing dropped (the version 4 code's source): every channel, alpha
// included (a palette as RGB, or RGBA with its tRNS; a PNG colour key as alpha), every bit at
// the file's depth (16-bit PNG and TIFF as 16; 1, 2 and 4-bit grey as stored, 0..2^bits - 1;
// a 16-bit PNG whose sBIT names a smaller depth and whose samples are exactly that depth
// scaled up, at that depth), and the metadata byte for byte: the ICC profile (PNG iCCP
// decompressed, JPEG APP2 chunks joined in order, TIFF tag 34675, WebP ICCP), EXIF from its
// TIFF header on (PNG eXIf, JPEG APP1 "Exif\0\0" without that prefix, WebP EXIF; for TIFF a
// new TIFF structure holding copies of the file's EXIF and GPS directories, ExifFromTiff in
// Exif.h) and XMP (PNG iTXt/zTXt/tEXt XML:com.adobe.xmp, JPEG APP1, TIFF tag 700, WebP
// "XMP "). JPEG (8 bits, no alpha), PNM and BMP come as the 8-bit raster ImportPicture reads.
// An EXIF or TIFF orientation is applied to the pixels and the stored EXIF's orientation
// then says 1 (its other bytes as they were). A colour file whose channels are equal
// everywhere comes as grey (+ alpha), unless its profile is one for colour. Metadata that is
// damaged (a cut profile, JPEG profile chunks with a gap, EXIF without its header) is dropped
// and the conversion line says so: "kept 16-bit RGB with alpha, ICC profile 'Display P3',
// EXIF, XMP; turned upright (EXIF orientation 6)". The caller's check sees the picture's
// channels (1 to 4); the limits count two bytes a sample. On refusal `picture` is left as it
// was.
ImportResult ImportFullPicture(const uint8_t* data, size_t size, CPicture& picture,
                               const ImportLimits& limits = {}, const ImportCheck& check = {});
ImportResult ImportFullPictureFile(const std::string& path, CPicture& picture,
                                   const ImportLimits& limits = {}, const ImportCheck& check = {});
