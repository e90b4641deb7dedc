#include "import/ImageImport.h"

#include "import/Exif.h"
#include "import/IccProfile.h"
#include "import/ImportFormats.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace importer {

namespace {

std::string SizeText(uint32_t w, uint32_t h)
{
    return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// The checks before a decoder takes its raster, in their order: an empty picture, a side past
// the limits, the caller's refusal (the encoder's limits: it names what the picture is for),
// then `need` bytes past the memory limit. False with the reason when refused.
bool Admit(Decoded& d, uint32_t w, uint32_t h, int c, uint64_t need, const ImportLimits& limits,
           const char* format)
{
    const std::string size = SizeText(w, h);
    if (w == 0 || h == 0)
        return d.Fail(std::string("not a ") + format + " file: the picture is empty (" + size +
                      ")");
    if (w > limits.maxSide || h > limits.maxSide)
        return d.Fail(std::string(format) + " picture too large: " + size + " (at most " +
                      std::to_string(limits.maxSide) + " on a side)");
    if (d.check) {
        std::string refusal = d.check(w, h, c);
        if (!refusal.empty())
            return d.Fail(std::move(refusal));
    }
    if (need > limits.maxBytes)
        return d.Fail(std::string(format) + " picture too large: " + size + " would need " +
                      std::to_string((need + (1 << 20) - 1) >> 20) + " MiB (at most " +
                      std::to_string(limits.maxBytes >> 20) + " MiB)");
    return true;
}

}  // namespace

bool Decoded::Begin(uint32_t w, uint32_t h, uint64_t working, const ImportLimits& limits,
                    const char* format)
{
    // For the whole picture the raster is then copied into two bytes a sample.
    const uint64_t need = uint64_t{w} * h * channels * (wantFull ? 3 : 1) + working;
    if (!Admit(*this, w, h, channels, need, limits, format))
        return false;
    if (channels == 3) {
        try {
            rgb.assign(size_t{w} * h * 3, 0);
        } catch (const std::bad_alloc&) {
            return Fail("not enough memory for a " + SizeText(w, h) + " picture");
        }
    } else {
        pixels.reset(new (std::nothrow) uint8_t[uint64_t{w} * h]);
        if (!pixels)
            return Fail("not enough memory for a " + SizeText(w, h) + " picture");
    }
    width = w;
    height = h;
    return true;
}

namespace {

// Where stored pixel (x, y) of a w x h picture goes when turned upright by `orientation`.
inline void Upright(int orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& tx,
                    uint32_t& ty)
{
    tx = x;
    ty = y;
    switch (orientation) {
    case 2:
        tx = w - 1 - x;
        break;
    case 3:
        tx = w - 1 - x;
        ty = h - 1 - y;
        break;
    case 4:
        ty = h - 1 - y;
        break;
    case 5:
        tx = y;
        ty = x;
        break;
    case 6:
        tx = h - 1 - y;
        ty = x;
        break;
    case 7:
        tx = h - 1 - y;
        ty = w - 1 - x;
        break;
    case 8:
        tx = y;
        ty = w - 1 - x;
        break;
    }
}

// Turns a raster of n samples a pixel from `from` into `to` (of the turned size).
template <typename T>
void Turn(const T* from, T* to, uint32_t w, uint32_t h, size_t n, int orientation)
{
    const uint32_t ow = orientation >= 5 ? h : w;
    for (uint32_t y = 0; y < h; ++y) {
        const T* row = from + size_t{y} * w * n;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t tx, ty;
            Upright(orientation, x, y, w, h, tx, ty);
            std::memcpy(&to[(size_t{ty} * ow + tx) * n], row + x * n, n * sizeof(T));
        }
    }
}

}  // namespace

void Decoded::Orient(int orientation)
{
    if (orientation == 1)
        return;
    const uint32_t w = width, h = height;
    const bool swap = orientation >= 5;
    const size_t n = static_cast<size_t>(channels);
    std::unique_ptr<uint8_t[]> turned(new uint8_t[size_t{w} * h * n]);
    Turn(channels == 3 ? rgb.data() : pixels.get(), turned.get(), w, h, n, orientation);
    if (channels == 3)
        std::memcpy(rgb.data(), turned.get(), rgb.size());
    else
        pixels = std::move(turned);
    width = swap ? h : w;
    height = swap ? w : h;
}

bool Decoded::BeginFull(uint32_t w, uint32_t h, int c, int depth, uint64_t working,
                        const ImportLimits& limits, const char* format)
{
    if (!Admit(*this, w, h, c, uint64_t{w} * h * c * 2 + working, limits, format))
        return false;
    try {
        full.Allocate(w, h, c, depth);
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory for a " + SizeText(w, h) + " picture");
    }
    width = w;
    height = h;
    return true;
}

void Decoded::OrientFull(int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const uint32_t w = full.width, h = full.height;
    std::vector<uint16_t> turned(full.samples.size());
    Turn(full.samples.data(), turned.data(), w, h, static_cast<size_t>(full.channels), orientation);
    full.samples = std::move(turned);
    if (orientation >= 5) {
        full.width = h;
        full.height = w;
    }
    width = full.width;
    height = full.height;
}

}  // namespace importer

namespace {

using Decoder = bool (*)(const uint8_t*, size_t, const ImportLimits&, importer::Decoded&);

struct Format {
    const char* name;
    Decoder decode;
};

// The size is tested first, so short or empty data is never read. The length is passed explicitly
// because some signatures contain a NUL byte.
bool Begins(const uint8_t* data, size_t size, const char* magic, size_t n)
{
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// The format a file's first bytes announce; nullptr when none.
const Format* Sniff(const uint8_t* data, size_t size)
{
    static const Format kPng{"PNG", importer::DecodePng}, kJpeg{"JPEG", importer::DecodeJpeg},
        kTiff{"TIFF", importer::DecodeTiff}, kWebp{"WebP", importer::DecodeWebp},
        kPnm{"PNM", importer::DecodePnm}, kBmp{"BMP", importer::DecodeBmp};
    if (Begins(data, size, "\x89PNG", 4))
        return &kPng;
    if (Begins(data, size, "\xFF\xD8\xFF", 3))
        return &kJpeg;
    // Both byte orders, each as classic TIFF (42, '*') and BigTIFF (43, '+').
    if (Begins(data, size, "II*\0", 4) || Begins(data, size, "MM\0*", 4) ||
        Begins(data, size, "II+\0", 4) || Begins(data, size, "MM\0+", 4))
        return &kTiff;
    // RIFF is a container for other kinds of data too; bytes 8 to 11 say which, after four bytes
    // of size.
    if (size >= 12 && Begins(data, size, "RIFF", 4) && std::memcmp(data + 8, "WEBP", 4) == 0)
        return &kWebp;
    // P1 to P6 are taken; P7 falls through and ends as unsupported.
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
        return &kPnm;
    if (Begins(data, size, "BM", 2))
        return &kBmp;
    return nullptr;
}

// Sniffs and decodes, `check` seeing the size before any pixel; false with `result` telling
// why.
bool DecodeAny(const uint8_t* data, size_t size, const ImportLimits& limits,
               const ImportCheck& check, importer::Decoded& decoded, ImportResult& result)
{
    const Format* format = Sniff(data, size);
    if (!format) {
        result.error = "Unsupported file format";
        return false;
    }
    result.format = format->name;
    // Has to be set before decoding, as Begin consults it.
    decoded.check = check;
    bool ok = false;
    try {
        ok = format->decode(data, size, limits, decoded);
    } catch (const std::bad_alloc&) {
        decoded.error = "not enough memory to read this " + result.format + " file";
    }
    // Success needs both the decoder's word and a filled picture; without a specific error text a
    // general one is given.
    if (!ok || !decoded.Filled()) {
        result.error = decoded.error.empty() ? "not a " + result.format + " file" : decoded.error;
        return false;
    }
    result.ok = true;
    result.width = decoded.width;
    result.height = decoded.height;
    return true;
}

// The file held whole in memory, or an empty vector with `result` telling why.
std::vector<uint8_t> ReadWhole(const std::string& path, const ImportLimits& limits,
                               ImportResult& result)
{
    CFile file(path, CFile::modeRead);
    const uint64_t length = file.GetLength();
    // The file is held whole while it is decoded; one larger than the memory limit is refused
    // before it is read.
    if (length > limits.maxBytes) {
        result.error = "file too large: " + std::to_string(length >> 20) + " MiB (at most " +
                       std::to_string(limits.maxBytes >> 20) + " MiB)";
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    size_t got = 0;
    while (got < bytes.size()) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<size_t>(bytes.size() - got, size_t{1} << 30));
        const uint32_t n = file.Read(bytes.data() + got, chunk);
        // The file ended before its reported length; the vector is then cut to what was read.
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// Reads the file whole and hands it to `import` (one of the Import* on memory below).
template <typename Picture, typename Import>
ImportResult ImportFile(const std::string& path, Picture& picture, const ImportLimits& limits,
                        const ImportCheck& check, Import import)
{
    ImportResult result;
    const std::vector<uint8_t> bytes = ReadWhole(path, limits, result);
    if (!result.error.empty())
        return result;
    return import(bytes.data(), bytes.size(), picture, limits, check);
}

// True when R, G and B are equal at every pixel.
bool AllGrey(const std::vector<uint8_t>& rgb)
{
    // Stops at the first coloured pixel. The size must be a multiple of 3, and an empty vector
    // counts as grey.
    for (size_t i = 0; i < rgb.size(); i += 3)
        if (rgb[i] != rgb[i + 1] || rgb[i] != rgb[i + 2])
            return false;
    return true;
}

}  // namespace

ImportResult ImportImage(const uint8_t* data, size_t size, CGrayImage& image,
                         const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    importer::Decoded decoded;
    if (!DecodeAny(data, size, limits, check, decoded, result))
        return result;
    // Handed over, not copied: the picture is held once.
    image.Adopt(decoded.pixels.release(), static_cast<uint16_t>(decoded.width),
                static_cast<uint16_t>(decoded.height));
    result.conversion = importer::Describe(decoded.source);
    return result;
}

ImportResult ImportImageFile(const std::string& path, CGrayImage& image, const ImportLimits& limits,
                             const ImportCheck& check)
{
    return ImportFile(path, image, limits, check, ImportImage);
}

ImportResult ImportPicture(const uint8_t* data, size_t size, ImportedPicture& picture,
                           const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    importer::Decoded decoded;
    // Must be set before decoding. It is a request only: the code below accepts one channel as
    // well as three.
    decoded.wantColour = true;
    if (!DecodeAny(data, size, limits, check, decoded, result))
        return result;
    const auto w = static_cast<uint16_t>(decoded.width), h = static_cast<uint16_t>(decoded.height);
    if (decoded.channels == 3 && !AllGrey(decoded.rgb)) {
        // The grey member is not touched on this path, so callers must go by the colour flag to
        // know which raster is current.
        picture.rgb = CColorImage(w, h, std::move(decoded.rgb));
        picture.colour = true;
        result.colour = true;
        result.conversion = importer::Describe(decoded.source, true);
        return result;
    }
    if (decoded.channels == 3) {
        // Equal channels: each is the grey of the luma rule, as ImportImage gives it.
        std::unique_ptr<uint8_t[]> grey(new uint8_t[size_t{w} * h]);
        // One channel is enough: the luma weights 299, 587 and 114 add up to 1000, so a pixel of
        // 90, 90, 90 has luma 90 exactly.
        for (size_t i = 0, n = size_t{w} * h; i < n; ++i)
            grey[i] = decoded.rgb[3 * i];
        decoded.pixels = std::move(grey);
        importer::Source& source = decoded.source;
        // Put in front of the decoder's own remarks, so 8-bit RGB reads "converted to 8-bit grey
        // from 8-bit RGB; every pixel grey".
        source.extra =
            source.extra.empty() ? "every pixel grey" : "every pixel grey; " + source.extra;
    }
    picture.grey.Adopt(decoded.pixels.release(), w, h);
    picture.colour = false;
    // Drops the colour raster of an earlier import when the same picture object is reused.
    picture.rgb = CColorImage();
    result.conversion = importer::Describe(decoded.source);
    return result;
}

ImportResult ImportPictureFile(const std::string& path, ImportedPicture& picture,
                               const ImportLimits& limits, const ImportCheck& check)
{
    return ImportFile(path, picture, limits, check, ImportPicture);
}

namespace {

// The 8-bit raster of a decoder that keeps no more (JPEG, PNM, BMP), as the whole picture.
void RasterToFull(importer::Decoded& d)
{
    d.full.Allocate(d.width, d.height, d.channels, 8);
    const uint8_t* from = d.channels == 3 ? d.rgb.data() : d.pixels.get();
    std::copy(from, from + d.full.samples.size(), d.full.samples.begin());
    d.rgb = {};
    d.pixels.reset();
}

// A colour picture whose R, G and B are equal at every pixel becomes grey, alpha kept; not one
// whose colour profile is for colour (its colours would no longer mean what it says).
bool ToGreyIfEqual(CPicture& p, const std::vector<uint8_t>& icc)
{
    if (!p.Colour() || (icc.size() >= 20 && std::memcmp(icc.data() + 16, "GRAY", 4) != 0))
        return false;
    const size_t n = size_t{p.width} * p.height, c = static_cast<size_t>(p.channels);
    const uint16_t* s = p.samples.data();
    for (size_t i = 0; i < n; ++i, s += c)
        if (s[0] != s[1] || s[0] != s[2])
            return false;
    const size_t out = c == 4 ? 2 : 1;
    for (size_t i = 0; i < n; ++i) {
        p.samples[i * out] = p.samples[i * c];
        if (out == 2)
            p.samples[i * out + 1] = p.samples[i * c + 3];
    }
    p.samples.resize(n * out);
    p.samples.shrink_to_fit();
    p.channels = static_cast<int>(out);
    return true;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Drops metadata that cannot be what it claims, saying so: a profile whose head does not give
// its own length, EXIF without its TIFF header (JPEG's "Exif\0\0" prefix, which some PNG and
// WebP writers keep, is taken off first).
void CheckMetadata(importer::Decoded& d)
{
    std::vector<uint8_t>& icc = d.metadata.icc;
    if (!icc.empty() && (icc.size() < 132 || Be32(icc.data()) != icc.size() ||
                         std::memcmp(icc.data() + 36, "acsp", 4) != 0)) {
        icc.clear();
        d.notes.push_back("damaged ICC profile dropped");
    }
    std::vector<uint8_t>& exif = d.metadata.exif;
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        exif.erase(exif.begin(), exif.begin() + 6);
    if (!exif.empty() && !importer::IsExif(exif.data(), exif.size())) {
        exif.clear();
        d.notes.push_back("damaged EXIF dropped");
    }
}

void AddExtra(std::string& extra, const std::string& more)
{
    extra = extra.empty() ? more : extra + "; " + more;
}

// "kept 16-bit RGB with alpha, ICC profile 'Display P3', EXIF, XMP; turned upright (EXIF
// orientation 6)".
std::string DescribeFull(const importer::Decoded& d, bool madeGrey)
{
    const CPicture& p = d.full;
    const importer::Source& s = d.source;
    std::string text = "kept " + std::to_string(p.depth) + "-bit " + (p.Colour() ? "RGB" : "grey") +
                       (p.HasAlpha() ? " with alpha" : "");
    const bool sameModel = s.model == (p.Colour() || madeGrey ? "RGB" : "grey");
    if (!sameModel || s.bits != p.depth || (s.alpha && !p.HasAlpha()))
        text +=
            " (from " + std::to_string(s.bits) + "-bit " + s.model +
            (s.alpha ? p.HasAlpha() ? " with alpha" : " with alpha, composited over white" : "") +
            ")";
    if (!p.metadata.icc.empty()) {
        const std::string name =
            importer::IccProfileName(p.metadata.icc.data(), p.metadata.icc.size());
        text += name.empty() ? ", ICC profile" : ", ICC profile '" + name + "'";
    } else if (s.hasProfile && s.profile == "sRGB") {
        text += ", sRGB colour space";
    }
    if (!p.metadata.exif.empty())
        text += ", EXIF";
    if (!p.metadata.xmp.empty())
        text += ", XMP";
    std::string extra = s.extra;
    if (madeGrey)
        AddExtra(extra, "every pixel grey");
    for (const std::string& note : d.notes)
        AddExtra(extra, note);
    return extra.empty() ? text : text + "; " + extra;
}

}  // namespace

ImportResult ImportFullPicture(const uint8_t* data, size_t size, CPicture& picture,
                               const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    importer::Decoded decoded;
    decoded.wantColour = true;
    decoded.wantFull = true;
    if (!DecodeAny(data, size, limits, check, decoded, result))
        return result;
    try {
        if (decoded.full.samples.empty())
            RasterToFull(decoded);
        CheckMetadata(decoded);
        // JPEG and TIFF turn their pictures themselves (JPEG by its EXIF, TIFF by its tag).
        const std::vector<uint8_t>& exif = decoded.metadata.exif;
        const int orientation = importer::ExifOrientation(exif.data(), exif.size());
        bool reset = true;
        if (orientation != 1 && (result.format == "PNG" || result.format == "WebP")) {
            // A second picture for a moment; past the limits it is kept as stored, and its
            // EXIF goes on saying how to turn it.
            if (decoded.full.samples.size() * 4 <= limits.maxBytes) {
                decoded.OrientFull(orientation);
                AddExtra(decoded.source.extra,
                         "turned upright (EXIF orientation " + std::to_string(orientation) + ")");
            } else {
                reset = false;
                AddExtra(decoded.source.extra, "EXIF orientation " + std::to_string(orientation) +
                                                   " kept (too large to turn)");
            }
        }
        if (reset)
            importer::ResetExifOrientation(decoded.metadata.exif);
        const bool madeGrey = ToGreyIfEqual(decoded.full, decoded.metadata.icc);
        decoded.full.metadata = std::move(decoded.metadata);
        result.conversion = DescribeFull(decoded, madeGrey);
    } catch (const std::bad_alloc&) {
        ImportResult refused;
        refused.format = result.format;
        refused.error = "not enough memory to read this " + result.format + " file";
        return refused;
    }
    result.width = decoded.full.width;
    result.height = decoded.full.height;
    result.colour = decoded.full.Colour();
    picture = std::move(decoded.full);
    return result;
}

ImportResult ImportFullPictureFile(const std::string& path, CPicture& picture,
                                   const ImportLimits& limits, const ImportCheck& check)
{
    return ImportFile(path, picture, limits, check, ImportFullPicture);
}
