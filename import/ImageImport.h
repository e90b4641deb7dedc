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
// included (a palette as RGB or RGBA), every bit (a 16-bit file as 16 bits, depth the file's),
// and the metadata: the ICC profile, EXIF and XMP byte for byte (PNG iCCP, eXIf and iTXt
// XML:com.adobe.xmp; JPEG APP1 and APP2; TIFF tags; WebP chunks). An EXIF or TIFF orientation
// is applied to the pixels and the stored EXIF's orientation then says 1. A colour file whose
// channels are equal everywhere comes as grey. On refusal `picture` is left as it was.
ImportResult ImportFullPicture(const uint8_t* data, size_t size, CPicture& picture,
                               const ImportLimits& limits = {}, const ImportCheck& check = {});
ImportResult ImportFullPictureFile(const std::string& path, CPicture& picture,
                                   const ImportLimits& limits = {}, const ImportCheck& check = {});
