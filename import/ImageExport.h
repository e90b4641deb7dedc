#pragma once
// Writing a picture as a PNG file (8-bit grey or 8-bit RGB, through libpng) or a BMP file
// (8-bit grey, or 24-bit for colour), by the file's name.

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

// The bytes of a PNG file of a whole picture: grey, grey and alpha, RGB or RGBA; 8 bits, or
// 16 for a depth of 9 to 16 (the samples scaled to the full 16-bit range, the depth in sBIT);
// its metadata as iCCP, eXIf and iTXt (XML:com.adobe.xmp) chunks.
bool EncodePng(const CPicture& picture, std::vector<uint8_t>& bytes, std::string& error);
// Writes a whole picture into `file`: PNG when `png`, else BMP (8 bits of grey or RGB: alpha,
// depth and metadata are lost, which the caller says). File errors throw CFileException.
void WritePictureAs(CFile& file, const std::string& name, const CPicture& picture, bool png);
