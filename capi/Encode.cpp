// tyx_encode: pixels in the caller's memory to a TYX file in memory, as `tyx encode` writes it.

#include "capi/Boundary.h"
#include "capi/EncodeSettings.h"
#include "capi/LastError.h"
#include "capi/ProgressRun.h"

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// The entry point of programs built against version 1.1 of tyx.h, which the header now
// reaches through tyx_encode_options_init_abi.
extern "C" TYX_API void tyx_encode_options_init(tyx_encode_options* options);

namespace {

constexpr uint32_t kMaxSide = 65535;

// The grey picture the codec encodes: the rows as they are, or the luma of R, G, B.
void GreyOf(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, int channels,
            CGrayImage& image)
{
    image.Allocate(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + y * stride;
        uint8_t* out = image.m_pPixels + size_t{y} * width;
        if (channels == 1) {
            std::memcpy(out, row, width);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x)
            out[x] = CColorImage::Luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
}

// The colour picture of R, G, B rows.
CColorImage ColourOf(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride)
{
    CColorImage picture(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(picture.At(0, static_cast<int>(y)), pixels + y * stride, size_t{width} * 3);
    return picture;
}

// A rate or a PSNR that the best file misses (EncodeFigures::targetMet) is a refusal, as the
// tool refuses it: the reason says what the best file gave.
std::string TargetMiss(const EncodeRequest& request, const EncodeFigures& figures, double pixels)
{
    char text[200] = "";
    if (request.target == EncodeRequest::Target::BitsPerPixel)
        std::snprintf(text, sizeof text,
                      "no file of at most %.0f bytes (%g bits per pixel) was found: the smallest "
                      "is %llu bytes (%.4f bits per pixel)",
                      std::floor(request.bitsPerPixel * pixels / 8), request.bitsPerPixel,
                      static_cast<unsigned long long>(figures.fileBytes),
                      static_cast<double>(figures.fileBytes) * 8 / pixels);
    else
        std::snprintf(text, sizeof text,
                      "no file that reaches %g dB was found: the best reaches %.2f dB",
                      request.psnr, figures.psnr);  // 99 stands for an exact picture
    return text;
}

tyx_status Refuse(tyx_status status, std::string reason)
{
    capi::SetLastError(std::move(reason));
    return status;
}

tyx_status Encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                  int channels, const tyx_encode_options* given, uint8_t** data, size_t* size)
{
    if (!pixels || !data || !size)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::string(!pixels ? "pixels"
                                                              : !data ? "data"
                                                                      : "size") +
                                                      " must not be NULL");
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      std::string(width == 0 || width > kMaxSide ? "width" : "height") +
                          " must be a whole number between 1 and 65535 (got " +
                          std::to_string(width == 0 || width > kMaxSide ? width : height) + ")");
    if (channels != 1 && channels != 3)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "channels must be 1 or 3 (got " + std::to_string(channels) + ")");
    if (stride < size_t{width} * static_cast<size_t>(channels))
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "stride must be at least width * channels = " +
                          std::to_string(size_t{width} * static_cast<size_t>(channels)) + " (got " +
                          std::to_string(stride) + ")");
    tyx_encode_options options;
    capi::DefaultOptions(options);
    if (given)
        options = *given;
    EncodeRequest request;
    if (std::string refusal = capi::RequestOf(options, request); !refusal.empty())
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(refusal));

    // The request decides between colour and luma, as it does for the tool.
    const bool colour = CodedChannels(request, channels) == 3;
    // Beyond the format's pixels or the memory limit: refused before a pixel is read.
    if (std::string refusal = EncodeRefusal(width, height, request, colour ? 3 : 1);
        !refusal.empty())
        return Refuse(TYX_ERROR_TOO_LARGE, std::move(refusal));
    CGrayImage image;
    CColorImage picture;
    if (colour)
        picture = ColourOf(pixels, width, height, stride);
    else
        GreyOf(pixels, width, height, stride, channels, image);

    bool stopped = false;
    const capi::EncodeOn encode = [&](CRunContext& run) {
        return colour ? EncodeImage(picture, request, run) : EncodeImage(image, request, run);
    };
    EncodeResult result =
        capi::RunEncode(encode, options.threads, options.progress, options.progress_user, stopped);
    if (stopped)
        return TYX_ERROR_STOPPED;
    if (!result.code)
        return TYX_ERROR_INTERNAL;  // a refusal of the encoder's own that no check above foresaw
    if (!result.figures.targetMet)
        return Refuse(TYX_ERROR_TARGET_UNREACHED,
                      TargetMiss(request, result.figures, static_cast<double>(width) * height));
    *data = static_cast<uint8_t*>(capi::CopyOut(result.bytes.data(), result.bytes.size()));
    *size = result.bytes.size();
    return TYX_OK;
}

}  // namespace

extern "C" {

void tyx_encode_options_init(tyx_encode_options* options)
{
    if (!options)
        return;
    capi::DefaultOptions(*options);
    options->format = TYX_FORMAT_FIXED;  // version 1.1's default, which its programs expect
}

tyx_status tyx_encode_options_init_abi(tyx_encode_options* options, int abi_version)
{
    return capi::Guarded([&] {
        if (!options)
            return Refuse(TYX_ERROR_INVALID_ARGUMENT, "options must not be NULL");
        capi::DefaultOptions(*options);
        if (abi_version >> 8 != TYX_ABI_VERSION >> 8 ||
            (abi_version & 0xff) > (TYX_ABI_VERSION & 0xff)) {
            std::memset(options, 0, sizeof *options);
            options->format = -1;
            char text[160];
            std::snprintf(text, sizeof text,
                          "the program was built for the struct layout 0x%04x of tyx.h, which "
                          "this library (layout 0x%04x) does not have",
                          static_cast<unsigned>(abi_version), TYX_ABI_VERSION);
            return Refuse(TYX_ERROR_INVALID_ARGUMENT, text);
        }
        return TYX_OK;
    });
}

tyx_status tyx_validate_options(const tyx_encode_options* options)
{
    return capi::Guarded([&] {
        tyx_encode_options defaults;
        capi::DefaultOptions(defaults);
        EncodeRequest request;
        std::string refusal = capi::RequestOf(options ? *options : defaults, request);
        return refusal.empty() ? TYX_OK : Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(refusal));
    });
}

tyx_status tyx_encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      int channels, const tyx_encode_options* options, uint8_t** data, size_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    return capi::Guarded(
        [&] { return Encode(pixels, width, height, stride, channels, options, data, size); });
}

}  // extern "C"
