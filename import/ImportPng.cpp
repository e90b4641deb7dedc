// PNG through libpng: every bit depth and colour type, palette, tRNS, interlace. libpng
// reports errors by longjmp, so everything that owns memory lives in the context, outside
// the frame that calls setjmp.

#include "import/IccProfile.h"
#include "import/ImportFormats.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace importer {

namespace {

// Decodes a PNG held in memory into the raster of `out`, as grey or RGB bytes. DecodePng sets up
// the context and Run drives libpng, which pulls its bytes through OnRead and reports trouble
// through OnError and OnWarning. Their texts wait in the context until Run joins them into
// `out.error`. Each decoded row goes through ConvertRow, either as it is read or, for an
// interlaced picture, once all passes are done.
struct PngContext {
    PngContext(const uint8_t* bytes, size_t n) : data(bytes), size(n) {}
    ~PngContext() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngContext(const PngContext&) = delete;
    PngContext& operator=(const PngContext&) = delete;

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    char error[256] = {};
    char warning[256] = {};  // the last one, which often explains the error after it
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> rows;  // one row, or the whole picture when interlaced
    std::vector<uint16_t> wide;
    std::vector<png_bytep> pointers;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
    // The text is copied before the jump, since `message` may lie in a libpng stack frame that the
    // jump discards; a longer text is cut to 255 characters.
    std::snprintf(c->error, sizeof c->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings concern ancillary chunks, which never change the stored samples read here, or
// explain the error that follows them; they are kept for that error's message.
void OnWarning(png_structp png, png_const_charp message)
{
    auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(c->warning, sizeof c->warning, "%s", message);
}

void OnRead(png_structp png, png_bytep out, size_t n)
{
    // `pos` never passes `size`, so the subtraction in the test cannot wrap, as `pos + n` might
    // for a huge `n`.
    auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
    if (c->size - c->pos < n)
        png_error(png, "the file ends early");
    std::memcpy(out, c->data + c->pos, n);
    c->pos += n;
}

// Needs 1 to 4 channels, which Run checks before any row is converted; 2 gives GreyAlpha, for
// example.
Layout LayoutOf(int channels)
{
    static const Layout kLayouts[] = {Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba};
    return kLayouts[channels - 1];
}

void ConvertRow(PngContext& c, const uint8_t* row, uint32_t width, int channels, int depth,
                uint8_t* out, int outChannels)
{
    if (depth == 8) {
        ToRaster(row, LayoutOf(channels), width, FixedMax<255>{}, out, outChannels);
        return;
    }
    // 16-bit samples are big-endian in the file.
    const size_t n = size_t{width} * channels;
    c.wide.resize(n);
    // The bytes 0x12 0x34 become 0x1234 (4660), whatever the byte order of the machine.
    for (size_t i = 0; i < n; ++i)
        c.wide[i] = static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
    ToRaster(c.wide.data(), LayoutOf(channels), width, FixedMax<65535>{}, out, outChannels);
}

// The iCCP profile's own name, else the chunk's keyword; or "sRGB" for the sRGB chunk.
void NameProfile(PngContext& c, Source& source)
{
    // An iCCP chunk takes precedence over sRGB. The keyword and profile pointers still belong to
    // libpng's info struct, so they are not freed here.
    if (png_get_valid(c.png, c.info, PNG_INFO_iCCP)) {
        png_charp keyword = nullptr;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        int compression = 0;
        if (png_get_iCCP(c.png, c.info, &keyword, &compression, &profile, &length)) {
            std::string name = IccProfileName(profile, length);
            if (name.empty() && keyword)
                for (const char* k = keyword; *k; ++k)
                    if (*k >= 0x20 && *k < 0x7F)  // the keyword's Latin-1 kept to ASCII
                        name += *k;
            source.SetProfile(name);
        }
    } else if (png_get_valid(c.png, c.info, PNG_INFO_sRGB)) {
        source.SetProfile("sRGB");
    }
}

bool Run(PngContext& c, const ImportLimits& limits, Decoded& out)
{
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning);
    if (!c.png)
        return out.Fail("not enough memory to read a PNG file");
    c.info = png_create_info_struct(c.png);
    if (!c.info)
        return out.Fail("not enough memory to read a PNG file");
    // Errors raised by the libpng calls below come back here as a second return, so this must
    // stand before the first of them. The two create calls above report failure by a null result
    // instead.
    if (setjmp(png_jmpbuf(c.png))) {
        out.pixels.reset();
        out.error = std::string("not a PNG file: ") + c.error;
        if (c.warning[0])
            out.error += std::string(" (") + c.warning + ")";
        return false;
    }
    png_set_read_fn(c.png, &c, OnRead);
    // A side above the limit already fails inside png_read_info, so it is reported through the
    // jump and not by Begin.
    png_set_user_limits(c.png, limits.maxSide, limits.maxSide);
    png_set_chunk_cache_max(c.png, 1000);
    png_set_chunk_malloc_max(c.png, 8u << 20);
    png_read_info(c.png, c.info);

    const uint32_t width = png_get_image_width(c.png, c.info);
    const uint32_t height = png_get_image_height(c.png, c.info);
    const int colourType = png_get_color_type(c.png, c.info);
    const int bitDepth = png_get_bit_depth(c.png, c.info);
    const bool trns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;

    // The source is described before the transforms are set, so a 4-bit palette file is reported
    // as 4 bits although its rows arrive with 8.
    out.source.bits = bitDepth;
    out.source.model = colourType == PNG_COLOR_TYPE_PALETTE  ? "palette"
                       : (colourType & PNG_COLOR_MASK_COLOR) ? "RGB"
                                                             : "grey";
    out.source.alpha = (colourType & PNG_COLOR_MASK_ALPHA) || trns;
    out.Colour(colourType == PNG_COLOR_TYPE_PALETTE || (colourType & PNG_COLOR_MASK_COLOR));
    NameProfile(c, out.source);

    // These transforms leave 8 or 16 bits a sample and 1 to 4 channels, the only layouts
    // ConvertRow handles.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(c.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(c.png);
    if (trns)
        png_set_tRNS_to_alpha(c.png);
    const int passes = png_set_interlace_handling(c.png);
    // Applies the transforms to the info struct. Without it the getters below would give the
    // stored layout: a 4-bit palette with tRNS would show 1 channel of 4 bits, not 4 channels of
    // 8.
    png_read_update_info(c.png, c.info);
    const int channels = png_get_channels(c.png, c.info);
    const int depth = png_get_bit_depth(c.png, c.info);
    const size_t rowBytes = png_get_rowbytes(c.png, c.info);
    if (channels < 1 || channels > 4 || (depth != 8 && depth != 16))
        return out.Fail("not a PNG file: unexpected sample layout");

    // Interlaced passes each fill in scattered pixels, so every row must be held until the last
    // pass. At 1000 x 1000 in 8-bit RGBA that is 4,000,000 bytes, against 4,000 for a single row.
    const uint64_t rowsHeld = passes > 1 ? height : 1;
    if (!out.Begin(width, height, rowsHeld * rowBytes, limits, "PNG"))
        return false;
    c.rows.resize(static_cast<size_t>(rowsHeld * rowBytes));
    if (passes > 1) {
        // The pointers lead into `rows`, which must not be resized after this.
        c.pointers.resize(height);
        for (uint32_t y = 0; y < height; ++y)
            c.pointers[y] = c.rows.data() + size_t{y} * rowBytes;
        png_read_image(c.png, c.pointers.data());
        for (uint32_t y = 0; y < height; ++y)
            ConvertRow(c, c.pointers[y], width, channels, depth, out.Row(y), out.channels);
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(c.png, c.rows.data(), nullptr);
            ConvertRow(c, c.rows.data(), width, channels, depth, out.Row(y), out.channels);
        }
    }
    // Reads to IEND, so that a damaged or truncated end is found too.
    png_read_end(c.png, nullptr);
    return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    // The context lives in this frame, not in Run's, so its destructor runs normally even after a
    // jump has cut Run short.
    PngContext c(data, size);
    return Run(c, limits, out);
}

}  // namespace importer
