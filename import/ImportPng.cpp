// PNG through libpng: every bit depth and colour type, palette, tRNS, interlace. libpng
// reports errors by longjmp, so everything that owns memory lives in the context, outside
// the frame that calls setjmp.

#include "import/IccProfile.h"
#include "import/ImportFormats.h"

#include <png.h>

#include <array>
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

constexpr png_byte kExifChunk[5] = {'e', 'X', 'I', 'f', 0};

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

// The read and info structs, before the caller's setjmp. False (with the refusal) when
// there is not the memory for them.
bool Create(PngContext& c, Decoded& out)
{
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning);
    if (!c.png)
        return out.Fail("not enough memory to read a PNG file");
    c.info = png_create_info_struct(c.png);
    if (!c.info)
        return out.Fail("not enough memory to read a PNG file");
    return true;
}

// What the caller's setjmp returns to: the error libpng gave, with the warning before it.
bool Refuse(const PngContext& c, Decoded& out)
{
    std::string reason = std::string("not a PNG file: ") + c.error;
    if (c.warning[0])
        reason += std::string(" (") + c.warning + ")";
    return out.Fail(std::move(reason));
}

// The stored picture's head, as the file states it.
struct PngHead {
    uint32_t width, height;
    int colourType, bitDepth;
    bool trns;
    bool Palette() const { return colourType == PNG_COLOR_TYPE_PALETTE; }
};

// Reads up to the first IDAT under the limits, and describes the source from the head. Called
// after the caller's setjmp, which libpng's errors jump back to.
PngHead ReadHead(PngContext& c, const ImportLimits& limits, Source& source)
{
    png_set_read_fn(c.png, &c, OnRead);
    png_set_user_limits(c.png, limits.maxSide, limits.maxSide);
    png_set_chunk_cache_max(c.png, 1000);
    png_set_chunk_malloc_max(c.png, 8u << 20);
    // libpng's eXIf reader takes the memory that the chunk's length says, past the limit
    // above and past the end of the file: skipped, and read by FindMetadataChunks where it
    // is needed.
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, kExifChunk, 1);
    png_read_info(c.png, c.info);

    PngHead head;
    head.width = png_get_image_width(c.png, c.info);
    head.height = png_get_image_height(c.png, c.info);
    head.colourType = png_get_color_type(c.png, c.info);
    head.bitDepth = png_get_bit_depth(c.png, c.info);
    head.trns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;

    source.bits = head.bitDepth;
    source.model = head.Palette()                             ? "palette"
                   : (head.colourType & PNG_COLOR_MASK_COLOR) ? "RGB"
                                                              : "grey";
    source.alpha = (head.colourType & PNG_COLOR_MASK_ALPHA) || head.trns;
    NameProfile(c, source);
    return head;
}

// Takes the row buffer (the whole picture when interlaced, which is read at once here).
void HoldRows(PngContext& c, int passes, uint32_t height, size_t rowBytes)
{
    const uint64_t rowsHeld = passes > 1 ? height : 1;
    c.rows.resize(static_cast<size_t>(rowsHeld * rowBytes));
    if (passes > 1) {
        c.pointers.resize(height);
        for (uint32_t y = 0; y < height; ++y)
            c.pointers[y] = c.rows.data() + size_t{y} * rowBytes;
        png_read_image(c.png, c.pointers.data());
    }
}

// Row y of the picture after HoldRows, rows asked for top-down.
const uint8_t* RowAt(PngContext& c, int passes, uint32_t y)
{
    if (passes > 1)
        return c.pointers[y];
    png_read_row(c.png, c.rows.data(), nullptr);
    return c.rows.data();
}

bool Run(PngContext& c, const ImportLimits& limits, Decoded& out)
{
    if (!Create(c, out))
        return false;
    if (setjmp(png_jmpbuf(c.png)))
        return Refuse(c, out);
    const PngHead head = ReadHead(c, limits, out.source);
    const uint32_t width = head.width, height = head.height;
    const int colourType = head.colourType, bitDepth = head.bitDepth;
    const bool trns = head.trns;
    out.Colour(head.Palette() || (colourType & PNG_COLOR_MASK_COLOR));

    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(c.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(c.png);
    if (trns)
        png_set_tRNS_to_alpha(c.png);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    const int channels = png_get_channels(c.png, c.info);
    const int depth = png_get_bit_depth(c.png, c.info);
    const size_t rowBytes = png_get_rowbytes(c.png, c.info);
    if (channels < 1 || channels > 4 || (depth != 8 && depth != 16))
        return out.Fail("not a PNG file: unexpected sample layout");

    const uint64_t rowsHeld = passes > 1 ? height : 1;
    if (!out.Begin(width, height, rowsHeld * rowBytes, limits, "PNG"))
        return false;
    HoldRows(c, passes, height, rowBytes);
    for (uint32_t y = 0; y < height; ++y)
        ConvertRow(c, RowAt(c, passes, y), width, channels, depth, out.Row(y), out.channels);
    // Reads to IEND, so that a damaged or truncated end is found too.
    png_read_end(c.png, nullptr);
    return true;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320) over n bytes.
uint32_t Crc32(const uint8_t* p, size_t n)
{
    static const auto kTable = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return table;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// What a walk of the chunk list finds, to tell a chunk that libpng dropped as damaged from
// one that was never there; and the eXIf chunk itself (the first whose CRC holds), which
// libpng is not given: its own reader takes the memory that a chunk's length says, past the
// chunk limit and past the end of the file.
struct MetadataChunks {
    bool icc = false, exif = false, xmp = false;
    const uint8_t* exifData = nullptr;
    size_t exifSize = 0;
};

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

MetadataChunks FindMetadataChunks(const uint8_t* data, size_t size)
{
    MetadataChunks found;
    for (uint64_t at = 8; at + 12 <= size;) {
        const uint64_t length = Be32(data + at);
        const uint8_t* type = data + at + 4;
        const uint64_t body = at + 8;
        const bool whole = length + 4 <= size - body;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            found.icc = true;
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            found.exif = true;
            if (whole && !found.exifData && Crc32(type, length + 4) == Be32(data + body + length)) {
                found.exifData = data + body;
                found.exifSize = static_cast<size_t>(length);
            }
        } else if ((std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                    std::memcmp(type, "tEXt", 4) == 0) &&
                   body + sizeof kXmpKeyword <= size &&
                   std::memcmp(data + body, kXmpKeyword, sizeof kXmpKeyword) == 0) {
            found.xmp = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (!whole)
            break;
        at = body + length + 4;
    }
    return found;
}

// How samples of a smaller depth were scaled up to the stored one: v * max / smaller max
// rounded (as EncodePng does), or by repeating the bits of v (v << 4 | v >> 8 from 12 to 16).
enum class Scaling { None, Rounded, Repeated };

uint32_t Repeat(uint32_t v, int bits, int depth)
{
    uint64_t s = 0;
    int filled = 0;
    while (filled < depth) {
        s = s << bits | v;
        filled += bits;
    }
    return static_cast<uint32_t>(s >> (filled - depth));
}

// The depth that an sBIT chunk names, when every sample of the picture is exactly that
// depth's value scaled up by one of the two ways, and which; else Scaling::None. Samples of
// the stored depth in `samples`.
Scaling SignificantDepth(PngContext& c, int colourType, int depth,
                         const std::vector<uint16_t>& samples, int& bits)
{
    png_color_8p sig = nullptr;
    if (!png_get_sBIT(c.png, c.info, &sig) || !sig)
        return Scaling::None;
    if (colourType & PNG_COLOR_MASK_COLOR) {
        if (sig->red != sig->green || sig->red != sig->blue)
            return Scaling::None;
        bits = sig->red;
    } else {
        bits = sig->gray;
    }
    if ((colourType & PNG_COLOR_MASK_ALPHA) && sig->alpha != bits)
        return Scaling::None;
    if (bits < 1 || bits >= depth)
        return Scaling::None;
    const uint64_t big = (1u << depth) - 1, small = (1u << bits) - 1;
    bool rounded = true, repeated = true;
    for (const uint64_t s : samples) {
        const uint64_t v = (2 * s * small + big) / (2 * big);
        rounded = rounded && (2 * v * big + small) / (2 * small) == s;
        repeated = repeated && Repeat(static_cast<uint32_t>(s >> (depth - bits)), bits, depth) == s;
        if (!rounded && !repeated)
            return Scaling::None;
    }
    return rounded ? Scaling::Rounded : Scaling::Repeated;
}

// The whole picture: every channel (a palette as RGB or RGBA, a tRNS colour key as alpha),
// every bit (1, 2 and 4-bit grey as stored, 16 bits, or the depth sBIT names), and the
// metadata: iCCP (decompressed), eXIf and the XMP text chunk.
bool RunFull(PngContext& c, const ImportLimits& limits, Decoded& out)
{
    if (!Create(c, out))
        return false;
    if (setjmp(png_jmpbuf(c.png)))
        return Refuse(c, out);
    const PngHead head = ReadHead(c, limits, out.source);
    const uint32_t width = head.width, height = head.height;
    const int colourType = head.colourType, bitDepth = head.bitDepth;
    const bool trns = head.trns;
    const bool palette = head.Palette();

    // A colour key of grey or RGB becomes alpha here, at the stored depth.
    png_color_16 key{};
    bool keyed = false;
    if (palette) {
        png_set_palette_to_rgb(c.png);
        if (trns)
            png_set_tRNS_to_alpha(c.png);
    } else if (trns && !(colourType & PNG_COLOR_MASK_ALPHA)) {
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p colour = nullptr;
        if (png_get_tRNS(c.png, c.info, &alphas, &count, &colour) && colour) {
            key = *colour;
            keyed = true;
        }
    }
    if (bitDepth < 8 && !palette)
        png_set_packing(c.png);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    const int stored = png_get_channels(c.png, c.info);
    const int depth = png_get_bit_depth(c.png, c.info) == 16 ? 16 : palette ? 8 : bitDepth;
    const size_t rowBytes = png_get_rowbytes(c.png, c.info);
    if (stored < 1 || stored > 4 || rowBytes < size_t{width} * stored * (depth == 16 ? 2 : 1))
        return out.Fail("not a PNG file: unexpected sample layout");
    const int channels = stored + (keyed ? 1 : 0);

    const uint64_t rowsHeld = passes > 1 ? height : 1;
    if (!out.BeginFull(width, height, channels, depth, rowsHeld * rowBytes, limits, "PNG"))
        return false;
    HoldRows(c, passes, height, rowBytes);
    const uint16_t opaque = static_cast<uint16_t>((1u << depth) - 1);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = RowAt(c, passes, y);
        uint16_t* dst = out.full.Row(y);
        for (uint32_t x = 0; x < width; ++x) {
            for (int ch = 0; ch < stored; ++ch) {
                const size_t i = size_t{x} * stored + ch;
                dst[ch] =
                    depth == 16 ? static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
            }
            if (keyed) {
                const bool clear =
                    stored == 1 ? dst[0] == key.gray
                                : dst[0] == key.red && dst[1] == key.green && dst[2] == key.blue;
                dst[stored] = clear ? 0 : opaque;
            }
            dst += channels;
        }
    }
    // Reads to IEND, so that a damaged or truncated end is found too, and the chunks after
    // the picture (eXIf and text may stand there) with it.
    png_read_end(c.png, c.info);

    int significant = depth;
    const Scaling scaling = SignificantDepth(c, colourType, depth, out.full.samples, significant);
    if (scaling != Scaling::None) {
        const uint64_t big = (1u << depth) - 1, small = (1u << significant) - 1;
        for (uint16_t& s : out.full.samples)
            s = static_cast<uint16_t>(scaling == Scaling::Rounded
                                          ? (2 * uint64_t{s} * small + big) / (2 * big)
                                          : s >> (depth - significant));
        out.full.depth = significant;
    }

    const MetadataChunks present = FindMetadataChunks(c.data, c.size);
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    int compression = 0;
    if (png_get_valid(c.png, c.info, PNG_INFO_iCCP) &&
        png_get_iCCP(c.png, c.info, &name, &compression, &profile, &profileLength) && profile)
        out.metadata.icc.assign(profile, profile + profileLength);
    else if (present.icc)
        out.notes.push_back("damaged ICC profile dropped");
    if (present.exifData)
        out.metadata.exif.assign(present.exifData, present.exifData + present.exifSize);
    else if (present.exif)
        out.notes.push_back("damaged EXIF dropped");
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(c.png, c.info, &texts, &count);
    for (int i = 0; i < count && out.metadata.xmp.empty(); ++i) {
        const png_text& t = texts[i];
        if (!t.key || std::strcmp(t.key, kXmpKeyword) != 0 || !t.text)
            continue;
        const size_t length =
            t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
        out.metadata.xmp.assign(t.text, t.text + length);
    }
    if (out.metadata.xmp.empty() && present.xmp)
        out.notes.push_back("damaged XMP dropped");
    return true;
}

// True when a chunk before IEND, other than IDAT, says it is longer than what is left of the
// file. libpng takes the memory that such a chunk's length says (text, eXIf, ...) before it
// finds that the file ends sooner; the file is refused first, with the words of the refusal
// libpng would reach. IDAT, which libpng reads piece by piece, is left to it: a cut picture
// is still refused in its order (a picture too large for the limits first).
bool ChunkPastEnd(const uint8_t* data, size_t size)
{
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint64_t length = Be32(data + at);
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return false;
        if (length + 12 > size - at)
            return std::memcmp(data + at + 4, "IDAT", 4) != 0;
        at += 12 + length;
    }
    return false;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    if (ChunkPastEnd(data, size))
        return out.Fail("not a PNG file: the file ends early");
    PngContext c(data, size);
    return out.wantFull ? RunFull(c, limits, out) : Run(c, limits, out);
}

}  // namespace importer
