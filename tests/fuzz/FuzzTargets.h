#pragma once
// The fuzz targets: each feeds one input to a reader (and the decoder) through a CMemFile, or
// encodes the picture it describes, and checks what the code promises its callers. A broken promise
// aborts, so that libFuzzer and the corpus test both see it as a crash.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// What each checks:
//  bmp, tiff: CGrayImage::ReadBitmap, ReadTiff
//  tyx: CFractalCode::ReadCode and a rewrite
//  decode: ReadCode, then Decode at every scale
//  adaptive: ReadAnyCode (version 1 files above all), its description, maps and a rewrite,
//      then a decode of a few passes at scales 1 and 0.5; a version 1 input once as it is and
//      once with its body's CRC made right
//  import_*: the import layer, one target per decoder, and the whole import (format found by
//      its head)
//  encode: a small picture encoded as the input asks (format, method, bits, Monte-Carlo
//      percent and seed, adaptive quality, rate or PSNR, the tuning, the inner loops); the written
//      file reads back and decodes to the size and the error the encoder measured, and one thread
//      and several (or the reference path and the engine) give the same file
//  encode_picture: a small whole picture (channels 1..4, depth 1..16, metadata) encoded as the
//      input asks (lossless, strip, grey, chroma, alpha quality, depth, quality or rate); one
//      thread and several give the same file, which reads back and decodes to the picture's
//      size and channels at the code's depth, exact where the code is lossless
//  lossless: the lossless stream (codec/lossless) decoded as a picture the head names, its
//      samples within their depth; or the picture the input describes coded, decoded exactly, and
//      the same stream on one thread and several
#define TYX_FUZZ(name, function, longest) int function(const uint8_t* data, size_t size);
#include "FuzzTargets.def"
#undef TYX_FUZZ

struct Target {
    const char* name;  // also the folder name under corpus/ and regressions/
    int (*run)(const uint8_t*, size_t);
};

inline constexpr Target kTargets[] = {
#define TYX_FUZZ(name, function, longest) {#name, function},
#include "FuzzTargets.def"
#undef TYX_FUZZ
};

}  // namespace fuzz
