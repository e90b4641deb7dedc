#pragma once
// Writing a picture as a PNG file (8-bit grey or RGB, or a whole picture, through libpng) or a BMP
// file (8-bit grey, or 24-bit for colour), by the file's name.

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"
#include "platform/File.h"

#include <cstdint>
#include <string>
#include <vector>

// The bytes of an 8-bit grey PNG file of `image`. False, with the reason, on a library error.
bool EncodePng(const CGrayImage& image, std::vector<uint8_t>& bytes, std::string& error);
// The bytes of an 8-bit RGB PNG file of `image`.
bool EncodePng(const CColorImage& image, std::vector<uint8_t>& bytes, std::string& error);

// True when the file name asks for PNG: it ends in ".png", in any case.
bool WantsPng(const std::string& path);

// Writes `image` into `file` as PNG when `name` asks for it, else as 8-bit BMP. File errors,
// and a picture that cannot be written as PNG, throw CFileException naming `name`.
void WriteImage(CFile& file, const std::string& name, CGrayImage& image);
// The same for colour: RGB PNG, else 24-bit BMP.
void WriteImage(CFile& file, const std::string& name, const CColorImage& image);
// The same with the choice made by the caller: PNG when `png`, else BMP.
void WriteImageAs(CFile& file, const std::string& name, CGrayImage& image, bool png);
void WriteImageAs(CFile& file, const std::string& name, const CColorImage& image, bool png);

// The bytes of a PNG file of a whole picture: grey, grey and alpha, RGB or RGBA; 8 or 16 bits
// (a depth of 9 to 15 scaled to 16 bits, of 1 to 7 to 8, each sample v * 65535 / max or
// v * 255 / max rounded, the depth named in sBIT, which ImportFullPicture reads back), and
// its metadata as iCCP (named by the profile's description, else "ICC profile"), eXIf and
// iTXt (XML:com.adobe.xmp) chunks. A profile whose colour space PNG does not allow for the
// picture (an RGB profile on grey) is left out: true then, with `error` saying so.
bool EncodePng(const CPicture& picture, std::vector<uint8_t>& bytes, std::string& error);
// Writes a whole picture into `file`: PNG when `png`, else BMP (8 bits of grey or RGB by the
// import layer's rules, alpha composited over white: alpha, depth and metadata are lost, which
// the caller says). File errors, and a picture that cannot be written, throw CFileException.
// `note`, when given, receives what EncodePng left out (empty when nothing).
void WritePictureAs(CFile& file, const std::string& name, const CPicture& picture, bool png,
                    std::string* note = nullptr);
