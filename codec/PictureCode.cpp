#include "codec/PictureCode.h"

#include <stdexcept>

// Until the version 4 container is in, the pictures that the 8-bit code takes as they are.

std::string PictureRequestFault(const PictureRequest& request)
{
    if (request.depth != 0 && request.depth != 8 && request.depth != 10 && request.depth != 12)
        return "depth must be 8, 10 or 12 (got " + std::to_string(request.depth) + ")";
    if (!(request.alphaQuality >= 0 && request.alphaQuality <= 100))
        return "alpha quality must lie between 0 and 100";
    return {};
}

EncodeResult EncodePicture(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                           const EncodeMeasures& measures)
{
    const std::string fault = PictureRequestFault(request);
    if (!fault.empty())
        throw std::invalid_argument(fault);
    if (picture.depth > 8 || picture.HasAlpha() || request.lossless)
        throw std::invalid_argument(
            "pictures with alpha, deeper than 8 bits or lossless are "
            "not coded yet");
    if (picture.width > 65535 || picture.height > 65535)
        throw std::invalid_argument("the picture is larger than 65535 pixels a side");
    const auto w = static_cast<uint16_t>(picture.width);
    const auto h = static_cast<uint16_t>(picture.height);
    if (picture.channels == 1) {
        CGrayImage grey;
        grey.Allocate(w, h);
        for (size_t i = 0, n = size_t{w} * h; i < n; ++i)
            grey.m_pPixels[i] = static_cast<uint8_t>(picture.samples[i]);
        return EncodeImage(grey, request.base, run, measures);
    }
    CColorImage rgb(w, h);
    for (size_t i = 0, n = size_t{w} * h * 3; i < n; ++i)
        rgb.Pixels()[i] = static_cast<uint8_t>(picture.samples[i]);
    return EncodeImage(rgb, request.base, run, measures);
}

bool DecodePicture(const CCode& code, double scale, int passes, CPicture& out, int threads)
{
    if (code.Channels() == 1) {
        CGrayImage grey;
        if (!DecodeCode(code, scale, passes, grey, threads))
            return false;
        out.Allocate(grey.m_nWidth, grey.m_nHeight, 1, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = grey.m_pPixels[i];
    } else {
        CColorImage rgb;
        if (!DecodeCode(code, scale, passes, rgb, threads))
            return false;
        out.Allocate(rgb.Width(), rgb.Height(), 3, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = rgb.Pixels()[i];
    }
    out.metadata = {};
    return true;
}
