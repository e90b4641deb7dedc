// PNM, read by our own small reader: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), any
// maxval up to 65535. The first picture of a file of several is read.

#include "import/ImportFormats.h"

#include <vector>

namespace importer {

namespace {

struct Cursor {
    const uint8_t* p;
    const uint8_t* end;

    static bool Space(uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void SkipSpaceAndComments()
    {
        while (p < end) {
            if (*p == '#')
                while (p < end && *p != '\n' && *p != '\r')
                    ++p;
            else if (Space(*p))
                ++p;
            else
                break;
        }
    }
    // A decimal number of the head or of a plain raster; false when there is none or it
    // exceeds `limit`.
    bool Number(uint32_t limit, uint32_t& value)
    {
        SkipSpaceAndComments();
        if (p == end || *p < '0' || *p > '9')
            return false;
        uint64_t v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            if (v > limit)
                return false;
        }
        value = static_cast<uint32_t>(v);
        return true;
    }
};

}  // namespace

bool DecodePnm(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        return out.Fail("not a PNM file");
    const int kind = data[1] - '0';
    const bool plain = kind <= 3;
    const bool bitmap = kind == 1 || kind == 4;
    const int channels = kind == 3 || kind == 6 ? 3 : 1;
    Cursor c{data + 2, data + size};
    if (!Cursor::Space(*c.p) && *c.p != '#')
        return out.Fail("not a PNM file: no space after the magic number");
    uint32_t width = 0, height = 0, maxval = 1;
    if (!c.Number(0xFFFFFFFF, width) || !c.Number(0xFFFFFFFF, height))
        return out.Fail("not a PNM file: bad width or height");
    if (!bitmap && (!c.Number(65535, maxval) || maxval == 0))
        return out.Fail("not a PNM file: bad maxval (1 to 65535)");
    if (!plain) {
        if (c.p == c.end || !Cursor::Space(*c.p))
            return out.Fail("not a PNM file: no space before the raster");
        ++c.p;  // exactly one whitespace byte before a raw raster
    }

    const uint64_t samplesPerRow = uint64_t{width} * channels;
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t rowBytes = bitmap ? (uint64_t{width} + 7) / 8 : samplesPerRow * sampleBytes;
    // A raster that the file cannot hold is refused before anything is allocated: a raw
    // one needs every byte, a plain one at least one character a sample.
    const uint64_t left = static_cast<uint64_t>(c.end - c.p);
    if (width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide) {
        const uint64_t need = plain ? samplesPerRow * height : rowBytes * height;
        if (need > left)
            return out.Fail("not a PNM file: the file ends early");
    }
    // The whole picture at the depth of maxval, 2^depth - 1; another maxval scaled to the
    // smallest depth that holds it, v * (2^depth - 1) / maxval rounded, which keeps every
    // value apart.
    int depth = 1;
    while ((1u << depth) - 1 < maxval)
        ++depth;
    const uint64_t top = (1u << depth) - 1;
    out.Colour(channels == 3);
    if (out.wantFull
            ? !out.BeginFull(width, height, channels, depth, samplesPerRow * 2, limits, "PNM")
            : !out.Begin(width, height, samplesPerRow * 2, limits, "PNM"))
        return false;
    out.source.bits = bitmap ? 1 : maxval > 255 ? 16 : 8;
    out.source.model = channels == 3 ? "RGB" : "grey";
    if (!bitmap && maxval != 255 && maxval != 65535)
        out.source.extra = "maxval " + std::to_string(maxval);

    std::vector<uint16_t> row(static_cast<size_t>(samplesPerRow));
    const Layout layout = channels == 3 ? Layout::Rgb : Layout::Grey;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < samplesPerRow; ++i) {
            uint32_t v = 0;
            if (kind == 1) {
                c.SkipSpaceAndComments();
                if (c.p == c.end || (*c.p != '0' && *c.p != '1'))
                    return out.Fail("not a PNM file: bad or missing bit in the raster");
                v = *c.p++ - '0';
            } else if (plain) {
                if (!c.Number(maxval, v))
                    return out.Fail("not a PNM file: bad or missing sample in the raster");
            } else if (kind == 4) {
                v = c.p[y * rowBytes + i / 8] >> (7 - i % 8) & 1;
            } else {
                const uint8_t* s = c.p + y * rowBytes + uint64_t{i} * sampleBytes;
                v = sampleBytes == 2 ? uint32_t{s[0]} << 8 | s[1] : s[0];
                if (v > maxval)
                    return out.Fail("not a PNM file: a sample above maxval");
            }
            row[i] = static_cast<uint16_t>(bitmap ? 1 - v : v);  // in a PBM, 1 is black
        }
        if (!out.wantFull) {
            ToRasterAnyMax(row.data(), layout, width, maxval, out.Row(y), out.channels);
            continue;
        }
        uint16_t* dst = out.full.Row(y);
        for (size_t i = 0; i < row.size(); ++i)
            dst[i] =
                top == maxval
                    ? row[i]
                    : static_cast<uint16_t>((2 * row[i] * top + maxval) / (2 * uint64_t{maxval}));
    }
    return true;
}

}  // namespace importer
