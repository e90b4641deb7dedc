#pragma once
// Image files of the tyx tool. Reading: the strict BMP and TIFF readers first (an 8-bit file
// they accept is read as always); whatever they refuse goes to the import library, whose
// reason is reported when it refuses too. Writing: PNG when the name ends in ".png", else BMP.

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "import/ImageImport.h"

#include <string>

namespace cli {

struct ImageOrigin {
    bool imported = false;   // read by the import library
    std::string format;      // "BMP", "TIFF", "PNG", "JPEG", ...
    std::string conversion;  // one line: what was converted
};

// Reads `path` into `image`. A refusal is reported (one message) when it returns false; a
// file that cannot be opened throws CFileException.
bool ReadAnyImage(const std::string& path, CGrayImage& image, ImageOrigin& origin);

// Reads `path` as the picture the adaptive code encodes: an 8-bit file of the strict readers
// as always (grey), anything else through ImportPicture (colour, or grey when the file is
// grey). Reports and throws as ReadAnyImage.
bool ReadAnyPicture(const std::string& path, ImportedPicture& picture, ImageOrigin& origin);

// "photo.jpg: JPEG image, converted to 8-bit grey from 8-bit YCbCr", printed on stdout when
// the import library read the file (a strict reader's file needs no conversion).
void PrintConversion(const std::string& path, const ImageOrigin& origin);

// Writes `image` to `path` (PNG or BMP by the name) through a temporary file renamed into
// place when complete. Throws CFileException like the other writers.
void WriteImageFile(const std::string& path, CGrayImage& image);
// The same for colour: an RGB PNG or a 24-bit BMP.
void WriteImageFile(const std::string& path, const CColorImage& image);

}  // namespace cli
