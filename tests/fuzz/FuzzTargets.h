#pragma once
// The fuzz targets: each feeds one input to a reader (and the decoder) through a CMemFile and
// checks what the reader promises its callers. A broken promise aborts, so that libFuzzer and
// the corpus test both see it as a crash.

#include <cstddef>
#include <cstdint>

namespace fuzz {

int Bmp(const uint8_t* data, size_t size);     // CGrayImage::ReadBitmap
int Tiff(const uint8_t* data, size_t size);    // CGrayImage::ReadTiff
int Tyx(const uint8_t* data, size_t size);     // CFractalCode::ReadCode
int Decode(const uint8_t* data, size_t size);  // ReadCode, then Decode at every scale
// ReadAnyCode (version 1 files above all), its description, maps and a rewrite, then a
// decode of a few passes at scales 1 and 0.5; a version 1 input once as it is and once with
// its body's CRC made right
int Adaptive(const uint8_t* data, size_t size);

// The import layer, one target per decoder, and the whole import (format found by its head).
int ImportPng(const uint8_t* data, size_t size);
int ImportJpeg(const uint8_t* data, size_t size);
int ImportTiff(const uint8_t* data, size_t size);
int ImportWebp(const uint8_t* data, size_t size);
int ImportPnm(const uint8_t* data, size_t size);
int ImportBmp(const uint8_t* data, size_t size);
int ImportAny(const uint8_t* data, size_t size);

struct Target {
    const char* name;  // also the folder name under corpus/ and regressions/
    int (*run)(const uint8_t*, size_t);
};

inline constexpr Target kTargets[] = {
    {"bmp", Bmp},
    {"tiff", Tiff},
    {"tyx", Tyx},
    {"decode", Decode},
    {"import_png", ImportPng},
    {"import_jpeg", ImportJpeg},
    {"import_tiff", ImportTiff},
    {"import_webp", ImportWebp},
    {"import_pnm", ImportPnm},
    {"import_bmp", ImportBmp},
    {"import_any", ImportAny},
    {"adaptive", Adaptive},
};

}  // namespace fuzz
