// The wide adaptive encoder's stand-in (StandInDecode.cpp says when the build takes it): the
// samples rounded to 8 bits and coded as the 8-bit picture.

#include "codec/adaptive/AdaptiveWide.h"

#include <algorithm>

namespace adaptive {

std::unique_ptr<CCode> EncodeWide(const uint16_t* samples, uint32_t width, uint32_t height,
                                  int channels, int depth, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures)
{
    const int shift = depth - 8;
    const auto to8 = [&](uint16_t v) {
        return static_cast<uint8_t>(std::min((v + (1 << shift >> 1)) >> shift, 255));
    };
    const CCodeFormat& format = CodeFormatFor(EncodeRequest::Format::Adaptive);
    const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    if (channels == 3) {
        CColorImage rgb(w, h);
        for (size_t i = 0, n = size_t{w} * h * 3; i < n; ++i)
            rgb.Pixels()[i] = to8(samples[i]);
        return format.EncodeColor(rgb, request, run, figures);
    }
    CGrayImage grey;
    grey.Allocate(w, h);
    for (size_t i = 0, n = size_t{w} * h; i < n; ++i)
        grey.m_pPixels[i] = to8(samples[i]);
    return format.Encode(grey, request, run, figures);
}

}  // namespace adaptive
