// tyx_encode: pixels in the caller's memory to a TYX file in memory, as `tyx encode` writes it.

#include "capi/Boundary.h"
#include "capi/EncodeSettings.h"
#include "capi/LastError.h"
#include "capi/ProgressRun.h"

#include "codec/PictureCode.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"
#include "import/GreyConversion.h"  // the grey of the fixed grid: the tool's rules (header only)
#include "platform/File.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The picture a caller hands over, as the 8-bit raster of the earlier codes where that is all
// it needs, or else whole.
struct Source {
    const tyx_picture& picture;
    int depth;  // the picture's, 1..bits
    int bytes;  // a sample's: 1 or 2
    uint16_t Sample(uint32_t x, uint32_t y, int c) const
    {
        const auto* row = static_cast<const uint8_t*>(picture.pixels) + y * picture.stride;
        const size_t at =
            (size_t{x} * static_cast<size_t>(picture.channels) + static_cast<size_t>(c)) *
            static_cast<size_t>(bytes);
        if (bytes == 1)
            return row[at];
        uint16_t v = 0;
        std::memcpy(&v, row + at, sizeof v);  // the caller's rows need not be aligned
        return v;
    }
};

// The refusal of a width or height outside 1..65535, or "".
std::string SideFault(uint32_t width, uint32_t height)
{
    if (width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide)
        return {};
    const bool ofWidth = width == 0 || width > kMaxSide;
    return std::string(ofWidth ? "width" : "height") +
           " must be a whole number between 1 and 65535 (got " +
           std::to_string(ofWidth ? width : height) + ")";
}

// The checks of a picture and its fields, in the words of the fields: "" when it is good.
std::string PictureFault(const tyx_picture& p)
{
    if (!p.pixels)
        return "pixels must not be NULL";
    if (std::string fault = SideFault(p.width, p.height); !fault.empty())
        return fault;
    if (p.channels < 1 || p.channels > 4)
        return "channels must be 1, 2, 3 or 4 (got " + std::to_string(p.channels) + ")";
    if (p.bits != 8 && p.bits != 16)
        return "bits must be 8 or 16 (got " + std::to_string(p.bits) + ")";
    if (p.depth < 0 || p.depth > p.bits)
        return "depth must be 0 (the bits) or a whole number between 1 and bits = " +
               std::to_string(p.bits) + " (got " + std::to_string(p.depth) + ")";
    const size_t row =
        size_t{p.width} * static_cast<size_t>(p.channels) * static_cast<size_t>(p.bits / 8);
    if (p.stride < row)
        return "stride must be at least width * channels * bits / 8 = " + std::to_string(row) +
               " (got " + std::to_string(p.stride) + ")";
    const struct {
        const char* name;
        const uint8_t* bytes;
        size_t size;
    } boxes[] = {
        {"icc", p.icc, p.icc_size}, {"exif", p.exif, p.exif_size}, {"xmp", p.xmp, p.xmp_size}};
    for (const auto& box : boxes) {
        if (box.size && !box.bytes)
            return std::string(box.name) + " must not be NULL when " + box.name + "_size is " +
                   std::to_string(box.size);
        if (box.size > UINT32_MAX)
            return std::string(box.name) + "_size must be at most 4294967295 (got " +
                   std::to_string(box.size) + ")";
    }
    for (size_t i = 0; i < sizeof p.reserved / sizeof p.reserved[0]; ++i)
        if (p.reserved[i] != 0)
            return "reserved[" + std::to_string(i) + "] must be 0 (got " +
                   std::to_string(p.reserved[i]) + ")";
    return {};
}

// The refusal of sample `v` of channel c at (x, y), above the largest of `depth` bits.
std::string AboveDepth(uint16_t v, uint32_t x, uint32_t y, int c, int depth)
{
    return "pixels hold " + std::to_string(v) + " at x " + std::to_string(x) + ", y " +
           std::to_string(y) + ", channel " + std::to_string(c) +
           ", above the largest sample of depth " + std::to_string(depth) + " (" +
           std::to_string((uint32_t{1} << depth) - 1) + ")";
}

// The whole picture as the core takes it; the refusal of a sample above the depth, or "".
std::string WholeOf(const Source& source, bool keepMetadata, CPicture& out)
{
    const tyx_picture& p = source.picture;
    out.Allocate(p.width, p.height, p.channels, source.depth);
    const uint32_t largest = (uint32_t{1} << source.depth) - 1;
    uint16_t* to = out.samples.data();
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < p.channels; ++c) {
                const uint16_t v = source.Sample(x, y, c);
                if (v > largest)
                    return AboveDepth(v, x, y, c, source.depth);
                *to++ = v;
            }
    if (keepMetadata) {
        out.metadata.icc.assign(p.icc, p.icc + p.icc_size);
        out.metadata.exif.assign(p.exif, p.exif + p.exif_size);
        out.metadata.xmp.assign(p.xmp, p.xmp + p.xmp_size);
    }
    return {};
}

// The 8-bit raster of the earlier codes: the colour channels rounded from a deeper picture, or
// under `grey` the picture's grey by the import layer's rules (luma, then alpha over white, on
// the samples as given, rounded once), as the tool reads a file for the fixed grid. The refusal
// of a sample above the depth, or "".
std::string EightBitsOf(const Source& source, bool grey, std::vector<uint8_t>& out, int& channels)
{
    const tyx_picture& p = source.picture;
    const int n = p.channels;
    channels = grey ? 1 : n >= 3 ? 3 : 1;
    out.resize(size_t{p.width} * p.height * static_cast<size_t>(channels));
    if (!grey && n == channels && source.bytes == 1 && source.depth == 8) {
        // 8-bit grey or RGB as it is (every byte a sample in range): tyx_encode's pixels.
        const size_t row = size_t{p.width} * static_cast<size_t>(n);
        for (uint32_t y = 0; y < p.height; ++y)
            std::memcpy(out.data() + y * row, static_cast<const uint8_t*>(p.pixels) + y * p.stride,
                        row);
        return {};
    }
    const uint32_t largest = (uint32_t{1} << source.depth) - 1;
    std::vector<uint16_t> row(size_t{p.width} * static_cast<size_t>(n));
    const importer::Layout layout = n == 1   ? importer::Layout::Grey
                                    : n == 2 ? importer::Layout::GreyAlpha
                                    : n == 3 ? importer::Layout::Rgb
                                             : importer::Layout::Rgba;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < n; ++c) {
                const uint16_t v = source.Sample(x, y, c);
                if (v > largest)
                    return AboveDepth(v, x, y, c, source.depth);
                row[size_t{x} * static_cast<size_t>(n) + static_cast<size_t>(c)] = v;
            }
        uint8_t* to = out.data() + size_t{y} * p.width * static_cast<size_t>(channels);
        if (grey) {
            importer::ToGreyAnyMax(row.data(), layout, p.width, largest, to);
            continue;
        }
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = row[size_t{x} * static_cast<size_t>(n) + static_cast<size_t>(c)];
                *to++ =
                    static_cast<uint8_t>(source.depth == 8 ? v : (v * 255 + largest / 2) / largest);
            }
    }
    return {};
}

tyx_status RunAndHandOut(const capi::EncodeOn& encode, const tyx_encode_options& options,
                         const EncodeRequest& request, double pixels, uint8_t** data, size_t* size)
{
    bool stopped = false;
    EncodeResult result =
        capi::RunEncode(encode, options.threads, options.progress, options.progress_user, stopped);
    if (stopped)
        return TYX_ERROR_STOPPED;
    if (!result.code)
        return TYX_ERROR_INTERNAL;  // a refusal of the encoder's own that no check above foresaw
    if (!result.figures.targetMet)
        return Refuse(TYX_ERROR_TARGET_UNREACHED, TargetMiss(request, result.figures, pixels));
    *data = static_cast<uint8_t*>(capi::CopyOut(result.bytes.data(), result.bytes.size()));
    *size = result.bytes.size();
    return TYX_OK;
}

tyx_status Encode(const tyx_picture* given, const tyx_encode_options* givenOptions, uint8_t** data,
                  size_t* size)
{
    if (!given || !data || !size)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::string(!given  ? "picture"
                                                              : !data ? "data"
                                                                      : "size") +
                                                      " must not be NULL");
    const tyx_picture& p = *given;
    if (std::string fault = PictureFault(p); !fault.empty())
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(fault));
    tyx_encode_options options;
    capi::DefaultOptions(options);
    if (givenOptions)
        options = *givenOptions;
    PictureRequest request;
    if (std::string refusal = capi::RequestOf(options, request); !refusal.empty())
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(refusal));
    const EncodeRequest& base = request.base;

    const Source source{p, p.depth ? p.depth : p.bits, p.bits / 8};
    const bool hasAlpha = p.channels == 2 || p.channels == 4;
    const bool metadata = !request.strip && (p.icc_size || p.exif_size || p.xmp_size);
    // The fixed grid takes 8-bit grey; a picture that needs nothing of version 4 is coded as
    // the 8-bit raster it is, the file of tyx_encode.
    const bool fixed = base.format == EncodeRequest::Format::Fixed;
    const bool plain = fixed || (source.depth == 8 && !hasAlpha && !metadata && !request.lossless &&
                                 (request.depth == 0 || request.depth == 8));
    const int colourChannels = p.channels >= 3 ? 3 : 1;
    const bool colour = CodedChannels(base, colourChannels) == 3;
    // Beyond the format's pixels or the memory limit: refused before a pixel is read.
    if (std::string refusal = EncodeRefusal(p.width, p.height, base, colour ? 3 : 1);
        !refusal.empty())
        return Refuse(TYX_ERROR_TOO_LARGE, std::move(refusal));
    const double pixels = static_cast<double>(p.width) * p.height;

    if (!plain) {
        // Alpha and deeper samples take more than the colour code alone.
        if (std::string refusal =
                PictureEncodeRefusal(p.width, p.height, p.channels, source.depth, request);
            !refusal.empty())
            return Refuse(TYX_ERROR_TOO_LARGE, std::move(refusal));
        CPicture whole;
        if (std::string refusal = WholeOf(source, !request.strip, whole); !refusal.empty())
            return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(refusal));
        const capi::EncodeOn encode = [&](CRunContext& run) {
            return EncodePicture(whole, request, run);
        };
        return RunAndHandOut(encode, options, base, pixels, data, size);
    }
    std::vector<uint8_t> eight;
    int channels = 1;
    if (std::string refusal = EightBitsOf(source, fixed, eight, channels); !refusal.empty())
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(refusal));
    const size_t stride = size_t{p.width} * static_cast<size_t>(channels);
    CGrayImage image;
    CColorImage picture;
    if (colour)
        picture = ColourOf(eight.data(), p.width, p.height, stride);
    else
        GreyOf(eight.data(), p.width, p.height, stride, channels, image);
    eight = {};
    const capi::EncodeOn encode = [&](CRunContext& run) {
        return colour ? EncodeImage(picture, base, run) : EncodeImage(image, base, run);
    };
    return RunAndHandOut(encode, options, base, pixels, data, size);
}

// tyx_encode's pixels as a picture: 8-bit grey or RGB, no metadata.
tyx_status Encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                  int channels, const tyx_encode_options* given, uint8_t** data, size_t* size)
{
    if (!pixels || !data || !size)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::string(!pixels ? "pixels"
                                                              : !data ? "data"
                                                                      : "size") +
                                                      " must not be NULL");
    if (std::string fault = SideFault(width, height); !fault.empty())
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, std::move(fault));
    if (channels != 1 && channels != 3)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "channels must be 1 or 3 (got " + std::to_string(channels) + ")");
    if (stride < size_t{width} * static_cast<size_t>(channels))
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "stride must be at least width * channels = " +
                          std::to_string(size_t{width} * static_cast<size_t>(channels)) + " (got " +
                          std::to_string(stride) + ")");
    tyx_picture picture{};
    picture.pixels = pixels;
    picture.width = width;
    picture.height = height;
    picture.stride = stride;
    picture.channels = channels;
    picture.bits = 8;
    return Encode(&picture, given, data, size);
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
        PictureRequest request;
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

tyx_status tyx_encode_picture(const tyx_picture* picture, const tyx_encode_options* options,
                              uint8_t** data, size_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    return capi::Guarded([&] { return Encode(picture, options, data, size); });
}

}  // extern "C"
