#include "import/ImageExport.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Everything that owns memory lives outside the frame that calls setjmp.
struct PngWriter {
    std::vector<uint8_t>* bytes;
    char error[256] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    explicit PngWriter(std::vector<uint8_t>& out) : bytes(&out) {}
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->error, sizeof w->error, "%s", message);
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}
void OnWrite(png_structp png, png_bytep data, size_t n)
{
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    w->bytes->insert(w->bytes->end(), data, data + n);
}
void OnFlush(png_structp) {}

bool Run(PngWriter& w, uint32_t width, uint32_t height, int colourType)
{
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnError, OnWarning);
    if (!w.png)
        return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        return false;
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, &w, OnWrite, OnFlush);
    png_set_IHDR(w.png, w.info, width, height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    png_write_image(w.png, w.rows.data());
    png_write_end(w.png, nullptr);
    return true;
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
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        w.rows[y] = image.m_pPixels + size_t{y} * image.m_nWidth;
    if (!Run(w, image.m_nWidth, image.m_nHeight, PNG_COLOR_TYPE_GRAY)) {
        error = std::string("cannot write PNG: ") + (w.error[0] ? w.error : "out of memory");
        bytes.clear();
        return false;
    }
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
    if (!Run(w, image.Width(), image.Height(), PNG_COLOR_TYPE_RGB)) {
        error = std::string("cannot write PNG: ") + (w.error[0] ? w.error : "out of memory");
        bytes.clear();
        return false;
    }
    return true;
}

bool WantsPng(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".png";
}

namespace {

template <typename Image>
void WritePng(CFile& file, const std::string& name, const Image& image)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!EncodePng(image, bytes, error))
        throw CFileException(CFileException::genericException, name);
    // CFile writes at most 4 GiB less one byte a call.
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, size_t{1} << 30);
        file.Write(bytes.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
}

}  // namespace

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

void WriteImage(CFile& file, const std::string& name, CGrayImage& image)
{
    WriteImageAs(file, name, image, WantsPng(name));
}

void WriteImage(CFile& file, const std::string& name, const CColorImage& image)
{
    WriteImageAs(file, name, image, WantsPng(name));
}

// Until the whole-picture writer is in: 8-bit grey and RGB, no metadata.
bool EncodePng(const CPicture& picture, std::vector<uint8_t>& bytes, std::string& error)
{
    if (picture.depth > 8 || picture.HasAlpha()) {
        error = "alpha and 16-bit PNG are not written yet";
        return false;
    }
    if (picture.channels == 1) {
        CGrayImage grey;
        grey.Allocate(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height));
        for (size_t i = 0; i < picture.samples.size(); ++i)
            grey.m_pPixels[i] = static_cast<uint8_t>(picture.samples[i]);
        return EncodePng(grey, bytes, error);
    }
    CColorImage rgb(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height));
    for (size_t i = 0; i < picture.samples.size(); ++i)
        rgb.Pixels()[i] = static_cast<uint8_t>(picture.samples[i]);
    return EncodePng(rgb, bytes, error);
}

void WritePictureAs(CFile& file, const std::string& name, const CPicture& picture, bool png)
{
    if (picture.channels == 1) {
        CGrayImage grey;
        grey.Allocate(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height));
        for (size_t i = 0, n = size_t{picture.width} * picture.height; i < n; ++i)
            grey.m_pPixels[i] = static_cast<uint8_t>(picture.samples[i * picture.channels] >>
                                                     (picture.depth > 8 ? picture.depth - 8 : 0));
        WriteImageAs(file, name, grey, png);
        return;
    }
    CColorImage rgb(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height));
    for (size_t i = 0, n = size_t{picture.width} * picture.height; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.Pixels()[3 * i + c] =
                static_cast<uint8_t>(picture.samples[i * picture.channels + c] >>
                                     (picture.depth > 8 ? picture.depth - 8 : 0));
    WriteImageAs(file, name, rgb, png);
}
