// Reading TYX files held in memory: what they hold, their picture at once or pass by pass, and
// their blocks.

#include "capi/Boundary.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// The decoder owns the code it reads (CCodeDecoder must not outlive its code).
struct tyx_decoder {
    // Declared before passes on purpose: members are destroyed in reverse order, so the decoder
    // goes before the code it works on. Swapping the two would break that.
    std::unique_ptr<CCode> code;
    // Set before a handle is given out; the calls on a handle use it without testing it for null.
    std::unique_ptr<CCodeDecoder> passes;
};

namespace {

// More passes than this are a caller's mistake, not a picture: the tool's own limit.
constexpr int kMaxPasses = 100000;

// Leaves `code` null on a refusal, so callers go by the status and touch `code` only after TYX_OK.
tyx_status ReadCode(const uint8_t* data, size_t size, std::unique_ptr<CCode>& code, int threads = 0)
{
    if (!data)
        return TYX_ERROR_INVALID_ARGUMENT;
    CodeFault fault = CodeFault::None;
    code = ReadAnyCode(data, size, &fault, threads);  // where the caller's bytes lie
    // A reader that gives no code but names no fault still has to end as a refusal, so that case
    // is reported as damaged.
    return code ? TYX_OK : capi::StatusOf(fault == CodeFault::None ? CodeFault::Damaged : fault);
}

// Exact comparison is right here: these powers of two have exact doubles. A value near one of
// them, or a NaN, equals none and is refused.
bool KnownScale(double scale)
{
    return scale == 0.125 || scale == 0.25 || scale == 0.5 || scale == 1.0 || scale == 2.0 ||
           scale == 4.0;
}

// The decoded size of a side pair at a scale: inside 16 bits a side and at least one pixel.
tyx_status ScaledSize(uint16_t width, uint16_t height, double scale, uint16_t& w, uint16_t& h)
{
    if (!ScaledSide(width, scale, w) || !ScaledSide(height, scale, h))
        return TYX_ERROR_TOO_LARGE;
    if (w == 0 || h == 0)
        return TYX_ERROR_UNSUPPORTED_SCALE;  // a side of one pixel has none at half the size
    return TYX_OK;
}

// Whether a code decodes at a scale: the scale offered, the picture inside 16 bits a side and
// at least one pixel.
tyx_status CheckScale(const CCode& code, double scale)
{
    // The fixed list is asked first, so a code's own OffersScale sees nothing but one of the six
    // values.
    if (!KnownScale(scale) || !code.OffersScale(scale))
        return TYX_ERROR_UNSUPPORTED_SCALE;
    // The size itself is dropped here; the call is made for its status alone.
    uint16_t width = 0, height = 0;
    return ScaledSize(code.Width(), code.Height(), scale, width, height);
}

// What a call with options is asked for.
struct Settings {
    double scale = 1;
    // Negative means the code's own default count. 0 is a real count: the decoder is started and
    // no pass is run.
    int passes = -1;
    int threads = 0;
    uint64_t maxPixels = 0;  // 0: none
};

// Checks what can be checked without the file. The scale is copied as it comes; Plan refuses a bad
// one. Null options mean the values of tyx_decode_options_init, including its pixel limit, whereas
// a plain Settings has no limit.
tyx_status SettingsOf(const tyx_decode_options* options, Settings& settings)
{
    tyx_decode_options defaults;
    if (!options) {
        tyx_decode_options_init(&defaults);
        options = &defaults;
    }
    for (const int r : options->reserved)
        if (r != 0)
            return TYX_ERROR_INVALID_ARGUMENT;  // a field this library does not know
    // There is no lower bound on passes, because a negative count asks for the default.
    if (options->passes > kMaxPasses || options->threads < 0 || options->threads > 1024)
        return TYX_ERROR_INVALID_ARGUMENT;
    settings.scale = options->scale;
    settings.passes = options->passes;
    settings.threads = options->threads;
    settings.maxPixels = options->max_pixels;
    return TYX_OK;
}

// What the head tells of a decode with these settings, before the file is read: its faults,
// the scale, and the pixel limit, so that no large picture is allocated nor any slice decoded
// for a file that is refused.
tyx_status Plan(const uint8_t* data, size_t size, const Settings& settings, uint16_t& width,
                uint16_t& height)
{
    if (!data)
        return TYX_ERROR_INVALID_ARGUMENT;
    CodeHead head;
    CodeFault fault = CodeFault::None;
    if (!ReadCodeHead(data, size, head, &fault))
        return capi::StatusOf(fault == CodeFault::None ? CodeFault::Damaged : fault);
    if (!KnownScale(settings.scale) || !head.format->OffersScale(head, settings.scale))
        return TYX_ERROR_UNSUPPORTED_SCALE;
    if (const tyx_status status =
            ScaledSize(head.width, head.height, settings.scale, width, height);
        status != TYX_OK)
        return status;
    // The limit is on the decoded size, not the file's: with 64 << 20 = 67108864, a picture of
    // 8192 x 8192 just passes at scale 1 and is refused at scale 2. The product is taken in 64
    // bits, since two sides near 65535 overflow an int.
    if (settings.maxPixels && uint64_t{width} * height > settings.maxPixels)
        return TYX_ERROR_TOO_LARGE;
    return TYX_OK;
}

// The whole file read and checked for a decode with these settings.
tyx_status Prepare(const uint8_t* data, size_t size, const Settings& settings,
                   std::unique_ptr<CCode>& code)
{
    // Needed for Plan's outputs; the callers of Prepare that want the size have asked Plan
    // themselves.
    uint16_t width = 0, height = 0;
    if (const tyx_status status = Plan(data, size, settings, width, height); status != TYX_OK)
        return status;
    // Comes after Plan, so a file refused by its head costs no full read.
    if (const tyx_status status = ReadCode(data, size, code, settings.threads); status != TYX_OK)
        return status;
    // Plan asked the format about the head; this asks the code that was really read, before a
    // decoder is started on it.
    return CheckScale(*code, settings.scale);
}

// The whole file read and decoded with these settings: the decoder after its passes.
tyx_status Run(const uint8_t* data, size_t size, const Settings& settings,
               std::unique_ptr<CCode>& code, std::unique_ptr<CCodeDecoder>& decoder)
{
    {
        // The code serves this decode alone: at a small scale it is read lean for it.
        const adaptive::SmallDecodeRead small(settings.scale);
        // The inner braces end the life of `small` before StartDecode, on the refusal path too, so
        // that its setting covers the reading and nothing later.
        if (const tyx_status status = Prepare(data, size, settings, code); status != TYX_OK)
            return status;
    }
    // The decoder works on `code`, so callers must keep both and let the decoder go first; they
    // declare `code` before `decoder` for that.
    decoder = code->StartDecode(settings.scale, settings.threads);
    if (!decoder)
        return TYX_ERROR_INTERNAL;
    // With passes = 0 the loop does not run and the fresh decoder is handed back, which is what
    // tyx_decoder_create_ex relies on.
    const int passes = settings.passes < 0 ? code->DefaultPasses() : settings.passes;
    for (int pass = 0; pass < passes; ++pass)
        decoder->Pass();
    return TYX_OK;
}

// The decoded picture as `channels` 1 or 3, row by row into `out` (rows `stride` apart).
void CopyPicture(const CCodeDecoder& decoder, int channels, uint8_t* out, size_t stride)
{
    // Null both when one channel is asked for and when the decoder has no colour picture; either
    // way the grey path below takes over.
    const CColorImage* colour = channels == 3 ? decoder.ColorPicture() : nullptr;
    if (colour) {
        // The source rows are packed, width * 3 bytes each, while the target's are `stride` apart.
        // Bytes between the end of a row and the next stride are left as the caller had them.
        const size_t row = size_t{colour->Width()} * 3;
        for (size_t y = 0; y < colour->Height(); ++y)
            std::memcpy(out + y * stride, colour->Pixels() + y * row, row);
        return;
    }
    const CGrayImage& grey = decoder.Picture();  // of a colour code its luma
    const size_t w = grey.m_nWidth;
    for (size_t y = 0; y < grey.m_nHeight; ++y) {
        const uint8_t* from = grey.m_pPixels + y * w;
        uint8_t* to = out + y * stride;
        if (channels == 1) {
            std::memcpy(to, from, w);
            continue;
        }
        // Three channels from a grey picture: each sample is repeated as red, green and blue.
        for (size_t x = 0; x < w; ++x)
            to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
    }
}

// A sample into a row of 8 or 16 bits (the caller's rows need not be aligned).
void Put(uint8_t* row, size_t index, uint32_t value, int bits)
{
    // `index` counts samples, not bytes, hence the factor 2 in the 16-bit case. Those samples are
    // written in the machine's own byte order.
    if (bits == 8) {
        row[index] = static_cast<uint8_t>(value);
        return;
    }
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(row + 2 * index, &v, sizeof v);
}

// A sample of `depth` bits at 8 or 16, rounded to the nearest.
uint32_t Scaled(uint32_t value, int depth, int bits)
{
    if (depth == bits)
        return value;
    // Adding half the divisor rounds to the nearest. From 10 bits to 8, 512 gives (512 * 255 +
    // 511) / 1023 = 128. For depths of 1 to 16 the product fits 32 bits; a depth of 0 would divide
    // by zero, so tyx_decode_into checks the depth before CopyWhole runs.
    const uint32_t largest = (uint32_t{1} << depth) - 1, to = (uint32_t{1} << bits) - 1;
    return (value * to + largest / 2) / largest;
}

// The decoder's 8-bit pictures (a file of 8 bits) in a format of 1 to 4 channels of 8 or 16
// bits (v * 257): the colour or luma planes, and the alpha plane or opaque. False, with nothing
// written, when a plane is not of the picture's size.
bool CopyEightBits(const CCodeDecoder& decoder, const tyx_pixel_format& format, uint8_t* out,
                   size_t stride)
{
    const int colourChannels = format.channels >= 3 ? 3 : 1;
    const int n = format.channels, bits = format.bits;
    // 257 maps the 8-bit range onto the whole 16-bit one: 0 stays 0 and 255 * 257 = 65535.
    const uint32_t scale = bits == 16 ? 257 : 1;
    const CColorImage* colour = colourChannels == 3 ? decoder.ColorPicture() : nullptr;
    const CGrayImage& grey = decoder.Picture();  // of a colour code its luma
    const CGrayImage* alpha = format.alpha ? decoder.AlphaPicture() : nullptr;
    const size_t w = grey.m_nWidth;
    // The loops below index all planes with the grey picture's width and height, so a plane of
    // another size would be read out of step or past its end.
    if ((colour && (colour->Width() != w || colour->Height() != grey.m_nHeight)) ||
        (alpha && (alpha->m_nWidth != w || alpha->m_nHeight != grey.m_nHeight)))
        return false;
    for (size_t y = 0; y < grey.m_nHeight; ++y) {
        uint8_t* to = out + y * stride;
        for (size_t x = 0; x < w; ++x) {
            // The first sample of the pixel in the target row. Colour takes the places from here
            // on and alpha the last one, at + n - 1.
            const size_t at = x * static_cast<size_t>(n);
            for (int c = 0; c < colourChannels; ++c) {
                const uint8_t v = colour
                                      ? colour->Pixels()[3 * (y * w + x) + static_cast<size_t>(c)]
                                      : grey.m_pPixels[y * w + x];
                Put(to, at + static_cast<size_t>(c), v * scale, bits);
            }
            // With no alpha plane in the file the pixel is opaque: 255, or 65535 at 16 bits.
            if (format.alpha)
                Put(to, at + static_cast<size_t>(n) - 1,
                    (alpha ? alpha->m_pPixels[y * w + x] : 255u) * scale, bits);
        }
    }
    return true;
}

// A whole decoded picture in a format of 1 to 4 channels of 8 or 16 bits.
void CopyWhole(const CPicture& picture, const tyx_pixel_format& format, uint8_t* out, size_t stride)
{
    // Writes picture.height rows without knowing the size of `out`; the caller must first have
    // matched the picture against the size its buffer was checked for.
    const int n = format.channels, bits = format.bits;
    const int colourChannels = n >= 3 ? 3 : 1;
    const int from = picture.channels;
    const uint32_t opaque = (uint32_t{1} << bits) - 1;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint16_t* row = picture.Row(y);
        uint8_t* to = out + y * stride;
        for (uint32_t x = 0; x < picture.width; ++x) {
            // Samples are interleaved, `from` of them to a pixel, with alpha last where there is
            // one.
            const uint16_t* s = row + size_t{x} * static_cast<size_t>(from);
            const size_t at = size_t{x} * static_cast<size_t>(n);
            // The weights sum to 1000 and the 500 rounds, so equal samples keep their value: white
            // at 10 bits gives (1023 * 1000 + 500) / 1000 = 1023. At 16 bits the sum stays near
            // 65.5 million, well inside 32 bits.
            if (colourChannels == 1 && picture.Colour()) {
                // Luma on the file's samples, then scaled.
                const uint32_t luma = (299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u;
                Put(to, at, Scaled(luma, picture.depth, bits), bits);
            } else {
                // A grey file has one colour sample, s[0], which is repeated over all the colour
                // channels asked for.
                for (int c = 0; c < colourChannels; ++c)
                    Put(to, at + static_cast<size_t>(c),
                        Scaled(s[picture.Colour() ? c : 0], picture.depth, bits), bits);
            }
            if (format.alpha)
                Put(to, at + static_cast<size_t>(n) - 1,
                    picture.HasAlpha() ? Scaled(s[from - 1], picture.depth, bits) : opaque, bits);
        }
    }
}

// The format's refusal, or "": 1 to 4 channels, alpha exactly with 2 and 4, 8 or 16 bits.
std::string FormatFault(const tyx_pixel_format& format)
{
    // Reserved fields are refused unless zero, so a caller must clear the whole structure before
    // filling it in.
    for (size_t i = 0; i < sizeof format.reserved / sizeof format.reserved[0]; ++i)
        if (format.reserved[i] != 0)
            return "format.reserved[" + std::to_string(i) + "] must be 0 (got " +
                   std::to_string(format.reserved[i]) + ")";
    if (format.channels < 1 || format.channels > 4)
        return "format.channels must be 1, 2, 3 or 4 (got " + std::to_string(format.channels) + ")";
    if (format.bits != 8 && format.bits != 16)
        return "format.bits must be 8 or 16 (got " + std::to_string(format.bits) + ")";
    const bool alphaChannel = format.channels == 2 || format.channels == 4;
    // Any non-zero alpha counts as set. Two channels with alpha 0 are refused, and so are three
    // with alpha 1, rather than one field quietly winning over the other.
    if ((format.alpha != 0) != alphaChannel)
        return alphaChannel ? "format.alpha must be set with " + std::to_string(format.channels) +
                                  " channels, whose last is alpha"
                            : "format.alpha must be 0 with " + std::to_string(format.channels) +
                                  " channels, which hold no alpha";
    return {};
}

// The decoder's picture in the code's own channels, in memory the caller releases.
tyx_status HandOut(const CCode& code, const CCodeDecoder& decoder, uint8_t** pixels,
                   uint32_t* width, uint32_t* height, int* channels)
{
    const int n = code.Channels() == 3 ? 3 : 1;
    const CGrayImage& shape = decoder.Picture();
    // The size comes from the decoder's picture, not from the code, so it is already the scaled
    // one.
    const size_t row = size_t{shape.m_nWidth} * n;
    const size_t bytes = row * shape.m_nHeight;
    // malloc(0) may return null, which would look like a lack of memory; asking for at least one
    // byte keeps the two apart.
    auto* out = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!out)
        return TYX_ERROR_OUT_OF_MEMORY;
    // `out` is a bare pointer with no owner, so it is released here before the exception goes on
    // to Guarded. The outputs are set after the copy, so a failure leaves them cleared.
    try {
        CopyPicture(decoder, n, out, row);
    } catch (...) {
        std::free(out);
        throw;
    }
    *pixels = out;
    *width = shape.m_nWidth;
    *height = shape.m_nHeight;
    *channels = n;
    return TYX_OK;
}

// Clears the outputs of a call that hands out pixels.
void ClearOutputs(uint8_t** pixels, uint32_t* width, uint32_t* height, int* channels)
{
    // Runs before the arguments are checked, so each pointer may still be null.
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (channels)
        *channels = 0;
}

int FormatNumber(const CCodeFormat& format)
{
    // Two-way by design of the test: any name other than "fixed" is reported as the adaptive
    // format.
    return std::strcmp(format.Name(), "fixed") == 0 ? TYX_FORMAT_FIXED : TYX_FORMAT_ADAPTIVE;
}

// The map's words cut to the field, never inside a UTF-8 sequence.
void CopyText(const std::string& text, char (&field)[96])
{
    // At most 95 bytes, leaving one for the terminator. text[n] is the first byte left out: while
    // it is a continuation byte (10xxxxxx) the cut lies inside a character and moves back. A
    // two-byte character at 94 and 95 thus moves the cut from 95 to 94 and is dropped whole.
    size_t n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The picture of a decoder so far, laid out as tyx_decode's.
const uint8_t* Picture(const tyx_decoder* decoder, uint32_t* width, uint32_t* height, int* channels)
{
    // Gives the picture's own pixels, not a copy as HandOut does, so the pointer must not be used
    // once the decoder is freed. A null decoder gives null with all sizes 0.
    const CColorImage* colour = decoder ? decoder->passes->ColorPicture() : nullptr;
    if (colour) {
        if (width)
            *width = colour->Width();
        if (height)
            *height = colour->Height();
        if (channels)
            *channels = 3;
        return colour->Pixels();
    }
    const CGrayImage* picture = decoder ? &decoder->passes->Picture() : nullptr;
    if (width)
        *width = picture ? picture->m_nWidth : 0;
    if (height)
        *height = picture ? picture->m_nHeight : 0;
    if (channels)
        *channels = picture ? 1 : 0;
    return picture ? picture->m_pPixels : nullptr;
}

}  // namespace

extern "C" {

tyx_status tyx_get_info(const uint8_t* data, size_t size, tyx_info* info)
{
    return capi::Guarded([&] {
        if (!info)
            return TYX_ERROR_INVALID_ARGUMENT;
        // Cleared before the data is looked at, so a refused call leaves zeros and not the
        // caller's old values.
        std::memset(info, 0, sizeof *info);
        if (!data)
            return TYX_ERROR_INVALID_ARGUMENT;
        // The head alone: a caller may hand a prefix, and a decode checks the rest.
        CodeHead head;
        CodeFault fault = CodeFault::None;
        if (!ReadCodeHead(data, size, head, &fault))
            return capi::StatusOf(fault == CodeFault::None ? CodeFault::Damaged : fault);
        info->width = head.width;
        info->height = head.height;
        info->channels = head.channels;
        info->format = FormatNumber(*head.format);
        info->version = head.version;
        // For a file without three channels, chroma keeps the 0 from the memset above.
        if (info->channels == 3)
            info->chroma = head.fullChroma ? TYX_CHROMA_444 : TYX_CHROMA_420;
        info->default_passes = head.defaultPasses;
        info->encoding_time = head.encodingTime;
        info->depth = head.depth;
        info->alpha = head.alpha ? 1 : 0;
        info->lossless = head.lossless ? 1 : 0;
        // The TYX_METADATA_ constants are bit positions, not masks: a caller tests for a kind with
        // 1u << its constant.
        info->metadata = (head.iccBytes ? 1u << TYX_METADATA_ICC : 0u) |
                         (head.exifBytes ? 1u << TYX_METADATA_EXIF : 0u) |
                         (head.xmpBytes ? 1u << TYX_METADATA_XMP : 0u);
        return TYX_OK;
    });
}

tyx_status tyx_decode(const uint8_t* data, size_t size, double scale, int passes, uint8_t** pixels,
                      uint32_t* width, uint32_t* height, int* channels)
{
    // Done ahead of Guarded, so every refusal, that of a single null output included, leaves the
    // other outputs empty.
    ClearOutputs(pixels, width, height, channels);
    return capi::Guarded([&] {
        // The upper bound on passes is tested here because this call does not go through
        // SettingsOf, which tests it for the others.
        if (!pixels || !width || !height || !channels || passes > kMaxPasses)
            return TYX_ERROR_INVALID_ARGUMENT;
        Settings settings;  // no pixel limit, as ever
        settings.scale = scale;
        settings.passes = passes;
        std::unique_ptr<CCode> code;
        std::unique_ptr<CCodeDecoder> decoder;
        if (const tyx_status status = Run(data, size, settings, code, decoder); status != TYX_OK)
            return status;
        return HandOut(*code, *decoder, pixels, width, height, channels);
    });
}

tyx_status tyx_decoder_create(const uint8_t* data, size_t size, double scale, tyx_decoder** decoder)
{
    if (decoder)
        *decoder = nullptr;
    return capi::Guarded([&] {
        if (!decoder)
            return TYX_ERROR_INVALID_ARGUMENT;
        // Held by a unique_ptr until all has succeeded; each early return then frees the half-made
        // decoder and *decoder stays null.
        auto made = std::make_unique<tyx_decoder>();
        // Goes straight to the full read, without Plan: the scale is checked afterwards and no
        // pixel limit applies. tyx_decoder_create_ex does both from the head first.
        if (const tyx_status status = ReadCode(data, size, made->code); status != TYX_OK)
            return status;
        if (const tyx_status status = CheckScale(*made->code, scale); status != TYX_OK)
            return status;
        made->passes = made->code->StartDecode(scale);
        if (!made->passes)
            return TYX_ERROR_INTERNAL;
        *decoder = made.release();
        return TYX_OK;
    });
}

tyx_status tyx_decoder_pass(tyx_decoder* decoder)
{
    return capi::Guarded([&] {
        if (!decoder)
            return TYX_ERROR_INVALID_ARGUMENT;
        // One pass per call, with no upper bound of its own; kMaxPasses limits a count given in
        // one request.
        decoder->passes->Pass();
        return TYX_OK;
    });
}

int tyx_decoder_passes(const tyx_decoder* decoder)
{
    // -1 tells a null decoder from one that has run no pass yet.
    return decoder ? decoder->passes->Passes() : -1;
}

const uint8_t* tyx_decoder_picture(const tyx_decoder* decoder, uint32_t* width, uint32_t* height,
                                   int* channels)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (channels)
        *channels = 0;
    // The picture is made on demand (memory, threads): nothing of its failures may pass.
    try {
        return Picture(decoder, width, height, channels);
    } catch (...) {
        // Picture may have stored a size before it threw, so the outputs are cleared again: a null
        // return goes with zeros. This function returns no status and does not use Guarded, hence
        // its own catch.
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        if (channels)
            *channels = 0;
        return nullptr;
    }
}

void tyx_decoder_free(tyx_decoder* decoder)
{
    // Null is allowed, as delete ignores it.
    delete decoder;
}

tyx_status tyx_get_blocks(const uint8_t* data, size_t size, tyx_block** blocks, size_t* count)
{
    if (blocks)
        *blocks = nullptr;
    if (count)
        *count = 0;
    return capi::Guarded([&] {
        if (!blocks || !count)
            return TYX_ERROR_INVALID_ARGUMENT;
        std::unique_ptr<CCode> code;
        if (const tyx_status status = ReadCode(data, size, code); status != TYX_OK)
            return status;
        const std::vector<BlockMap> maps = code->Maps();
        // A code without blocks is a success with a null list and a count of 0, so the caller has
        // to go by the status and the count, not by the pointer.
        if (maps.empty())
            return TYX_OK;
        // The elements start zeroed, so the bytes of `text` after its terminator are zeros when
        // the whole structures are copied out below.
        std::vector<tyx_block> list(maps.size());
        for (size_t i = 0; i < maps.size(); ++i) {
            const BlockMap& m = maps[i];
            tyx_block& b = list[i];
            b.plane = m.plane;
            b.x = static_cast<uint32_t>(m.x);
            b.y = static_cast<uint32_t>(m.y);
            b.width = static_cast<uint32_t>(m.width);
            b.height = static_cast<uint32_t>(m.height);
            b.domain_x = static_cast<uint32_t>(m.domainX);
            b.domain_y = static_cast<uint32_t>(m.domainY);
            b.domain_width = static_cast<uint32_t>(m.domainWidth);
            b.domain_height = static_cast<uint32_t>(m.domainHeight);
            b.isometry = m.isometry;
            CopyText(m.numbers, b.text);
        }
        *blocks = static_cast<tyx_block*>(capi::CopyOut(list.data(), list.size() * sizeof list[0]));
        *count = list.size();
        return TYX_OK;
    });
}

void tyx_decode_options_init(tyx_decode_options* options)
{
    if (!options)
        return;
    // Clears the reserved fields as well, which SettingsOf insists on.
    std::memset(options, 0, sizeof *options);
    options->scale = 1;
    options->passes = -1;
    options->threads = 0;
    // 67108864 pixels of decoded picture, for instance 8192 x 8192. Setting it to 0 lifts the
    // limit.
    options->max_pixels = uint64_t{64} << 20;
}

tyx_status tyx_decoded_size(const uint8_t* data, size_t size, const tyx_decode_options* options,
                            uint32_t* width, uint32_t* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return capi::Guarded([&] {
        Settings settings;
        if (const tyx_status status = SettingsOf(options, settings); status != TYX_OK)
            return status;
        uint16_t w = 0, h = 0;
        // Works from the head alone, so success here does not promise that the rest of the file
        // reads; tyx_check_file reads it all.
        if (const tyx_status status = Plan(data, size, settings, w, h); status != TYX_OK)
            return status;
        if (width)
            *width = w;
        if (height)
            *height = h;
        return TYX_OK;
    });
}

tyx_status tyx_decode_ex(const uint8_t* data, size_t size, const tyx_decode_options* options,
                         uint8_t** pixels, uint32_t* width, uint32_t* height, int* channels)
{
    ClearOutputs(pixels, width, height, channels);
    return capi::Guarded([&] {
        if (!pixels || !width || !height || !channels)
            return TYX_ERROR_INVALID_ARGUMENT;
        Settings settings;
        // The limit on passes is checked in here, as are the threads and the reserved fields.
        if (const tyx_status status = SettingsOf(options, settings); status != TYX_OK)
            return status;
        std::unique_ptr<CCode> code;
        std::unique_ptr<CCodeDecoder> decoder;
        if (const tyx_status status = Run(data, size, settings, code, decoder); status != TYX_OK)
            return status;
        return HandOut(*code, *decoder, pixels, width, height, channels);
    });
}

tyx_status tyx_decode_into(const uint8_t* data, size_t size, const tyx_decode_options* options,
                           const tyx_pixel_format* format, uint8_t* buffer, size_t buffer_size,
                           size_t stride, uint32_t* width, uint32_t* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return capi::Guarded([&] {
        Settings settings;
        if (const tyx_status status = SettingsOf(options, settings); status != TYX_OK)
            return status;
        tyx_pixel_format wanted{};
        if (format) {
            if (std::string fault = FormatFault(*format); !fault.empty()) {
                // Set before returning, since Guarded puts in the general status text when the
                // body has left none.
                capi::SetLastError(std::move(fault));
                return TYX_ERROR_INVALID_ARGUMENT;
            }
            wanted = *format;
        }
        if (!buffer)
            return TYX_ERROR_INVALID_ARGUMENT;
        // The buffer against the picture's size before anything is decoded.
        uint16_t w = 0, h = 0;
        if (const tyx_status status = Plan(data, size, settings, w, h); status != TYX_OK)
            return status;
        CodeHead head;
        // The result is not tested: Plan has just read a head from the same bytes.
        ReadCodeHead(data, size, head);
        if (!format) {
            wanted.channels = head.channels == 3 ? 3 : 1;  // the file's own colour, as before 1.3
            wanted.bits = 8;
        }
        const size_t row =
            size_t{w} * static_cast<size_t>(wanted.channels) * static_cast<size_t>(wanted.bits / 8);
        // The order of the tests matters. Every side is at least 1, so row > 0; a stride that
        // passes is then no zero divisor, and buffer_size - row cannot wrap. Dividing avoids a
        // product that might overflow. The last row needs no padding: with h = 3, row = 300 and
        // stride = 320, 940 bytes pass (640 / 320 = 2) and 939 do not (639 / 320 = 1).
        if (stride < row || buffer_size < row || (buffer_size - row) / stride < size_t{h} - 1) {
            capi::SetLastError(
                stride < row ? "stride must be at least width * channels * bits / 8 = " +
                                   std::to_string(row) + " (got " + std::to_string(stride) + ")"
                             : "buffer_size must be at least (height - 1) * stride + width * "
                               "channels * bits / 8 = " +
                                   std::to_string((size_t{h} - 1) * stride + row) + " (got " +
                                   std::to_string(buffer_size) + ")");
            return TYX_ERROR_INVALID_ARGUMENT;
        }
        std::unique_ptr<CCode> code;
        if (head.depth != 8) {
            // Deeper samples than the decoder's 8-bit pictures: the whole picture.
            if (const tyx_status status = Prepare(data, size, settings, code); status != TYX_OK)
                return status;
            CPicture picture;
            if (!DecodePicture(*code, settings.scale, settings.passes, picture, settings.threads))
                return TYX_ERROR_UNSUPPORTED_SCALE;
            // CopyWhole trusts these values: the size bounds its writes into the caller's buffer,
            // the sample count its reads, and the depth is a divisor's exponent in Scaled.
            if (picture.width != w || picture.height != h || picture.channels < 1 ||
                picture.channels > 4 || picture.depth < 1 || picture.depth > 16 ||
                picture.samples.size() != picture.SampleCount())
                return TYX_ERROR_INTERNAL;
            CopyWhole(picture, wanted, buffer, stride);
        } else {
            std::unique_ptr<CCodeDecoder> decoder;
            if (const tyx_status status = Run(data, size, settings, code, decoder);
                status != TYX_OK)
                return status;
            const CGrayImage& shape = decoder->Picture();
            // The buffer was measured against the head's size, so a decoder giving another one
            // must be stopped before the copy writes.
            if (shape.m_nWidth != w || shape.m_nHeight != h)
                return TYX_ERROR_INTERNAL;
            // Plain 8-bit output without alpha takes CopyPicture, which copies whole rows where it
            // can; the rest goes sample by sample.
            if (wanted.alpha || wanted.bits != 8) {
                if (!CopyEightBits(*decoder, wanted, buffer, stride))
                    return TYX_ERROR_INTERNAL;
            } else
                CopyPicture(*decoder, wanted.channels, buffer, stride);
        }
        // Stored after the copy, so a refused call leaves both at 0. Either pointer may be null.
        if (width)
            *width = w;
        if (height)
            *height = h;
        return TYX_OK;
    });
}

tyx_status tyx_check_file(const uint8_t* data, size_t size, int threads)
{
    return capi::Guarded([&] {
        if (threads < 0 || threads > 1024)
            return TYX_ERROR_INVALID_ARGUMENT;
        std::unique_ptr<CCode> code;
        // The code is read in full and dropped at once; the status is the answer. No decoder is
        // started, and neither a scale nor a pixel limit plays a part.
        return ReadCode(data, size, code, threads);
    });
}

tyx_status tyx_decoder_create_ex(const uint8_t* data, size_t size,
                                 const tyx_decode_options* options, tyx_decoder** decoder)
{
    if (decoder)
        *decoder = nullptr;
    return capi::Guarded([&] {
        if (!decoder)
            return TYX_ERROR_INVALID_ARGUMENT;
        Settings settings;
        if (const tyx_status status = SettingsOf(options, settings); status != TYX_OK)
            return status;
        // Overrides the caller's count, which SettingsOf has still checked: Run then starts the
        // decoder without a pass, and the caller makes each one with tyx_decoder_pass.
        settings.passes = 0;
        auto made = std::make_unique<tyx_decoder>();
        if (const tyx_status status = Run(data, size, settings, made->code, made->passes);
            status != TYX_OK)
            return status;
        *decoder = made.release();
        return TYX_OK;
    });
}

}  // extern "C"
