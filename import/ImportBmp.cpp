// BMP, read by our own reader (no Debian library is made for it): 1, 4 and 8 bits with a
// colour palette, RLE8 and RLE4, 16 and 32 bits with or without bit fields, 24 bits,
// bottom-up and top-down, all header versions from the OS/2 core header on.

#include "import/ImportFormats.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace importer {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

uint32_t Get16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}
uint32_t Get32(const uint8_t* p)
{
    return Get16(p) | Get16(p + 2) << 16;
}

// One channel of a bit-field pixel: its mask's run of bits, a value of 0..max.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    bool Set(uint32_t m)
    {
        mask = m;
        if (m == 0)
            return true;
        shift = std::countr_zero(m);
        const uint32_t bits = m >> shift;
        if ((bits & (bits + 1)) != 0 || std::popcount(bits) > 16)
            return false;  // not one run of at most 16 bits
        max = bits;
        return true;
    }
    // The value on a scale of 0..common, a multiple of max (so that 5-6-5 pixels take the
    // rules exactly, with one rounding at the end).
    uint16_t Get(uint32_t pixel, uint32_t common) const
    {
        return static_cast<uint16_t>(((pixel & mask) >> shift) * (common / max));
    }
    // The value brought to 8 bits by the depth rule, when no common scale fits 16 bits.
    uint16_t Get8(uint32_t pixel) const
    {
        return GreyOpaque(1000 * uint64_t{(pixel & mask) >> shift}, uint64_t{max});
    }
};

uint32_t Lcm(uint32_t a, uint32_t b)
{
    return a == 0   ? b
           : b == 0 ? a
                    : static_cast<uint32_t>(
                          std::min<uint64_t>(uint64_t{a} / std::gcd(a, b) * b, 1u << 20));
}

bool Fail(Decoded& out, const char* why)
{
    return out.Fail(std::string("not a BMP file: ") + why);
}

// Expands an RLE8 or RLE4 raster into palette indices, row 0 at the bottom.
bool Unpack(const uint8_t* p, const uint8_t* end, uint32_t w, uint32_t h, bool four,
            std::vector<uint8_t>& idx)
{
    uint64_t x = 0, row = 0;
    auto put = [&](uint8_t v) {
        if (x < w && row < h)
            idx[row * w + x] = v;
        ++x;
    };
    while (row < h) {
        if (end - p < 2)
            return false;
        const uint8_t count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(four ? (i % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of picture
            return true;
        } else if (value == 2) {  // move right and up
            if (end - p < 2)
                return false;
            x += p[0];
            row += p[1];
            p += 2;
        } else {  // a literal run, padded to 16 bits
            const size_t bytes = four ? (value + 1u) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t{1};
            if (static_cast<size_t>(end - p) < bytes)
                return false;
            for (int i = 0; i < value; ++i)
                put(four ? (i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            p += std::min(padded, static_cast<size_t>(end - p));
        }
    }
    return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return Fail(out, "the head is too short");
    const uint32_t offset = Get32(data + 10);
    const uint32_t headSize = Get32(data + 14);
    const bool core = headSize == 12;
    if (!core && headSize < 40)
        return Fail(out, "unknown header version");
    if (uint64_t{14} + headSize > size)
        return Fail(out, "the head is too short");
    const uint8_t* info = data + 14;
    int64_t width, height;
    uint32_t bpp, compression = kRgb, colours = 0;
    if (core) {
        width = Get16(info + 4);
        height = Get16(info + 6);
        bpp = Get16(info + 10);
    } else {
        width = static_cast<int32_t>(Get32(info + 4));
        height = static_cast<int32_t>(Get32(info + 8));
        bpp = Get16(info + 14);
        compression = Get32(info + 16);
        colours = Get32(info + 32);
    }
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > 0xFFFFFFFFll || height > 0xFFFFFFFFll)
        return Fail(out, "bad width or height");
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);

    const bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
    const bool rle = compression == kRle8 || compression == kRle4;
    if (!(paletted || bpp == 16 || bpp == 24 || bpp == 32))
        return Fail(out, "unsupported bit count");
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4) ||
        (rle && topDown) ||
        ((compression == kBitFields || compression == kAlphaBitFields) && bpp != 16 && bpp != 32) ||
        (compression != kRgb && !rle && compression != kBitFields &&
         compression != kAlphaBitFields))
        return Fail(out, "unsupported compression");

    // Bit fields: in the header from version 2 on, else in the 12 or 16 bytes after it.
    Field red, green, blue, alpha;
    size_t paletteAt = 14 + headSize;
    if (bpp == 16 || bpp == 32) {
        uint32_t masks[4] = {0, 0, 0, 0};
        if (compression == kRgb) {
            masks[0] = bpp == 16 ? 0x7C00 : 0xFF0000;
            masks[1] = bpp == 16 ? 0x03E0 : 0x00FF00;
            masks[2] = bpp == 16 ? 0x001F : 0x0000FF;
        } else {
            const size_t n = compression == kAlphaBitFields ? 4 : 3;
            const uint8_t* m = info + 40;
            if (headSize == 40) {
                if (paletteAt + 4 * n > size)
                    return Fail(out, "the bit fields are missing");
                paletteAt += 4 * n;
            } else if (headSize < 40 + 4 * n) {
                return Fail(out, "the bit fields are missing");
            } else if (headSize >= 56) {
                masks[3] = Get32(m + 12);  // version 3 and later carry an alpha mask
            }
            for (size_t i = 0; i < n; ++i)
                masks[i] = Get32(m + 4 * i);
        }
        if (!red.Set(masks[0]) || !green.Set(masks[1]) || !blue.Set(masks[2]) ||
            !alpha.Set(masks[3]) || !(masks[0] | masks[1] | masks[2]))
            return Fail(out, "bad bit fields");
    }

    out.Colour(true);  // a grey palette gives equal channels, and so a grey picture
    const size_t ch = static_cast<size_t>(out.channels);
    uint8_t lut[256 * 3] = {};  // palette index -> grey or R, G, B, by the rules
    if (paletted) {
        const uint32_t most = 1u << bpp;
        const uint32_t n = colours == 0 || colours > most ? most : colours;
        const size_t entry = core ? 3 : 4;
        if (paletteAt + n * entry > size)
            return Fail(out, "the colour palette is cut short");
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = data + paletteAt + i * entry;
            const uint8_t rgb[3] = {e[2], e[1], e[0]};
            ToRaster(rgb, Layout::Rgb, 1, FixedMax<255>{}, &lut[i * ch], out.channels);
        }
    }
    if (offset >= size)
        return Fail(out, "no pixels");

    const uint64_t stride = (uint64_t{w} * bpp + 31) / 32 * 4;
    const uint8_t* pixels = data + offset;
    const uint64_t left = size - offset;
    if (!rle && w <= limits.maxSide && h <= limits.maxSide && stride * h > left)
        return Fail(out, "the file ends early");
    const bool hasAlpha = alpha.mask != 0;
    // The whole picture keeps the alpha of bit fields, each field brought to 8 bits; the
    // rest is the 8-bit RGB raster.
    const bool fullAlpha = out.wantFull && hasAlpha && !paletted && !rle;
    if (fullAlpha ? !out.BeginFull(w, h, 4, 8, uint64_t{w} * 8, limits, "BMP")
                  : !out.Begin(w, h, rle ? uint64_t{w} * h : uint64_t{w} * 4, limits, "BMP"))
        return false;
    out.source.bits = bpp;
    out.source.model = paletted ? "palette" : "RGB";
    out.source.alpha = hasAlpha;

    std::vector<uint8_t> indices;
    if (rle) {
        indices.assign(size_t{w} * h, 0);
        if (!Unpack(pixels, pixels + left, w, h, compression == kRle4, indices))
            return Fail(out, "the file ends early");
        out.source.extra = compression == kRle4 ? "RLE4" : "RLE8";
    }
    // Bit fields of different widths meet on one scale when it fits 16 bits (5-6-5: 1953).
    uint32_t common = 255;
    if (bpp == 16 || bpp == 32)
        common = Lcm(Lcm(red.max, green.max), Lcm(blue.max, alpha.max));
    const bool exact = common <= 65535;
    if (!exact)
        common = 255;
    auto channel = [&](const Field& f, uint32_t v, uint16_t absent) -> uint16_t {
        if (!f.mask)
            return absent;
        return exact ? f.Get(v, common) : f.Get8(v);
    };
    std::vector<uint16_t> rgba(size_t{w} * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t fileRow = topDown ? y : h - 1 - y;
        if (fullAlpha) {
            const uint8_t* src = pixels + fileRow * stride;
            uint16_t* full = out.full.Row(y);
            for (uint32_t x = 0; x < w; ++x, full += 4) {
                const uint32_t v = bpp == 16 ? Get16(src + 2 * x) : Get32(src + 4 * x);
                full[0] = red.mask ? red.Get8(v) : 0;
                full[1] = green.mask ? green.Get8(v) : 0;
                full[2] = blue.mask ? blue.Get8(v) : 0;
                full[3] = alpha.Get8(v);
            }
            continue;
        }
        uint8_t* dst = out.Row(y);
        if (rle) {
            const uint8_t* src = indices.data() + size_t{fileRow} * w;
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(dst + x * ch, &lut[src[x] * ch], ch);
            continue;
        }
        const uint8_t* src = pixels + fileRow * stride;
        if (paletted) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t bit = x * bpp;
                const uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                std::memcpy(dst + x * ch, &lut[index * ch], ch);
            }
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* px = &rgba[size_t{x} * 4];
            if (bpp == 24) {
                px[0] = src[3 * x + 2];
                px[1] = src[3 * x + 1];
                px[2] = src[3 * x];
                px[3] = 255;
                continue;
            }
            const uint32_t v = bpp == 16 ? Get16(src + 2 * x) : Get32(src + 4 * x);
            px[0] = channel(red, v, 0);
            px[1] = channel(green, v, 0);
            px[2] = channel(blue, v, 0);
            px[3] = channel(alpha, v, static_cast<uint16_t>(common));
        }
        ToRasterAnyMax(rgba.data(), Layout::Rgba, w, common, dst, out.channels);
    }
    return true;
}

}  // namespace importer
