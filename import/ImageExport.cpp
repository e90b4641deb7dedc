/*
 * Encodes grey, colour and deep pictures as PNG through libpng, or has them written as BMP, onto
 * an open CFile. Each PNG encoder checks its picture, builds an array of row pointers and hands it
 * to Run, which drives libpng while OnWrite collects the output in the caller's byte vector. A
 * libpng error jumps back into Run, and the encoder then empties the vector and returns a message.
 * The file writers encode in memory first, so a PNG that cannot be made throws before a byte of it
 * reaches the file.
 */
#include "import/ImageExport.h"

#include "import/GreyConversion.h"
#include "import/IccProfile.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Everything that owns memory lives outside the frame that calls setjmp.
struct PngWriter {
    // The caller's vector, not owned; it holds a whole PNG only once Run has returned true.
    std::vector<uint8_t>* bytes;
    // Stays empty unless OnError fills it; Refuse reads an empty text as out of memory.
    char error[256] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Pointers into pixels owned elsewhere, which must stay in place until Run returns.
    std::vector<png_bytep> rows;
    std::string xmp;  // the XMP packet as text, while libpng holds it
    explicit PngWriter(std::vector<uint8_t>& out) : bytes(&out) {}
    // The writer sits in the encoder's frame, above the setjmp, so this frees the libpng structs
    // after success, an early return and a jump alike.
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    // A copy would destroy the same structs twice, and libpng holds this object's address for its
    // callbacks.
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

// libpng requires that an error handler does not return. The text is copied first, cut to 255
// characters, because the message may not outlive the jump back to the setjmp in Run.
void OnError(png_structp png, png_const_charp message)
{
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->error, sizeof w->error, "%s", message);
    png_longjmp(png, 1);
}
// Encoding goes on after a warning; with no handler given, libpng would print it to stderr.
void OnWarning(png_structp, png_const_charp) {}
void OnWrite(png_structp png, png_bytep data, size_t n)
{
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    w->bytes->insert(w->bytes->end(), data, data + n);
}
// Memory needs no flushing, but a null here would make libpng use its default, which treats the io
// pointer as a FILE.
void OnFlush(png_structp) {}

// Writes the picture of w.rows, `chunks(w)` setting the chunks besides the head before it is
// written. False when libpng fails (w.error says why, or nothing when out of memory).
template <typename Chunks>
bool Run(PngWriter& w, uint32_t width, uint32_t height, int bits, int colourType, Chunks chunks)
{
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnError, OnWarning);
    if (!w.png)
        return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        return false;
    // Gives 0 when set and 1 when OnError jumps back here. It must come before the calls below,
    // which report failure only by that jump.
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, &w, OnWrite, OnFlush);
    png_set_IHDR(w.png, w.info, width, height, bits, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The callback has to run before png_write_info, which writes out the chunks set so far. A
    // libpng error inside it skips its destructors, so it must keep strings and vectors outside
    // its own frame.
    chunks(w);
    png_write_info(w.png, w.info);
    png_write_image(w.png, w.rows.data());
    // Ends the image data and adds the closing chunk; the null says that no further chunks follow
    // the pixels.
    png_write_end(w.png, nullptr);
    return true;
}

bool Run(PngWriter& w, uint32_t width, uint32_t height, int colourType)
{
    return Run(w, width, height, 8, colourType, [](PngWriter&) {});
}

// Run may fail after part of the file was collected, so the bytes are dropped here; returning
// false lets an encoder return this call directly.
bool Refuse(const PngWriter& w, std::vector<uint8_t>& bytes, std::string& error)
{
    error = std::string("cannot write PNG: ") + (w.error[0] ? w.error : "out of memory");
    bytes.clear();
    return false;
}

// CFile writes at most 4 GiB less one byte a call.
void WriteBytes(CFile& file, const std::vector<uint8_t>& bytes)
{
    // Pieces of at most 1 GiB keep the cast to 32 bits exact: 2.5 GiB goes out as 1, 1 and 0.5
    // GiB. An empty vector writes nothing.
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, size_t{1} << 30);
        file.Write(bytes.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
}

}  // namespace

bool EncodePng(const CGrayImage& image, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (!image.m_pPixels || image.m_nWidth == 0 || image.m_nHeight == 0) {
        error = "an empty picture cannot be written as PNG";
        return false;
    }
    PngWriter w(bytes);
    w.rows.resize(image.m_nHeight);
    // The raster has no gap between rows, which is how libpng wants them, so the rows point
    // straight into it and no pixel is copied.
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        w.rows[y] = image.m_pPixels + size_t{y} * image.m_nWidth;
    if (!Run(w, image.m_nWidth, image.m_nHeight, PNG_COLOR_TYPE_GRAY))
        return Refuse(w, bytes, error);
    return true;
}

bool EncodePng(const CColorImage& image, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (image.Width() == 0 || image.Height() == 0) {
        error = "an empty picture cannot be written as PNG";
        return false;
    }
    PngWriter w(bytes);
    w.rows.resize(image.Height());
    for (int y = 0; y < image.Height(); ++y)
        w.rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(image.At(0, y));  // only read
    if (!Run(w, image.Width(), image.Height(), PNG_COLOR_TYPE_RGB))
        return Refuse(w, bytes, error);
    return true;
}

bool WantsPng(const std::string& path)
{
    // Without this test size() - 4 would wrap around and substr would throw.
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    // Folds ASCII letters only, whatever the locale, so "A.PNG" and "a.Png" both match.
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".png";
}

namespace {

// The exception carries the file name only; the encoder's message stays behind.
template <typename Image>
void WritePng(CFile& file, const std::string& name, const Image& image)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!EncodePng(image, bytes, error))
        throw CFileException(CFileException::genericException, name);
    WriteBytes(file, bytes);
}

}  // namespace

// The flag alone picks the format, and the name serves only for the exception. The image is not
// const because CGrayImage::WriteBitmap is not.
void WriteImageAs(CFile& file, const std::string& name, CGrayImage& image, bool png)
{
    if (png)
        WritePng(file, name, image);
    else
        image.WriteBitmap(file);
}

void WriteImageAs(CFile& file, const std::string& name, const CColorImage& image, bool png)
{
    if (png)
        WritePng(file, name, image);
    else
        image.WriteBitmap(file);
}

// A name that does not end in .png gives a BMP, whatever its extension.
void WriteImage(CFile& file, const std::string& name, CGrayImage& image)
{
    WriteImageAs(file, name, image, WantsPng(name));
}

void WriteImage(CFile& file, const std::string& name, const CColorImage& image)
{
    WriteImageAs(file, name, image, WantsPng(name));
}

namespace {

// The profile's colour space (bytes 16..19 of its head) as PNG allows it for the picture:
// 'GRAY' for grey, 'RGB ' for colour.
bool ProfileFits(const std::vector<uint8_t>& icc, bool colour)
{
    // 132 bytes are the 128-byte ICC header and the tag count after it; testing the size first
    // keeps the comparison inside the vector.
    return icc.size() >= 132 && std::memcmp(icc.data() + 16, colour ? "RGB " : "GRAY", 4) == 0;
}

// sBIT for a depth other than the stored one, iCCP (when the profile fits), eXIf and the XMP
// text chunk; `dropped` names what was left out.
void SetPictureChunks(PngWriter& w, const CPicture& p, int bits, const std::string& iccName,
                      std::string& dropped)
{
    // A 10-bit picture is stored in 16 bits and records 10 here, so a reader can recover the
    // original depth.
    if (p.depth != bits) {
        png_color_8 sig{};
        const auto d = static_cast<png_byte>(p.depth);
        sig.red = sig.green = sig.blue = sig.gray = d;
        sig.alpha = p.HasAlpha() ? d : 0;
        png_set_sBIT(w.png, w.info, &sig);
    }
    const PictureMetadata& m = p.metadata;
    if (!m.icc.empty()) {
        // A profile for the other colour space is left out and reported, and the picture is still
        // written.
        if (ProfileFits(m.icc, p.Colour()))
            png_set_iCCP(w.png, w.info, iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, m.icc.data(),
                         static_cast<png_uint_32>(m.icc.size()));
        else
            dropped = "the ICC profile (its colour space does not fit the picture)";
    }
    if (!m.exif.empty())
        png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(m.exif.size()),
                       const_cast<png_bytep>(m.exif.data()));  // only read
    // The packet as text: libpng takes it up to its first NUL, which XML never holds.
    w.xmp.assign(m.xmp.begin(), m.xmp.end());
    w.xmp.resize(std::strlen(w.xmp.c_str()));
    png_text text{};
    // png_text takes non-const pointers, hence arrays and not literals. The key is the iTXt
    // keyword by which readers find XMP.
    char key[] = "XML:com.adobe.xmp", empty[] = "";
    if (!w.xmp.empty()) {
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = key;
        text.text = w.xmp.data();
        text.itxt_length = w.xmp.size();
        text.lang = empty;
        text.lang_key = empty;
        png_set_text(w.png, w.info, &text, 1);
    }
}

}  // namespace

// On success the error text is touched only when something was left out, so a caller that reads it
// as a note passes in an empty string, as WritePictureAs does.
bool EncodePng(const CPicture& picture, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    const CPicture& p = picture;
    // The sample count must match exactly: the loop below writes one output sample for each input
    // sample into a raster sized from width, height and channels.
    if (p.width == 0 || p.height == 0 || p.channels < 1 || p.channels > 4 || p.depth < 1 ||
        p.depth > 16 || p.samples.size() != p.SampleCount()) {
        error = "an empty or malformed picture cannot be written as PNG";
        return false;
    }
    // PNG limits a side and a chunk's length to 2^31 - 1.
    if (p.width > 0x7FFFFFFF || p.height > 0x7FFFFFFF || p.metadata.icc.size() > 0x7FFFFFFF ||
        p.metadata.exif.size() > 0x7FFFFFFF) {
        error = "the picture or its metadata is too large for PNG";
        return false;
    }
    // 8 or 16 bits a sample in the file; other depths scaled to them, rounded, their own
    // depth in sBIT.
    const int bits = p.depth <= 8 ? 8 : 16;
    const uint64_t from = uint64_t{1} << p.depth, max = from - 1, to = (uint64_t{1} << bits) - 1;
    const size_t rowBytes = size_t{p.width} * p.channels * (bits / 8);
    std::vector<uint8_t> raster;
    try {
        raster.resize(rowBytes * p.height);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to write PNG";
        return false;
    }
    uint8_t* out = raster.data();
    for (uint16_t s : p.samples) {
        // A sample above its depth's maximum is clamped, since the cast to bytes would wrap it:
        // 300 in an 8-bit picture becomes 255, not 44.
        const uint64_t v = std::min<uint64_t>(s, max);
        // Adding max before dividing by 2 max rounds to nearest. For depth 10, 512 gives (2 * 512
        // * 65535 + 1023) / 2046 = 32800, and 1023 gives exactly 65535.
        const uint64_t scaled = p.depth == bits ? v : (2 * v * to + max) / (2 * max);
        if (bits == 16)
            *out++ = static_cast<uint8_t>(scaled >> 8);  // big-endian in the file
        *out++ = static_cast<uint8_t>(scaled);
    }
    PngWriter w(bytes);
    w.rows.resize(p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        w.rows[y] = raster.data() + size_t{y} * rowBytes;
    std::string iccName = "ICC profile";
    if (!p.metadata.icc.empty()) {
        // The keyword is Latin-1 of 1 to 79 bytes; the profile's own name when it is ASCII.
        const std::string name =
            importer::IccProfileName(p.metadata.icc.data(), p.metadata.icc.size());
        // PNG forbids a leading, trailing or doubled space in a keyword. The test for an empty
        // name comes first because front() and back() need a character.
        if (!name.empty() && name.size() < 80 &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) &&
            name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos)
            iccName = name;
    }
    // Indexed by channels - 1, in the channel order of CPicture; the check above keeps the index
    // within 0..3.
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    // Lives in this frame, not in the callback, so it survives both a jump and the return of Run.
    std::string dropped;
    if (!Run(w, p.width, p.height, bits, kTypes[p.channels - 1],
             [&](PngWriter& writer) { SetPictureChunks(writer, p, bits, iccName, dropped); }))
        return Refuse(w, bytes, error);
    if (!dropped.empty())
        error = "PNG written without " + dropped;
    return true;
}

void WritePictureAs(CFile& file, const std::string& name, const CPicture& picture, bool png,
                    std::string* note)
{
    // Cleared first, so a note left from an earlier call cannot be taken for this one. The BMP
    // path leaves it empty, although depth beyond 8 bits, alpha and metadata do not survive there.
    if (note)
        note->clear();
    if (png) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!EncodePng(picture, bytes, error))
            throw CFileException(CFileException::genericException, name);
        if (note)
            *note = error;
        WriteBytes(file, bytes);
        return;
    }
    const CPicture& p = picture;
    // The 8-bit rasters hold their sides in 16 bits; without this limit a width of 65536 would be
    // cast to 0 below.
    if (p.width == 0 || p.height == 0 || p.width > 0xFFFF || p.height > 0xFFFF || p.channels < 1 ||
        p.channels > 4 || p.depth < 1 || p.depth > 16 || p.samples.size() != p.SampleCount())
        throw CFileException(CFileException::genericException, name);
    // 8 bits of grey or RGB by the import layer's rules: each sample v * 255 / max, alpha
    // composited over white.
    static const importer::Layout kLayouts[] = {importer::Layout::Grey, importer::Layout::GreyAlpha,
                                                importer::Layout::Rgb, importer::Layout::Rgba};
    const importer::Layout layout = kLayouts[p.channels - 1];
    const auto w = static_cast<uint16_t>(p.width), h = static_cast<uint16_t>(p.height);
    // One row of scratch, reused for each line, because the picture is const and its samples may
    // need clamping.
    std::vector<uint16_t> row(size_t{p.width} * p.channels);
    const uint16_t top = static_cast<uint16_t>(p.MaxValue());
    if (!p.Colour()) {
        CGrayImage grey;
        grey.Allocate(w, h);
        for (uint32_t y = 0; y < p.height; ++y) {
            // The conversion expects samples no larger than top; an alpha above it would make max
            // - a wrap around in GreyOf.
            std::transform(p.Row(y), p.Row(y) + row.size(), row.begin(),
                           [top](uint16_t v) { return std::min(v, top); });
            // An 8-bit grey of 100 with alpha 128 becomes (100 * 128 + 255 * 127) / 255, rounded
            // to 177.
            importer::ToGreyAnyMax(row.data(), layout, p.width, top,
                                   grey.m_pPixels + size_t{y} * p.width);
        }
        grey.WriteBitmap(file);
        return;
    }
    CColorImage rgb(w, h);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::transform(p.Row(y), p.Row(y) + row.size(), row.begin(),
                       [top](uint16_t v) { return std::min(v, top); });
        // The final 3 selects RGB output, where the depth and alpha rules apply to each channel
        // alone: an opaque 10-bit 512 becomes 512 * 255 / 1023, rounded to 128.
        importer::ToRasterAnyMax(row.data(), layout, p.width, top,
                                 rgb.Pixels() + size_t{y} * p.width * 3, 3);
    }
    rgb.WriteBitmap(file);
}
