// Stand-ins, until their own code is in the tree, for the lossless code's calls (a stream of
// the raw samples) and for the wide adaptive decoder (the 8-bit decode widened). The build
// takes them only while codec/lossless/ and codec/adaptive/AdaptiveWide*.cpp hold no sources;
// no file they write is kept.

#include "codec/adaptive/AdaptiveWide.h"
#include "codec/lossless/Lossless.h"

#include <cstring>

#ifdef TYX_STAND_IN_LOSSLESS
namespace lossless {

std::vector<uint8_t> Encode(const uint16_t* samples, uint32_t width, uint32_t height, int channels,
                            int depth, int effort, int threads)
{
    (void)depth;
    (void)effort;
    (void)threads;
    const size_t n = size_t{width} * height * channels;
    std::vector<uint8_t> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<uint8_t>(samples[i]);
        out[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
    return out;
}

CodeFault Decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height, int channels,
                 int depth, uint16_t* out, int threads)
{
    (void)threads;
    const size_t n = size_t{width} * height * channels;
    if (size < 2 * n)
        return CodeFault::EndsEarly;
    if (size > 2 * n)
        return CodeFault::Damaged;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (out[i] >> depth)
            return CodeFault::Damaged;
    }
    return CodeFault::None;
}

}  // namespace lossless
#endif

#ifdef TYX_STAND_IN_WIDE
namespace adaptive {

bool DecodeWide(const CCode& code, int depth, double scale, int passes, std::vector<uint16_t>& out,
                uint32_t& width, uint32_t& height, int threads)
{
    const int shift = depth - 8;
    const std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale, threads);
    if (!decoder)
        return false;
    for (int pass = 0, n = passes < 0 ? code.DefaultPasses() : passes; pass < n; ++pass)
        decoder->Pass();
    const CColorImage* rgb = decoder->ColorPicture();
    const CGrayImage& grey = decoder->Picture();
    width = grey.m_nWidth;
    height = grey.m_nHeight;
    out.resize(size_t{width} * height * (rgb ? 3 : 1));
    const uint8_t* from = rgb ? rgb->Pixels() : grey.m_pPixels;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(from[i] << shift);
    return true;
}

}  // namespace adaptive
#endif
