// WebP through libwebp: lossy and lossless, with or without alpha (the first frame's image
// of a still file; animations are refused by libwebp's simple decoder).

#include "import/IccProfile.h"
#include "import/ImportFormats.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace importer {

namespace {

// Decodes a still WebP in memory with libwebp's one-call decoder. DecodeWebp reads the features
// first, reserves the output by them, looks for a colour profile, has libwebp write into a buffer
// of its own and converts that to the output raster. FindProfile walks the container by itself and
// only adds to the description: finding nothing does not stop the decoding.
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

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, as a high byte shifted by 24 would overflow an int.
    // Bytes 16, 1, 0, 0 give 16 + 256 = 272.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The ICCP chunk of an extended file (VP8X with its ICC flag), found by walking the RIFF
// chunks; false when there is none.
bool FindProfile(const uint8_t* data, size_t size, const uint8_t*& profile, size_t& length)
{
    // 30 bytes are the 12 of the RIFF head, 8 of the chunk head and 10 of the VP8X content, whose
    // first byte, at 20, holds the flags.
    if (size < 30 || std::memcmp(data + 12, "VP8X", 4) != 0 || !(data[20] & 0x20))
        return false;
    for (uint64_t at = 12; at + 8 <= size;) {
        const uint64_t bytes = Le32(data + at + 4);
        // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap. A chunk
        // that claims more than is left ends the search.
        if (bytes > size - at - 8)
            return false;
        if (std::memcmp(data + at, "ICCP", 4) == 0) {
            // Points into the caller's data; nothing is copied.
            profile = data + at + 8;
            length = static_cast<size_t>(bytes);
            return true;
        }
        // A chunk of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + bytes + (bytes & 1);  // chunks are padded to an even length
    }
    return false;
}

// The ICCP, EXIF and "XMP " chunks of an extended file, by a walk of its RIFF chunks (each
// the first of its kind); a chunk that runs past the end of the file ends the walk.
void ReadMetadata(const uint8_t* data, size_t size, Decoded& out)
{
    if (size < 30 || std::memcmp(data + 12, "VP8X", 4) != 0)
        return;
    for (uint64_t at = 12; at + 8 <= size;) {
        const uint64_t bytes = Le32(data + at + 4);
        if (bytes > size - at - 8) {
            out.notes.push_back("the metadata after a cut chunk dropped");
            return;
        }
        const uint8_t* body = data + at + 8;
        std::vector<uint8_t>* into = nullptr;
        if (std::memcmp(data + at, "ICCP", 4) == 0)
            into = &out.metadata.icc;
        else if (std::memcmp(data + at, "EXIF", 4) == 0)
            into = &out.metadata.exif;
        else if (std::memcmp(data + at, "XMP ", 4) == 0)
            into = &out.metadata.xmp;
        if (into && into->empty())
            into->assign(body, body + bytes);
        at += 8 + bytes + (bytes & 1);  // chunks are padded to an even length
    }
}

void DescribeSource(const WebPBitstreamFeatures& f, Source& source)
{
    source.bits = 8;
    source.model = "RGB";
    source.alpha = f.has_alpha != 0;
}

// Decodes the file into `rgb`: 8-bit RGB, or RGBA when the file has alpha, rows packed.
bool DecodeRgb(const uint8_t* data, size_t size, WebPDecoderConfig& config,
               std::vector<uint8_t>& rgb, Decoded& out)
{
    const WebPBitstreamFeatures& f = config.input;
    const int channels = f.has_alpha ? 4 : 3;
    const uint64_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    rgb.resize(static_cast<size_t>(w * h * channels));
    config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgb.data();
    config.output.u.RGBA.stride = static_cast<int>(w * channels);
    config.output.u.RGBA.size = rgb.size();
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return out.Fail(std::string("not a WebP file: ") + Reason(status));
    return true;
}

// The whole picture: 8-bit RGB, or RGBA when the file has alpha.
bool DecodeFull(const uint8_t* data, size_t size, const ImportLimits& limits,
                WebPDecoderConfig& config, Decoded& out)
{
    const WebPBitstreamFeatures& f = config.input;
    const int channels = f.has_alpha ? 4 : 3;
    const uint64_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    if (!out.BeginFull(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height), channels, 8,
                       w * h * channels, limits, "WebP"))
        return false;
    DescribeSource(f, out.source);
    std::vector<uint8_t> rgb;
    if (!DecodeRgb(data, size, config, rgb, out))
        return false;
    std::copy(rgb.begin(), rgb.end(), out.full.samples.begin());
    ReadMetadata(data, size, out);
    return true;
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
    if (out.wantFull)
        return DecodeFull(data, size, limits, config, out);
    const int channels = f.has_alpha ? 4 : 3;
    out.Colour(true);
    const uint64_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    if (!out.Begin(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height),
                   w * h * channels, limits, "WebP"))
        return false;
    DescribeSource(f, out.source);
    const uint8_t* profile = nullptr;
    size_t profileLength = 0;
    if (FindProfile(data, size, profile, profileLength))
        out.source.SetProfile(IccProfileName(profile, profileLength));

    std::vector<uint8_t> rgb;
    if (!DecodeRgb(data, size, config, rgb, out))
        return false;
    ToRaster(rgb.data(), f.has_alpha ? Layout::Rgba : Layout::Rgb, static_cast<size_t>(w * h),
             FixedMax<255>{}, out.Row(0), out.channels);
    return true;
}

}  // namespace importer
