#pragma once
// The adaptive code on samples wider than 8 bits (10 and 12): the same planes and bodies as
// the 8-bit code's, whose decoder already works in sixteenths of a grey level, with the
// encoder aiming at the wide samples and the decoder handing out its sixteenths unrounded. A
// 12-bit sample is one sixteenth of a grey level, a 10-bit one four.
//
// What a wide code's decode is (integers only, so every machine gives the same samples):
//   - each plane decodes as the 8-bit code's (CAdaptiveDecoder) but for the largest sample of
//     its passes, 4095 sixteenths at 12 bits, 4092 at 10 (4080 at 8), and hands out the passes'
//     samples themselves (CAdaptiveDecoder::WidePicture); where the file asks for the
//     deblocking or the restoration filter, each sample moves by what the filter changed in
//     the 8-bit picture, in whole grey levels (the encoder chooses them as the 8-bit code's
//     does, on the rounding of its samples, and keeps each only where the wide decode gains
//     from it: at high rates whole grey levels cost more than they gain); an eighth of the size
//     averages the quarter 2 x 2;
//   - each plane's samples kept in 0..white, then grey: a 12-bit sample is the sixteenth, a
//     10-bit one (s + 2) >> 2;
//   - colour: the chroma upsampling of ColorPlanes.h on sixteenths (C256 = 9 c + 3 c + 3 c + c,
//     in 256ths), then its inverse matrix with Y and C in those units: R = (2^20 Y16 + 91881
//     (Cr256 - 32768) + 2^k/2) >> k, G and B alike, k = 20 at 12 bits, 22 at 10, each kept in
//     0..2^depth - 1;
//   - the encoder's planes (EncodeWide): grey, the sample in sixteenths (12 bits: s, 10 bits:
//     4 s); colour, Y, Cb and Cr of ColorPlanes.h on those sixteenths (Cb = 2048 + (-11059 R
//     - 21709 G + 32768 B) / 2^16 rounded, chroma 4:2:0 the mean of 2 x 2), kept in 0..white.
//   - at double and quadruple size each plane is decoded at its own size and enlarged with
//     the Lanczos-3 weights of AdaptiveZoom.h's Enlarge (the fitted filters of the 8-bit zoom,
//     made for 8-bit pictures, are left out), then joined.
// Every scale the 8-bit code offers is offered.

#include "codec/CodeFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAdaptiveDecoder;

namespace adaptive {

// Encodes width x height pixels of `channels` (1 grey, 3 R G B) interleaved samples of
// `depth` (10 or 12) bits as the adaptive code would the 8-bit picture (the request's
// quality, rate or PSNR target, chroma, effort, tuning): a CAdaptiveCode (grey, and a colour
// picture whose samples are all grey, as the 8-bit code does) or CColorCode (colour), of
// version 3 planes. Figures as EncodeImage's format run sets them, the PSNR on the wide
// samples scaled to 8 bits (peak 2^depth - 1), measured on DecodeWide's samples; a rate counts
// the bytes the version 4 container adds to the planes (its box count and each record's
// coding byte), the alpha record and the boxes not included. nullptr when stopped or for an
// empty picture or one above the format's pixel limit; throws std::invalid_argument for a
// request out of range, a depth other than 10 or 12 or channels other than 1 or 3.
std::unique_ptr<CCode> EncodeWide(const uint16_t* samples, uint32_t width, uint32_t height,
                                  int channels, int depth, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures);

// Decodes such a code (a CAdaptiveCode or CColorCode) at a scale with `passes` passes (< 0:
// the default) into width x height x channels samples of `depth` bits (`out` resized, the
// size in width and height). False when the scale is not offered, the depth is not 10 or 12,
// or the code is of another kind.
bool DecodeWide(const CCode& code, int depth, double scale, int passes, std::vector<uint16_t>& out,
                uint32_t& width, uint32_t& height, int threads = 0);

// The same decode pass by pass: n calls of Pass() give the samples of DecodeWide with n
// passes. Valid() is false where DecodeWide would refuse. It reads the code: it must not
// outlive it.
class CWideDecoder {
public:
    CWideDecoder(const CCode& code, int depth, double scale, int threads = 0);
    ~CWideDecoder();
    bool Valid() const { return !m_planes.empty(); }
    void Pass();
    int Passes() const { return m_passes; }
    // The picture after the passes so far: width x height x channels samples of the depth.
    void Samples(std::vector<uint16_t>& out, uint32_t& width, uint32_t& height) const;

private:
    const CCode& m_code;
    int m_depth = 0, m_scaleLog = 0, m_threads = 0, m_passes = 0;
    std::vector<std::unique_ptr<CAdaptiveDecoder>> m_planes;  // grey, or Y, Cb, Cr
};

// The largest sample of the passes of a wide plane, in sixteenths.
inline int WideWhite(int depth)
{
    return depth == 12 ? 4095 : 4092;
}

// The w x h samples in sixteenths rounded to grey levels, (s + 8) >> 4 kept at most 255: what
// the search and the rate model of a wide plane read.
void RoundWide(const uint16_t* wide, int w, int h, CGrayImage& out);

}  // namespace adaptive
