// tyx_encode: pixels in the caller's memory to a TYX file in memory, as `tyx encode` writes it.

#include "capi/Boundary.h"
#include "capi/EncodeSettings.h"
#include "capi/ProgressRun.h"

#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cstring>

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

// A rate or a PSNR that the best file misses is a refusal, as the tool refuses it.
bool MeetsTarget(const EncodeRequest& request, const EncodeFigures& figures, double pixels)
{
    if (request.target == EncodeRequest::Target::BitsPerPixel)
        return static_cast<double>(figures.fileBytes) <= request.bitsPerPixel * pixels / 8;
    if (request.target == EncodeRequest::Target::Psnr)
        return figures.psnr >= request.psnr;  // 99 stands for an exact picture
    return true;
}

tyx_status Encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                  int channels, const tyx_encode_options* given, uint8_t** data, size_t* size)
{
    if (!pixels || !data || !size || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide || (channels != 1 && channels != 3) ||
        stride < size_t{width} * static_cast<size_t>(channels))
        return TYX_ERROR_INVALID_ARGUMENT;
    tyx_encode_options options;
    tyx_encode_options_init(&options);
    if (given)
        options = *given;
    EncodeRequest request;
    if (const tyx_status status = capi::RequestOf(options, request); status != TYX_OK)
        return status;

    // The adaptive format codes a colour picture in colour unless asked for its luma; every
    // other colour picture is coded as its luma, as the tool does.
    const bool colour = channels == 3 && options.format == TYX_FORMAT_ADAPTIVE && !options.grey;
    // Beyond the format's pixels or the memory limit: refused before a pixel is read.
    if (!EncodeRefusal(width, height, request, colour ? 3 : 1).empty())
        return TYX_ERROR_TOO_LARGE;
    CGrayImage image;
    CColorImage picture;
    if (colour)
        picture = ColourOf(pixels, width, height, stride);
    else
        GreyOf(pixels, width, height, stride, channels, image);

    EncodeFigures figures;
    bool stopped = false;
    const capi::EncodeOn encode = [&](CRunContext& run) {
        return colour ? EncodeImage(picture, request, run, figures)
                      : EncodeImage(image, request, run, figures);
    };
    std::unique_ptr<CCode> code =
        capi::RunEncode(encode, options.threads, options.progress, options.progress_user, stopped);
    if (stopped)
        return TYX_ERROR_STOPPED;
    if (!code)
        return TYX_ERROR_INTERNAL;  // a refusal of the encoder's own that no check above foresaw
    if (!MeetsTarget(request, figures, static_cast<double>(width) * height))
        return TYX_ERROR_TARGET_UNREACHED;
    CMemFile file;
    code->Write(file);
    const std::vector<uint8_t>& bytes = file.Data();
    *data = static_cast<uint8_t*>(capi::CopyOut(bytes.data(), bytes.size()));
    *size = bytes.size();
    return TYX_OK;
}

}  // namespace

extern "C" {

void tyx_encode_options_init(tyx_encode_options* options)
{
    if (!options)
        return;
    std::memset(options, 0, sizeof *options);
    options->format = TYX_FORMAT_FIXED;
    options->method = TYX_METHOD_FULL;
    options->contrast_bits = 5;
    options->brightness_bits = 7;
    options->mc_percent = 10;
    options->quality = -1;
    options->bits_per_pixel = -1;
    options->psnr = -1;
    options->chroma = TYX_CHROMA_420;
    options->max_memory = uint64_t{4} << 30;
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
