// Reading TYX files held in memory: what they hold, their picture at once or pass by pass, and
// their blocks.

#include "capi/Boundary.h"

#include "codec/CodeFormat.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <cstring>
#include <memory>

// The decoder owns the code it reads (CCodeDecoder must not outlive its code).
struct tyx_decoder {
    std::unique_ptr<CCode> code;
    std::unique_ptr<CCodeDecoder> passes;
};

namespace {

// More passes than this are a caller's mistake, not a picture: the tool's own limit.
constexpr int kMaxPasses = 100000;

tyx_status ReadCode(const uint8_t* data, size_t size, std::unique_ptr<CCode>& code)
{
    if (!data)
        return TYX_ERROR_INVALID_ARGUMENT;
    CMemFile file(data, size);
    CodeFault fault = CodeFault::None;
    code = ReadAnyCode(file, &fault);
    return code ? TYX_OK : capi::StatusOf(fault == CodeFault::None ? CodeFault::Damaged : fault);
}

// Whether a code decodes at a scale: the scale offered, the picture inside 16 bits a side and
// at least one pixel.
tyx_status CheckScale(const CCode& code, double scale)
{
    if (!(scale == 0.5 || scale == 1.0 || scale == 2.0 || scale == 4.0) || !code.OffersScale(scale))
        return TYX_ERROR_UNSUPPORTED_SCALE;
    uint16_t width = 0, height = 0;
    if (!ScaledSide(code.Width(), scale, width) || !ScaledSide(code.Height(), scale, height))
        return TYX_ERROR_TOO_LARGE;
    if (width == 0 || height == 0)
        return TYX_ERROR_UNSUPPORTED_SCALE;  // a side of one pixel has none at half the size
    return TYX_OK;
}

int FormatNumber(const CCodeFormat& format)
{
    return std::strcmp(format.Name(), "fixed") == 0 ? TYX_FORMAT_FIXED : TYX_FORMAT_ADAPTIVE;
}

// The map's words cut to the field, never inside a UTF-8 sequence.
void CopyText(const std::string& text, char (&field)[96])
{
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
        if (info->channels == 3)
            info->chroma = head.fullChroma ? TYX_CHROMA_444 : TYX_CHROMA_420;
        info->default_passes = head.defaultPasses;
        info->encoding_time = head.encodingTime;
        return TYX_OK;
    });
}

tyx_status tyx_decode(const uint8_t* data, size_t size, double scale, int passes, uint8_t** pixels,
                      uint32_t* width, uint32_t* height, int* channels)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (channels)
        *channels = 0;
    return capi::Guarded([&] {
        if (!pixels || !width || !height || !channels || passes > kMaxPasses)
            return TYX_ERROR_INVALID_ARGUMENT;
        std::unique_ptr<CCode> code;
        if (const tyx_status status = ReadCode(data, size, code); status != TYX_OK)
            return status;
        if (const tyx_status status = CheckScale(*code, scale); status != TYX_OK)
            return status;
        if (code->Channels() == 3) {
            CColorImage picture;
            if (!DecodeCode(*code, scale, passes, picture))
                return TYX_ERROR_INTERNAL;
            const size_t bytes = size_t{picture.Width()} * picture.Height() * 3;
            *pixels = static_cast<uint8_t*>(capi::CopyOut(picture.Pixels(), bytes));
            *width = picture.Width();
            *height = picture.Height();
            *channels = 3;
            return TYX_OK;
        }
        CGrayImage picture;
        if (!DecodeCode(*code, scale, passes, picture))
            return TYX_ERROR_INTERNAL;
        const size_t bytes = size_t{picture.m_nWidth} * picture.m_nHeight;
        *pixels = static_cast<uint8_t*>(capi::CopyOut(picture.m_pPixels, bytes));
        *width = picture.m_nWidth;
        *height = picture.m_nHeight;
        *channels = 1;
        return TYX_OK;
    });
}

tyx_status tyx_decoder_create(const uint8_t* data, size_t size, double scale, tyx_decoder** decoder)
{
    if (decoder)
        *decoder = nullptr;
    return capi::Guarded([&] {
        if (!decoder)
            return TYX_ERROR_INVALID_ARGUMENT;
        auto made = std::make_unique<tyx_decoder>();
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
        decoder->passes->Pass();
        return TYX_OK;
    });
}

int tyx_decoder_passes(const tyx_decoder* decoder)
{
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
        if (maps.empty())
            return TYX_OK;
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

}  // extern "C"
