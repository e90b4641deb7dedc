// TIFF through libtiff: every compression libtiff decodes, strips and tiles, both byte
// orders, 1 to 16-bit grey, palette and RGB with or without alpha, contiguous or planar.
// Other photometric kinds (CMYK, YCbCr, CIE Lab, ...) go through libtiff's own RGBA
// conversion. A multi-page file gives its first page, and the description says so.

#include "import/Exif.h"
#include "import/IccProfile.h"
#include "import/ImportFormats.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace importer {

namespace {

// The file in memory as libtiff's callbacks see it. The bytes are borrowed from the caller, and
// `pos` is the read position that OnRead and OnSeek share. `error` keeps the first message libtiff
// reports, which Refuse then shows to the user. It must outlive the TIFF handle, because closing
// the handle can still call back into it.
struct Stream {
    const uint8_t* data;
    size_t size;
    uint64_t pos = 0;
    std::string error;
};

// Hands out what is left when less than `n` remains: at position 90 of 100 bytes, a request for 20
// returns 10. A position at or past the end gives 0, so OnSeek may move there freely.
tmsize_t OnRead(thandle_t h, void* buffer, tmsize_t n)
{
    auto* s = static_cast<Stream*>(h);
    if (n < 0 || s->pos >= s->size)
        return 0;
    const size_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, count);
    s->pos += count;
    return static_cast<tmsize_t>(count);
}
// The file is opened for reading; a count of 0 tells libtiff that nothing was written.
tmsize_t OnWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}
toff_t OnSeek(thandle_t h, toff_t offset, int whence)
{
    auto* s = static_cast<Stream*>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    // A negative offset arrives as a huge unsigned number, and the unsigned sum wraps round to the
    // right place: position 50 with offset -10 gives 40.
    s->pos = base + offset;
    return s->pos;
}
int OnClose(thandle_t)
{
    // Nothing to release: the bytes belong to the caller of DecodeTiff.
    return 0;
}
toff_t OnSize(thandle_t h)
{
    return static_cast<Stream*>(h)->size;
}
int OnMap(thandle_t, void**, toff_t*)
{
    // 0 means that the file cannot be mapped, so libtiff fetches its data through OnRead and
    // OnSeek.
    return 0;
}
void OnUnmap(thandle_t, void*, toff_t) {}

// Keeps the first message and ignores later ones, since `error` is never cleared during a decode.
// The text is cut to 255 characters by the buffer.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* s = static_cast<Stream*>(user);
    if (s->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = text;
        // libtiff starts many messages with the file name it was given.
        if (s->error.rfind("TIFF: ", 0) == 0)
            s->error.erase(0, 6);
    }
    // Nonzero tells libtiff that the message is dealt with, so its global handler does not print
    // it as well.
    return 1;
}
// Warnings (unknown tags, odd but readable fields) do not change the samples read here.
int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Lets a unique_ptr own the handle, so that the many early returns of DecodeTiff and its helpers
// close it.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// The tags that steer the decoding, filled once by DecodeTiff and then read-only. `spp` counts all
// stored samples of a pixel, extra ones included, while `colours` leaves them out; `alpha` speaks
// of the first extra sample, and `premultiplied` is set only together with it.
struct Layout16 {
    uint32_t width, height;
    uint16_t bits, spp, photometric, planar;
    bool alpha, premultiplied;
    int colours;  // 1 grey or palette, 3 RGB
};

// libtiff's own message, when there is one, takes the place of `what`, being more exact. Returns
// the result of out.Fail so that a caller can leave with it directly.
bool Refuse(Decoded& out, const Stream& s, const char* what)
{
    return out.Fail(std::string("not a TIFF file: ") + (s.error.empty() ? what : s.error.c_str()));
}

// The whole picture's stored samples, plane after plane when planar: strips or tiles.
bool ReadSamples(TIFF* tif, const Layout16& L, const Stream& s, std::vector<uint8_t>& samples,
                 uint64_t planeBytes, uint64_t rowBytes, Decoded& out)
{
    // Planar files keep one plane for each sample, extra samples too; contiguous ones count as a
    // single plane with wider rows.
    const int planes = L.planar == PLANARCONFIG_SEPARATE ? L.spp : 1;
    if (!TIFFIsTiled(tif)) {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The tag's default is 4294967295, meaning one strip for the whole picture. Unclamped, the
        // rounding up below would wrap: a height of 100 would give 98 / 4294967295 = 0 strips, and
        // nothing would be read.
        if (rowsPerStrip == 0 || rowsPerStrip > L.height)
            rowsPerStrip = L.height;
        // Rounded up for a short last strip: 100 rows at 32 a strip make (100 + 31) / 32 = 4
        // strips.
        const uint32_t stripsPerPlane = (L.height + rowsPerStrip - 1) / rowsPerStrip;
        if (TIFFNumberOfStrips(tif) < stripsPerPlane * static_cast<uint32_t>(planes))
            return Refuse(out, s, "too few strips");
        for (int p = 0; p < planes; ++p)
            for (uint32_t k = 0; k < stripsPerPlane; ++k) {
                // The last strip holds only what remains, 100 - 3 * 32 = 4 rows in that example.
                // Asking for a full strip there would write past the plane.
                const uint32_t rows = std::min(rowsPerStrip, L.height - k * rowsPerStrip);
                const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
                uint8_t* dst = samples.data() + p * planeBytes + k * rowsPerStrip * rowBytes;
                // Strips are numbered plane after plane: with 4 a plane, strip 1 of plane 2 is
                // number 9. Any count other than `want` is refused, so no rows are left as the
                // zeros the buffer began with.
                if (TIFFReadEncodedStrip(tif, p * stripsPerPlane + k, dst, want) != want)
                    return Refuse(out, s, "a strip is damaged or short");
            }
        return true;
    }
    // Both stay 0 when the tag is missing, which the check below refuses; a step of 0 would also
    // keep the tile loops from ending.
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tileSize = TIFFTileSize(tif);
    const uint64_t tileRow = TIFFTileRowSize64(tif);
    // The last condition ensures that `th` rows of `tileRow` bytes lie inside the tile buffer,
    // which the memcpy below relies on.
    if (tw == 0 || th == 0 || tileSize <= 0 || tileRow == 0 ||
        static_cast<uint64_t>(tileSize) < tileRow * th)
        return Refuse(out, s, "bad tile size");
    // One buffer serves all tiles. Tiles at the right and bottom edges are stored at full size, so
    // they cannot be decoded straight into the picture; their padding is dropped in the copy.
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    const uint64_t pixelBits = uint64_t{L.bits} * (planes == 1 ? L.spp : 1);
    for (int p = 0; p < planes; ++p)
        for (uint32_t ty = 0; ty < L.height; ty += th)
            for (uint32_t tx = 0; tx < L.width; tx += tw) {
                const uint32_t t = TIFFComputeTile(tif, tx, ty, 0, static_cast<uint16_t>(p));
                if (TIFFReadEncodedTile(tif, t, tile.data(), tileSize) != tileSize)
                    return Refuse(out, s, "a tile is damaged or short");
                // This puts each tile's left edge on a whole byte even at 1 bit a pixel: tx = 16
                // gives byte 2. Without that the rows would need shifting instead of a memcpy.
                const uint64_t from = tx * pixelBits / 8;  // tile widths are multiples of 16
                // Clips the padding at the right edge: for 8-bit grey 100 wide with tiles of 64,
                // the second tile starts at byte 64 and gives min(64, 36) = 36 bytes.
                const uint64_t bytes = std::min(tileRow, rowBytes - from);
                for (uint32_t y = ty; y < std::min(L.height, ty + th); ++y)
                    std::memcpy(samples.data() + p * planeBytes + y * rowBytes + from,
                                tile.data() + (y - ty) * tileRow, bytes);
            }
    return true;
}

// Sample `i` of a packed row of `bits`-bit samples (1, 2, 4, 8 or 16; 16 in host order).
inline uint32_t SampleAt(const uint8_t* row, size_t i, int bits)
{
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        uint16_t v;
        // Copied rather than read through a cast pointer, which would assume alignment and break
        // the aliasing rules.
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    default: {
        // Samples are packed from the high bit down, and at 1, 2 or 4 bits none crosses a byte.
        // For 2 bits and i = 5, bit is 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
        const size_t bit = i * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

// Makes the 8-bit raster for the kinds DecodeTiff calls direct, and relies on its checks of depth,
// sample count and format. The stored samples are read whole by ReadSamples, then unpacked a row
// at a time into 16-bit values and converted, palette pixels by table and the others by
// ToRasterAnyMax. Turning comes last, as it needs the finished raster.
bool ConvertDirect(TIFF* tif, const Layout16& L, const Stream& s, const ImportLimits& limits,
                   Decoded& out)
{
    const int planes = L.planar == PLANARCONFIG_SEPARATE ? L.spp : 1;
    // Rows are padded to a whole byte: 10 pixels of 1-bit RGB take 30 bits, so 4 bytes, when
    // contiguous, and 2 bytes in each plane when planar.
    const uint64_t rowBytes = (uint64_t{L.width} * L.bits * (planes == 1 ? L.spp : 1) + 7) / 8;
    const uint64_t planeBytes = rowBytes * L.height;
    const uint64_t channels = L.colours + (L.alpha ? 1 : 0);
    // The samples of the whole picture, one tile when tiled, a row of pixels, and a second
    // raster to turn the picture upright.
    const uint64_t tileBytes = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < 1 || orientation > 8)
        orientation = ORIENTATION_TOPLEFT;
    out.Colour(L.colours == 3 || L.photometric == PHOTOMETRIC_PALETTE);
    // The second raster is counted only when the picture has to be turned; orientation 1 is
    // already upright.
    const uint64_t turn = orientation != 1 ? uint64_t{L.width} * L.height * out.channels : 0;
    if (!out.Begin(L.width, L.height,
                   planeBytes * planes + tileBytes + uint64_t{L.width} * channels * 2 + turn,
                   limits, "TIFF"))
        return false;
    // Allocated after out.Begin has accepted the size and the working memory, so an oversized
    // picture is refused first.
    std::vector<uint8_t> samples(static_cast<size_t>(planeBytes * planes));
    if (!ReadSamples(tif, L, s, samples, planeBytes, rowBytes, out))
        return false;

    const uint32_t max = (1u << L.bits) - 1;
    // Palette index -> grey or R, G, B, by the rules on the 16-bit colour map.
    const size_t n = static_cast<size_t>(out.channels);
    std::vector<uint8_t> lut;
    // Converting each map entry once leaves a plain copy for each pixel. The map holds 2^bits
    // entries a colour, and a palette here has at most 8 bits, so the table stays within 256
    // entries. The three arrays belong to libtiff and are not freed here.
    if (L.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return Refuse(out, s, "a palette picture without a colour map");
        lut.resize((size_t{max} + 1) * n);
        for (uint32_t i = 0; i <= max; ++i) {
            const uint16_t rgb[3] = {r[i], g[i], b[i]};
            ToRaster(rgb, Layout::Rgb, 1, FixedMax<65535>{}, &lut[i * n], out.channels);
        }
    }
    const Layout layout = L.colours == 1 ? (L.alpha ? Layout::GreyAlpha : Layout::Grey)
                                         : (L.alpha ? Layout::Rgba : Layout::Rgb);
    // Samples taken from each pixel, which may be fewer than are stored: RGB with alpha and a
    // further extra sample has spp 5 but uses 4.
    const int used = Channels(layout);
    std::vector<uint16_t> pixel(size_t{L.width} * used);
    for (uint32_t y = 0; y < L.height; ++y) {
        for (uint32_t x = 0; x < L.width; ++x)
            for (int ch = 0; ch < used; ++ch) {
                // The alpha is the first extra sample, right after the colours.
                const uint8_t* row =
                    samples.data() + (planes == 1 ? 0 : ch * planeBytes) + y * rowBytes;
                // Contiguous pixels are `spp` samples apart, so unused extras are stepped over; in
                // a plane of its own, sample x is simply pixel x.
                const size_t index = planes == 1 ? size_t{x} * L.spp + ch : x;
                uint32_t v = SampleAt(row, index, L.bits);
                // Only the grey is turned round, 0 becoming 15 at 4 bits; the alpha in channel 1
                // must keep its meaning.
                if (L.photometric == PHOTOMETRIC_MINISWHITE && ch == 0)
                    v = max - v;
                pixel[size_t{x} * used + ch] = static_cast<uint16_t>(v);
            }
        uint8_t* dst = out.Row(y);
        // The table is filled for palettes alone. SampleAt cannot return more than `max` at these
        // depths, so the index stays inside it.
        if (!lut.empty()) {
            for (uint32_t x = 0; x < L.width; ++x)
                std::memcpy(dst + x * n, &lut[pixel[size_t{x} * used] * n], n);
        } else {
            ToRasterAnyMax(pixel.data(), layout, L.width, max, dst, out.channels, L.premultiplied);
        }
    }
    if (orientation != 1) {
        out.Orient(orientation);
        const std::string turned =
            "turned upright (TIFF orientation " + std::to_string(orientation) + ")";
        // Put in front so that a page note set by DecodeTiff survives: "turned upright (TIFF
        // orientation 6); first page of 3".
        out.source.extra = out.source.extra.empty() ? turned : turned + "; " + out.source.extra;
    }
    return true;
}

// Straight alpha from premultiplied: c * max / a, rounded, at most max (0 where a is 0).
inline uint16_t Unpremultiply(uint32_t c, uint32_t a, uint32_t max)
{
    if (a == 0)
        return 0;
    // Half the divisor is added to round: c = 64, a = 128, max = 255 gives (32640 + 128) / 256 =
    // 128. A colour above its alpha, which a premultiplied file should not have, is held at max.
    // The product needs 64 bits, as 2 * 65535 * 65535 exceeds 32.
    return static_cast<uint16_t>(std::min<uint64_t>(max, (2 * uint64_t{c} * max + a) / (2 * a)));
}

// The orientation of the TIFF tag, 1 when it has none or one out of range.
uint16_t OrientationOf(TIFF* tif)
{
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    return orientation >= 1 && orientation <= 8 ? orientation : ORIENTATION_TOPLEFT;
}

// Turns the full picture and notes it ahead of any page note; it must run after the last row is
// written.
void TurnFull(uint16_t orientation, Decoded& out)
{
    if (orientation == 1)
        return;
    out.OrientFull(orientation);
    const std::string turned =
        "turned upright (TIFF orientation " + std::to_string(orientation) + ")";
    out.source.extra = out.source.extra.empty() ? turned : turned + "; " + out.source.extra;
}

// The whole picture of the kinds read directly: grey (white-is-zero turned round), RGB or a
// palette (as RGB: 8 bits when every colour of the map is an 8-bit one, v * 257, else 16),
// each with its alpha (made straight when premultiplied), at the file's depth.
bool ConvertDirectFull(TIFF* tif, const Layout16& L, const Stream& s, const ImportLimits& limits,
                       Decoded& out)
{
    const int planes = L.planar == PLANARCONFIG_SEPARATE ? L.spp : 1;
    const uint64_t rowBytes = (uint64_t{L.width} * L.bits * (planes == 1 ? L.spp : 1) + 7) / 8;
    const uint64_t planeBytes = rowBytes * L.height;
    const bool palette = L.photometric == PHOTOMETRIC_PALETTE;
    const int colours = palette ? 3 : L.colours;
    const int channels = colours + (L.alpha ? 1 : 0);
    const uint32_t max = (1u << L.bits) - 1;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    int depth = L.bits;
    // The map is read before out.BeginFull because it decides the depth passed there. All entries
    // count, even ones no pixel uses: 16191 is 63 * 257 and fits 8 bits, while a single 16128
    // makes the whole picture 16-bit.
    if (palette) {
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return Refuse(out, s, "a palette picture without a colour map");
        depth = 8;
        for (uint32_t i = 0; i <= max; ++i)
            if (r[i] % 257 || g[i] % 257 || b[i] % 257)
                depth = 16;
    }
    const uint64_t tileBytes = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : 0;
    const uint16_t orientation = OrientationOf(tif);
    // Full samples are 16-bit whatever the depth, hence 2 bytes each.
    const uint64_t turn = orientation != 1 ? uint64_t{L.width} * L.height * channels * 2 : 0;
    if (!out.BeginFull(L.width, L.height, channels, depth, planeBytes * planes + tileBytes + turn,
                       limits, "TIFF"))
        return false;
    std::vector<uint8_t> samples(static_cast<size_t>(planeBytes * planes));
    if (!ReadSamples(tif, L, s, samples, planeBytes, rowBytes, out))
        return false;
    // Samples read from the file, unlike `channels`, which counts those written: a palette reads 1
    // and writes 3.
    const int used = L.colours + (L.alpha ? 1 : 0);
    // Dividing by 257 undoes the widening exactly, 16191 / 257 = 63; at 16 bits the map's values
    // pass unchanged.
    const uint32_t divisor = palette && depth == 8 ? 257 : 1;
    for (uint32_t y = 0; y < L.height; ++y) {
        uint16_t* dst = out.full.Row(y);
        for (uint32_t x = 0; x < L.width; ++x, dst += channels) {
            uint32_t v[5] = {};
            for (int ch = 0; ch < used; ++ch) {
                const uint8_t* row =
                    samples.data() + (planes == 1 ? 0 : ch * planeBytes) + y * rowBytes;
                v[ch] = SampleAt(row, planes == 1 ? size_t{x} * L.spp + ch : x, L.bits);
            }
            if (L.photometric == PHOTOMETRIC_MINISWHITE)
                v[0] = max - v[0];
            // Done after this for a palette: DecodeTiff does not send one with alpha here, so
            // there is no alpha to write. The `continue` still moves `dst` on, in the loop's own
            // step.
            if (palette) {
                const uint32_t i = v[0];
                dst[0] = static_cast<uint16_t>(r[i] / divisor);
                dst[1] = static_cast<uint16_t>(g[i] / divisor);
                dst[2] = static_cast<uint16_t>(b[i] / divisor);
                continue;
            }
            // The alpha sits right after the colours, at v[colours]. It is used here as the
            // divisor and stored unchanged below.
            for (int ch = 0; ch < colours; ++ch)
                dst[ch] = L.premultiplied ? Unpremultiply(v[ch], v[colours], max)
                                          : static_cast<uint16_t>(v[ch]);
            if (L.alpha)
                dst[colours] = static_cast<uint16_t>(v[colours]);
        }
    }
    TurnFull(orientation, out);
    return true;
}

// libtiff's own RGBA rendering, for photometric kinds read above only through it.
bool ConvertRgba(TIFF* tif, const Layout16& L, const Stream& s, const ImportLimits& limits,
                 Decoded& out)
{
    // libtiff writes its reason for refusing into this buffer and expects 1024 bytes.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return out.Fail(std::string("not a readable TIFF file: ") + message);
    out.Colour(true);
    // The packed pixels, 4 bytes each, exist beside the result, so they count towards the limit.
    const uint64_t working = uint64_t{L.width} * L.height * 4;
    if (out.wantFull
            ? !out.BeginFull(L.width, L.height, L.alpha ? 4 : 3, 8, working, limits, "TIFF")
            : !out.Begin(L.width, L.height, working, limits, "TIFF"))
        return false;
    std::vector<uint32_t> rgba(size_t{L.width} * L.height);
    // The top-left origin puts the first row first, where libtiff's plain call starts at the
    // bottom; both loops below rely on it. The final 1 stops at the first decoding error instead
    // of returning a partly filled picture.
    if (!TIFFReadRGBAImageOriented(tif, L.width, L.height, rgba.data(), ORIENTATION_TOPLEFT, 1))
        return Refuse(out, s, "the picture could not be decoded");
    if (out.wantFull) {
        // 8-bit RGB, with straight alpha when the file has alpha.
        uint16_t* dst = out.full.samples.data();
        for (const uint32_t p : rgba) {
            const uint32_t a = TIFFGetA(p);
            const uint32_t c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
            for (int ch = 0; ch < 3; ++ch)
                *dst++ = L.alpha ? Unpremultiply(c[ch], a, 255) : static_cast<uint16_t>(c[ch]);
            if (L.alpha)
                *dst++ = static_cast<uint16_t>(a);
        }
        return true;
    }
    std::vector<uint8_t> row(size_t{L.width} * 4);
    for (uint32_t y = 0; y < L.height; ++y) {
        for (uint32_t x = 0; x < L.width; ++x) {
            const uint32_t p = rgba[size_t{y} * L.width + x];
            row[4 * x] = static_cast<uint8_t>(TIFFGetR(p));
            row[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
            row[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(p));
            row[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(p));
        }
        // libtiff hands out premultiplied colour when the file has alpha (opaque otherwise).
        ToRaster(row.data(), Layout::Rgba, L.width, FixedMax<255>{}, out.Row(y), out.channels,
                 true);
    }
    return true;
}

// The ICC profile (tag 34675), XMP (700) and EXIF: the EXIF and GPS directories (34665,
// 34853) and the first directory's tags of the photograph copied into an EXIF structure of
// their own (ExifFromTiff); a BigTIFF file's are not.
void ReadMetadata(TIFF* tif, const uint8_t* data, size_t size, const void* icc, uint32_t iccLength,
                  Decoded& out)
{
    // libtiff owns the profile and XMP memory, so both are copied before the handle closes.
    if (icc && iccLength > 0) {
        const auto* p = static_cast<const uint8_t*>(icc);
        out.metadata.icc.assign(p, p + iccLength);
    }
    uint32_t xmpLength = 0;
    void* xmp = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpLength, &xmp) && xmp && xmpLength > 0) {
        const auto* p = static_cast<const uint8_t*>(xmp);
        out.metadata.xmp.assign(p, p + xmpLength);
    }
    toff_t exifIfd = 0, gpsIfd = 0;
    // 0 stands for a missing directory; no real one can start there, where the file's header lies.
    if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifIfd))
        exifIfd = 0;
    if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsIfd))
        gpsIfd = 0;
    // Without an EXIF or GPS directory no EXIF is built, even if the first directory has tags of
    // the photograph.
    if (exifIfd == 0 && gpsIfd == 0)
        return;
    if (TIFFIsBigTIFF(tif)) {
        out.notes.push_back("EXIF of a BigTIFF file not kept");
        return;
    }
    std::string why;
    // Works on the file's bytes, not through libtiff. A failure costs only the EXIF: the picture
    // is still decoded, with a note when a reason is given.
    if (!ExifFromTiff(data, size, out.metadata.exif, why) && !why.empty())
        out.notes.push_back("damaged EXIF dropped (" + why + ")");
}

}  // namespace

// Opens the file, reads the tags into L, refuses bad sizes, fills out.source and then picks a
// converter: ConvertDirect or ConvertDirectFull for plain layouts, ConvertRgba for the rest. The
// source fields are set before the converters run, since these add to `extra`.
bool DecodeTiff(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    Stream s{data, size, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return out.Fail("not enough memory to read a TIFF file");
    // Caps any single allocation inside libtiff, so a damaged tag cannot ask for more than the
    // limit.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limits.maxBytes));
    // Set on the options, the handlers are in place while the head is read, and messages go to
    // this decode's own Stream rather than to a global handler.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &s);
    // Declared after `s`, so it is destroyed first. The "m" in the mode turns memory mapping off.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(
        "TIFF", "rm", &s, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap, options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        return Refuse(out, s, "the head cannot be read");

    Layout16 L{};
    uint16_t format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &L.width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &L.height))
        return Refuse(out, s, "no picture size");
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &L.bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &L.spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &L.planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    // The tag has no default, so the sample count decides: 3 or more are taken as RGB, fewer as
    // grey.
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &L.photometric))
        L.photometric = L.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extras = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);

    // Checked before any sample is decoded, also on the path through libtiff's RGBA.
    if (L.width == 0 || L.height == 0 || L.width > limits.maxSide || L.height > limits.maxSide)
        return out.Begin(L.width, L.height, 0, limits, "TIFF");

    const bool grey =
        L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_MINISWHITE;
    const bool palette = L.photometric == PHOTOMETRIC_PALETTE;
    L.colours = L.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const bool known = grey || palette || L.photometric == PHOTOMETRIC_RGB;
    const bool depthOk =
        L.bits == 1 || L.bits == 2 || L.bits == 4 || L.bits == 8 || (L.bits == 16 && !palette);
    // Only the first extra sample is looked at; one of unspecified kind is not taken as alpha.
    if (L.spp > L.colours && extras > 0 && extraKinds &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        L.alpha = true;
        L.premultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    out.source.bits = L.bits;
    out.source.model = palette ? "palette" : grey ? "grey" : "RGB";
    out.source.alpha = L.alpha;
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
        out.source.SetProfile(IccProfileName(static_cast<const uint8_t*>(icc), iccLength));
    if (out.wantFull)
        ReadMetadata(tif.get(), data, size, icc, iccLength, out);
    const int pages = TIFFNumberOfDirectories(tif.get());
    if (pages > 1)
        out.source.extra = "first page of " + std::to_string(pages);

    // Keeps out what the direct converters cannot index or interpret: signed or floating samples,
    // odd depths, fewer samples than colours, and a palette with alpha, whose lookup has no place
    // for it.
    const bool direct = known && depthOk && format == SAMPLEFORMAT_UINT && L.spp >= L.colours &&
                        !(palette && L.alpha) && L.spp <= 16;
    if (direct)
        return out.wantFull ? ConvertDirectFull(tif.get(), L, s, limits, out)
                            : ConvertDirect(tif.get(), L, s, limits, out);
    static const char* kNames[] = {"white-is-zero", "grey", "RGB",  "palette",
                                   "mask",          "CMYK", "YCbCr"};
    // The names are in the order of the tag's values, 0 to 6; CIE Lab, 8, becomes "photometric 8".
    // This replaces the provisional model set above.
    out.source.model =
        L.photometric < 7 ? kNames[L.photometric] : "photometric " + std::to_string(L.photometric);
    // Has the JPEG codec itself deliver RGB; set before ConvertRgba, which checks the layout and
    // decodes the samples.
    if (L.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return ConvertRgba(tif.get(), L, s, limits, out);
}

}  // namespace importer
