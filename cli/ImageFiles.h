#pragma once
// Files of the tyx tool. Reading an image: the strict BMP and TIFF readers first (an 8-bit file
// they accept is read as always); whatever they refuse goes to the import library, whose
// reason is reported when it refuses too. Writing an image: PNG when asked for or when the
// name ends in ".png", else BMP. "-" names standard input or output.

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"
#include "import/ImageImport.h"
#include "platform/SafeFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cli {

struct ImageOrigin {
    bool imported = false;   // read by the import library
    std::string format;      // "BMP", "TIFF", "PNG", "JPEG", ...
    std::string conversion;  // one line: what was converted
};

// A check of a picture's size before its pixels are decoded, with the channels its head names
// (1 grey, 3 colour): a non-empty text refuses it.
using SizeCheck = std::function<std::string(uint32_t width, uint32_t height, int channels)>;

// True for "-", the name of standard input or output.
bool IsStandardStream(const std::string& path);
// "-" for an output path that names standard output itself (/dev/stdout, /dev/fd/1, the file
// it was redirected to), so that it is written as "-" is; else the path.
std::string OutputName(const std::string& path);
// The name shown for a path: "standard input" for "-".
std::string ShownName(const std::string& path);

// An input to read: a regular file as it is; standard input ("-") or a FIFO that a program
// writes to, read whole into memory first (a CMemFile). Anything else, and a FIFO without a
// writer (it would wait for ever), throws FileRefused; a file that cannot be opened throws
// CFileException.
std::unique_ptr<CFile> OpenInput(const std::string& path);

// Sends everything printed on standard output to standard error from here on, keeping
// standard output for the data of an output "-". Call before anything is printed.
void KeepStandardOutputForData();

// The writer of an output: standard output for "-" (see KeepStandardOutputForData; a terminal
// is refused with FileRefused), else a CSafeFile.
std::unique_ptr<CSafeFile> OpenOutput(const std::string& path);

// Reads `path` into `image`. A refusal is reported (one message) when it returns false, also
// a refusal of `check`, which sees the size before the import library decodes any pixel; a
// file that cannot be opened throws CFileException.
bool ReadAnyImage(const std::string& path, CGrayImage& image, ImageOrigin& origin,
                  const SizeCheck& check = {});

// Reads `path` as the picture the adaptive code encodes: an 8-bit file of the strict readers
// as always (grey), anything else through ImportPicture (colour, or grey when the file is
// grey). Reports, checks and throws as ReadAnyImage.
bool ReadAnyPicture(const std::string& path, ImportedPicture& picture, ImageOrigin& origin,
                    const SizeCheck& check = {});

// The same from an input that OpenInput gave for `path`, at its start. An input read whole
// into memory (standard input, a FIFO) can be read so again after a Seek(0); a file is closed
// by a read through the import library.
bool ReadAnyImage(CFile& in, const std::string& path, CGrayImage& image, ImageOrigin& origin,
                  const SizeCheck& check = {});
bool ReadAnyPicture(CFile& in, const std::string& path, ImportedPicture& picture,
                    ImageOrigin& origin, const SizeCheck& check = {});

// Reads `path` whole (every channel, alpha, every bit, the metadata: ImportFullPicture), an
// 8-bit file of the strict readers as always (grey). Reports, checks and throws as ReadAnyImage.
bool ReadWholePicture(const std::string& path, CPicture& picture, ImageOrigin& origin,
                      const SizeCheck& check = {});
// The same from an input of OpenInput (see ReadAnyImage's).
bool ReadWholePicture(CFile& in, const std::string& path, CPicture& picture, ImageOrigin& origin,
                      const SizeCheck& check = {});

// "photo.jpg: JPEG image, converted to 8-bit grey from 8-bit YCbCr", printed on stdout when
// the import library read the file (a strict reader's file needs no conversion).
void PrintConversion(const std::string& path, const ImageOrigin& origin);

// Whether an image output is written as PNG: its name's extension decides (.png, .bmp, in
// any case); a stream (standard output "-", a FIFO, a device) is BMP; `--png` asks for PNG
// whatever the name but .bmp. Empty, with `png` set, when the name is one the tool writes; else why
// not.
std::string ImageOutputKind(const std::string& path, bool& png);

// Writes `image` to `path` (PNG when `png`, else BMP) through OpenOutput. Throws
// CFileException like the other writers.
void WriteImageFile(const std::string& path, CGrayImage& image, bool png = false);
// The same for colour: an RGB PNG or a 24-bit BMP.
void WriteImageFile(const std::string& path, const CColorImage& image, bool png = false);
// The same for a whole picture: a PNG keeps everything (alpha, 16 bits, iCCP, eXIf, iTXt XMP), a
// BMP 8-bit grey or RGB, and then what it could not keep is said once on stderr, under the name
// of `command` ("tyx decode: out.bmp: a BMP file keeps 8-bit grey or RGB: alpha, ... not
// written (a PNG keeps them)").
void WritePictureFile(const std::string& path, const CPicture& picture, bool png,
                      const std::string& command);

}  // namespace cli
