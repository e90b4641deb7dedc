#pragma once
// Coding a whole picture (CPicture: alpha, 1 to 16 bits, metadata) and decoding one back: the
// calls every front end uses for files beyond 8-bit grey and RGB. A picture that needs nothing
// of version 4 (coded lossy at 8 bits, a deeper source rounded; no alpha, no metadata kept) is
// coded exactly as EncodeImage codes its 8-bit raster (version 3); anything else is a version 4
// file of the adaptive format (its layout in codec/adaptive/PictureContainer.h):
//   - the colour profile, EXIF and XMP as boxes, byte for byte;
//   - an alpha plane, lossless (the default) or by the adaptive code at a quality of its own
//     (lossless where that is smaller);
//   - pictures of 9 to 16 bits coded at 10 or 12 bits (the adaptive code on the wider samples);
//   - a lossless picture of any depth up to 16 bits.
// Versions 0 to 3 decode through DecodePicture too (8 bits, no alpha, no metadata).

#include "codec/CodeFormat.h"
#include "image/Picture.h"

#include <memory>
#include <string>

// What a picture's code is asked for beyond the request of the 8-bit code.
struct PictureRequest {
    EncodeRequest base;  // the picture's code (the adaptive code; the fixed grid takes 8-bit grey)
    // Bits a sample of the code: 8, 10 or 12; 0 (the default) the source's depth, 8 for
    // pictures of at most 8 bits and at most 12 for deeper ones (9 and 10 bits at 10, 11 and
    // more at 12). A lossless code keeps the source's depth (up to 16) unless one is given
    // (1 to 16); a picture coded at another depth than its own is scaled to it, rounded.
    int depth = 0;
    bool lossless = false;  // an exact code of every sample (alpha included)
    // The alpha plane: 100 (the default) lossless, 0..99 the adaptive code at that quality.
    double alphaQuality = 100;
    bool strip = false;  // keep no metadata
};

// The ranges of a picture request beyond EncodeOptions.h's, or "" when it is within them
// (e.g. "depth must be 8, 10 or 12 (got 9)").
std::string PictureRequestFault(const PictureRequest& request);

// About the most bytes an encode of a width x height picture of `channels` (1..4, alpha
// counted) at `depth` bits takes, the source included: of a lossy code what EncodeRefusal
// counts for its coded channels (alpha among them) at the code's depth, of a lossless one its
// own measure.
uint64_t PictureEncodeMemory(uint32_t width, uint32_t height, int channels, int depth,
                             const PictureRequest& request);
// Why EncodePicture would refuse such a picture before the run (a request out of range, a
// size EncodeRefusal refuses, more memory than request.base.maxMemory), or "".
std::string PictureEncodeRefusal(uint32_t width, uint32_t height, int channels, int depth,
                                 const PictureRequest& request);

// Encodes a picture (its channels 1 to 4, depth 1 to 16). Throws std::invalid_argument, as
// EncodeImage does, for a request out of range or a picture it refuses. The figures are the
// 8-bit code's; for a deeper or lossless picture they are measured on the colour or grey
// samples at the code's depth scaled to 8 bits, alpha apart. A rate (bitsPerPixel) counts
// every byte of the file: the boxes and the alpha plane are coded first and the colour code
// gets the rest. The fixed grid codes the pictures of version 3 alone (their metadata is not
// kept) and refuses the others. Progress rises to 100 on the run, its stop honoured.
EncodeResult EncodePicture(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                           const EncodeMeasures& measures = {});

// A metadata box of a file, from its first `size` bytes (the head and the boxes are enough;
// nothing after them is read): `kind` 0 the colour profile, 1 EXIF, 2 XMP. CodeFault::None with
// *box pointing into `data` (nullptr and *boxSize 0 when the file has none, as every file of
// versions 0 to 3), or why the bytes are refused (EndsEarly: they end within the boxes), and
// then in *problem, when given, what is wrong with the boxes ("" for a fault of the head).
CodeFault FindMetadataBox(const uint8_t* data, size_t size, int kind, const uint8_t** box,
                          size_t* boxSize, std::string* problem = nullptr);

// Decodes a code of any version at a scale (as DecodeCode: 0.125 .. 4 where the code offers
// it) into `out`: the code's channels (alpha included), its depth (8 for versions 0 to 3),
// its metadata. `passes` < 0: the default. False, leaving `out` as it was, when the scale is
// not offered or the size does not fit 16 bits a side.
bool DecodePicture(const CCode& code, double scale, int passes, CPicture& out, int threads = 0);
