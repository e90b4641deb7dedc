#pragma once
// The adaptive code on samples wider than 8 bits (10 and 12): the same planes and bodies as
// the 8-bit code's, whose decoder already works in sixteenths of a grey level, with the
// encoder aiming at the wide samples and the decoder handing out its sixteenths unrounded. A
// 12-bit sample is one sixteenth of a grey level, a 10-bit one four.

#include "codec/CodeFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace adaptive {

// Encodes width x height pixels of `channels` (1 grey, 3 R G B) interleaved samples of
// `depth` (10 or 12) bits as the adaptive code would the 8-bit picture (the request's
// quality, rate or PSNR target, chroma, effort, tuning): a CAdaptiveCode (grey) or CColorCode
// (colour), of version 3 planes. Figures as EncodeImage's format run sets them, the PSNR on
// the wide samples scaled to 8 bits.
std::unique_ptr<CCode> EncodeWide(const uint16_t* samples, uint32_t width, uint32_t height,
                                  int channels, int depth, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures);

// Decodes such a code at a scale with `passes` passes (< 0: the default) into width x height x
// channels samples of `depth` bits (`out` resized, the size in width and height). False when
// the scale is not offered.
bool DecodeWide(const CCode& code, int depth, double scale, int passes, std::vector<uint16_t>& out,
                uint32_t& width, uint32_t& height, int threads = 0);

}  // namespace adaptive
