#include "import/ImageImport.h"

#include "import/ImportFormats.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace importer {

bool Decoded::Begin(uint32_t w, uint32_t h, uint64_t working, const ImportLimits& limits,
                    const char* format)
{
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (w == 0 || h == 0)
        return Fail(std::string("not a ") + format + " file: the picture is empty (" + size + ")");
    if (w > limits.maxSide || h > limits.maxSide)
        return Fail(std::string(format) + " picture too large: " + size + " (at most " +
                    std::to_string(limits.maxSide) + " on a side)");
    // The caller's refusal (the encoder's limits) first: it names what the picture is for.
    if (check) {
        std::string refusal = check(w, h, channels);
        if (!refusal.empty())
            return Fail(std::move(refusal));
    }
    const uint64_t need = uint64_t{w} * h * channels + working;
    if (need > limits.maxBytes)
        return Fail(std::string(format) + " picture too large: " + size + " would need " +
                    std::to_string((need + (1 << 20) - 1) >> 20) + " MiB (at most " +
                    std::to_string(limits.maxBytes >> 20) + " MiB)");
    if (channels == 3) {
        try {
            rgb.assign(size_t{w} * h * 3, 0);
        } catch (const std::bad_alloc&) {
            return Fail("not enough memory for a " + size + " picture");
        }
    } else {
        pixels.reset(new (std::nothrow) uint8_t[uint64_t{w} * h]);
        if (!pixels)
            return Fail("not enough memory for a " + size + " picture");
    }
    width = w;
    height = h;
    return true;
}

void Decoded::Orient(int orientation)
{
    if (orientation == 1)
        return;
    const uint32_t w = width, h = height;
    const bool swap = orientation >= 5;
    const uint32_t ow = swap ? h : w, oh = swap ? w : h;
    const size_t n = static_cast<size_t>(channels);
    std::unique_ptr<uint8_t[]> turned(new uint8_t[size_t{w} * h * n]);
    const uint8_t* from = channels == 3 ? rgb.data() : pixels.get();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = from + size_t{y} * w * n;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t tx = x, ty = y;  // where stored pixel (x, y) goes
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
            if (n == 1)
                turned[size_t{ty} * ow + tx] = row[x];
            else
                std::memcpy(&turned[(size_t{ty} * ow + tx) * n], row + x * n, n);
        }
    }
    if (channels == 3)
        std::memcpy(rgb.data(), turned.get(), rgb.size());
    else
        pixels = std::move(turned);
    width = ow;
    height = oh;
}

}  // namespace importer

namespace {

using Decoder = bool (*)(const uint8_t*, size_t, const ImportLimits&, importer::Decoded&);

struct Format {
    const char* name;
    Decoder decode;
};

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
    if (Begins(data, size, "II*\0", 4) || Begins(data, size, "MM\0*", 4) ||
        Begins(data, size, "II+\0", 4) || Begins(data, size, "MM\0+", 4))
        return &kTiff;
    if (size >= 12 && Begins(data, size, "RIFF", 4) && std::memcmp(data + 8, "WEBP", 4) == 0)
        return &kWebp;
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
    decoded.check = check;
    bool ok = false;
    try {
        ok = format->decode(data, size, limits, decoded);
    } catch (const std::bad_alloc&) {
        decoded.error = "not enough memory to read this " + result.format + " file";
    }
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
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// True when R, G and B are equal at every pixel.
bool AllGrey(const std::vector<uint8_t>& rgb)
{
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
    ImportResult result;
    const std::vector<uint8_t> bytes = ReadWhole(path, limits, result);
    if (!result.error.empty())
        return result;
    return ImportImage(bytes.data(), bytes.size(), image, limits, check);
}

ImportResult ImportPicture(const uint8_t* data, size_t size, ImportedPicture& picture,
                           const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    importer::Decoded decoded;
    decoded.wantColour = true;
    if (!DecodeAny(data, size, limits, check, decoded, result))
        return result;
    const auto w = static_cast<uint16_t>(decoded.width), h = static_cast<uint16_t>(decoded.height);
    if (decoded.channels == 3 && !AllGrey(decoded.rgb)) {
        picture.rgb = CColorImage(w, h, std::move(decoded.rgb));
        picture.colour = true;
        result.colour = true;
        result.conversion = importer::Describe(decoded.source, true);
        return result;
    }
    if (decoded.channels == 3) {
        // Equal channels: each is the grey of the luma rule, as ImportImage gives it.
        std::unique_ptr<uint8_t[]> grey(new uint8_t[size_t{w} * h]);
        for (size_t i = 0, n = size_t{w} * h; i < n; ++i)
            grey[i] = decoded.rgb[3 * i];
        decoded.pixels = std::move(grey);
        importer::Source& source = decoded.source;
        source.extra =
            source.extra.empty() ? "every pixel grey" : "every pixel grey; " + source.extra;
    }
    picture.grey.Adopt(decoded.pixels.release(), w, h);
    picture.colour = false;
    picture.rgb = CColorImage();
    result.conversion = importer::Describe(decoded.source);
    return result;
}

ImportResult ImportPictureFile(const std::string& path, ImportedPicture& picture,
                               const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    const std::vector<uint8_t> bytes = ReadWhole(path, limits, result);
    if (!result.error.empty())
        return result;
    return ImportPicture(bytes.data(), bytes.size(), picture, limits, check);
}

// Until the whole-picture readers are in: the 8-bit picture, no metadata.
ImportResult ImportFullPicture(const uint8_t* data, size_t size, CPicture& picture,
                               const ImportLimits& limits, const ImportCheck& check)
{
    ImportedPicture read;
    ImportResult result = ImportPicture(data, size, read, limits, check);
    if (!result.ok)
        return result;
    CPicture out;
    if (read.colour) {
        out.Allocate(read.rgb.Width(), read.rgb.Height(), 3, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = read.rgb.Pixels()[i];
    } else {
        out.Allocate(read.grey.m_nWidth, read.grey.m_nHeight, 1, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = read.grey.m_pPixels[i];
    }
    picture = std::move(out);
    return result;
}

ImportResult ImportFullPictureFile(const std::string& path, CPicture& picture,
                                   const ImportLimits& limits, const ImportCheck& check)
{
    ImportResult result;
    const std::vector<uint8_t> bytes = ReadWhole(path, limits, result);
    if (!result.error.empty())
        return result;
    return ImportFullPicture(bytes.data(), bytes.size(), picture, limits, check);
}
