// WebP through libwebp: lossy and lossless, with or without alpha (the first frame's image
// of a still file; animations are refused by libwebp's simple decoder).

#include "import/ImportFormats.h"

#include <webp/decode.h>

#include <vector>

namespace importer {

namespace {

const char* Reason(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature (an animation?)";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends early";
    default:
        return "cannot be decoded";
    }
}

}  // namespace

bool DecodeWebp(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return out.Fail("not a WebP file: library version mismatch");
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK)
        return out.Fail(std::string("not a WebP file: ") + Reason(status));
    const WebPBitstreamFeatures& f = config.input;
    if (f.has_animation)
        return out.Fail("not a WebP file: unsupported feature (an animation)");
    const int channels = f.has_alpha ? 4 : 3;
    const uint64_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    if (!out.Begin(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height),
                   w * h * channels, limits, "WebP"))
        return false;
    out.source.bits = 8;
    out.source.model = "RGB";
    out.source.alpha = f.has_alpha != 0;

    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * channels));
    config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgb.data();
    config.output.u.RGBA.stride = static_cast<int>(w * channels);
    config.output.u.RGBA.size = rgb.size();
    status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return out.Fail(std::string("not a WebP file: ") + Reason(status));
    ToGrey(rgb.data(), f.has_alpha ? Layout::Rgba : Layout::Rgb, static_cast<size_t>(w * h),
           FixedMax<255>{}, out.pixels.get());
    return true;
}

}  // namespace importer
