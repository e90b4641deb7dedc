#include "image/GrayImage.h"

#include "platform/MessageBox.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kBmpHeadSize = 1078;  // 14-byte file header + 40-byte info header + palette

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

bool Fail(const char* message)
{
    if (message)
        AfxMessageBox(message);
    return false;
}

// TIFF field types whose values a reader of strip tables may meet.
constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;

// Reads an array of SHORT or LONG values of a TIFF entry: in the value field when it fits,
// else at the offset it holds. False when the array lies outside the file.
bool ReadTiffArray(CFile& file, uint16_t type, uint32_t count, const uint8_t* valueField,
                   std::vector<uint32_t>& out)
{
    if (type != kTiffShort && type != kTiffLong)
        return false;
    const uint32_t size = type == kTiffShort ? 2 : 4;
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (count == 0)
        return false;
    std::vector<uint8_t> raw;
    if (bytes <= 4) {
        raw.assign(valueField, valueField + 4);
    } else {
        uint32_t offset = Get32(valueField);
        if (offset + bytes > file.GetLength())
            return false;
        raw.resize(static_cast<size_t>(bytes));
        file.Seek(offset);
        if (file.Read(raw.data(), static_cast<uint32_t>(bytes)) != bytes)
            return false;
    }
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = size == 2 ? Get16(&raw[i * 2]) : Get32(&raw[i * 4]);
    return true;
}

}  // namespace

CGrayImage::CGrayImage() = default;

CGrayImage::~CGrayImage()
{
    Release();
}

void CGrayImage::Release()
{
    if (m_bAllocated)
        delete[] m_pPixels;
    m_pPixels = nullptr;
    m_bAllocated = 0;
}

void CGrayImage::Adopt(uint8_t* pixels, uint16_t width, uint16_t height)
{
    Release();
    m_pPixels = pixels;
    m_nWidth = width;
    m_nHeight = height;
    m_bAllocated = 1;
}

void CGrayImage::Allocate(uint16_t width, uint16_t height)
{
    const size_t size = static_cast<size_t>(width) * height;
    Adopt(new uint8_t[size == 0 ? 1 : size](), width, height);
}

bool CGrayImage::ReadImage(CFile& file)
{
    uint8_t magic[2] = {0, 0};
    uint32_t n = file.Read(magic, 2);
    file.Seek(0);
    if (n < 2)
        return false;
    if (magic[0] == 'B' && magic[1] == 'M')
        return ReadBitmap(file);
    if (magic[0] == 'I' && magic[1] == 'I')
        return ReadTiff(file);
    return false;
}

bool CGrayImage::ReadBitmap(CFile& file)
{
    uint8_t head[kBmpHeadSize];
    if (file.Read(head, 14) < 14)
        return Fail("Read error");
    if (head[0] != 'B' || head[1] != 'M')
        return Fail("Invalid bitmap file");
    if (Get32(head + 10) != kBmpHeadSize)
        return Fail("Unsupported format of bitmap file");
    if (file.Read(head + 14, kBmpHeadSize - 14) < kBmpHeadSize - 14)
        return Fail("Read error");

    const int32_t width = static_cast<int32_t>(Get32(head + 18));
    const int32_t height = static_cast<int32_t>(Get32(head + 22));
    const uint16_t bitCount = Get16(head + 28);
    const uint32_t compression = Get32(head + 30);
    uint32_t imageSize = Get32(head + 34);

    // Only uncompressed 8-bit pictures stored bottom-up, in the 16-bit size range, give a
    // raster of width x height bytes; everything else is refused here.
    if (bitCount != 8 || compression != 0 || width <= 0 || height <= 0 || width > 65535 ||
        height > 65535)
        return Fail("Unsupported format of bitmap file");
    if (imageSize == 0)
        imageSize = BitmapRowStride(static_cast<uint32_t>(width)) * static_cast<uint32_t>(height);
    const uint32_t stride = imageSize / static_cast<uint32_t>(height);
    if (stride < static_cast<uint32_t>(width))
        return Fail("Unsupported format of bitmap file");

    // The rows must really be in the file before anything is allocated for them.
    const uint64_t needed = static_cast<uint64_t>(stride) * static_cast<uint32_t>(height);
    if (file.GetLength() < kBmpHeadSize + needed)
        return Fail("Read error");

    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[needed]);
    std::unique_ptr<uint8_t[]> pixels(
        new (std::nothrow) uint8_t[static_cast<size_t>(width) * static_cast<size_t>(height)]);
    if (!block || !pixels)
        return Fail("Not enough memory to read the image");
    if (file.Read(block.get(), static_cast<uint32_t>(needed)) < needed)
        return Fail("Read error");

    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels.get() + static_cast<size_t>(y) * width,
                    block.get() + static_cast<size_t>(stride) * (height - 1 - y), width);

    m_nImageSize = imageSize;
    Adopt(pixels.release(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    return true;
}

bool CGrayImage::ReadTiff(CFile& file)
{
    uint8_t head[8];
    if (file.Read(head, 8) < 8)
        return Fail("Read error");
    if (head[0] != 'I' || head[1] != 'I' || Get16(head + 2) != 42)
        return Fail("Invalid TIFF file");

    const uint64_t length = file.GetLength();
    const uint32_t ifd = Get32(head + 4);
    uint8_t countBytes[2];
    file.Seek(ifd);
    if (file.Read(countBytes, 2) < 2)
        return Fail("Read error");
    const uint16_t entries = Get16(countBytes);
    if (ifd + 2 + 12ull * entries + 4 > length)
        return Fail("Read error");

    std::vector<uint8_t> dir(12u * entries + 4);
    if (file.Read(dir.data(), static_cast<uint32_t>(dir.size())) < dir.size())
        return Fail("Read error");

    uint32_t width = 0, height = 0, compression = 1;
    bool haveWidth = false, haveHeight = false;
    const uint8_t* offsetsEntry = nullptr;
    const uint8_t* countsEntry = nullptr;
    for (uint16_t k = 0; k < entries; ++k) {
        const uint8_t* e = dir.data() + 12u * k;
        const uint16_t tag = Get16(e);
        const uint16_t type = Get16(e + 2);
        // A SHORT sits in the low 16 bits of the value field, a LONG fills all 32.
        const uint32_t value = type == kTiffShort ? Get16(e + 8) : Get32(e + 8);
        switch (tag) {
        case 256:
            width = value;
            haveWidth = true;
            break;
        case 257:
            height = value;
            haveHeight = true;
            break;
        case 258:
            if (Get32(e + 8) != 8)
                return false;
            break;
        case 259:
            compression = value;
            break;
        case 273:
            offsetsEntry = e;
            break;
        case 279:
            countsEntry = e;
            break;
        default:
            break;
        }
    }
    if (Get32(dir.data() + 12u * entries) != 0)
        return false;

    if (!haveWidth || !haveHeight || !offsetsEntry || !countsEntry || compression != 1 ||
        width == 0 || height == 0 || width > 65535 || height > 65535)
        return Fail("Invalid TIFF file");

    std::vector<uint32_t> offsets, counts;
    if (!ReadTiffArray(file, Get16(offsetsEntry + 2), Get32(offsetsEntry + 4), offsetsEntry + 8,
                       offsets) ||
        !ReadTiffArray(file, Get16(countsEntry + 2), Get32(countsEntry + 4), countsEntry + 8,
                       counts) ||
        offsets.size() != counts.size())
        return Fail("Invalid TIFF file");

    // The strips hold the rows in order; together they must cover the whole raster.
    const uint64_t size = static_cast<uint64_t>(width) * height;
    uint64_t total = 0;
    for (size_t s = 0; s < offsets.size(); ++s) {
        if (static_cast<uint64_t>(offsets[s]) + counts[s] > length)
            return Fail("Read error");
        total += counts[s];
    }
    if (total < size)
        return Fail("Invalid TIFF file");
    // Strips may overlap: only a file at least as long as the raster can really hold it, so
    // that a small forged file cannot ask for a huge block.
    if (size > length)
        return Fail("Read error");

    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size]);
    if (!pixels)
        return Fail("Not enough memory to read the image");
    uint64_t filled = 0;
    for (size_t s = 0; s < offsets.size() && filled < size; ++s) {
        uint64_t take = counts[s] < size - filled ? counts[s] : size - filled;
        file.Seek(offsets[s]);
        if (file.Read(pixels.get() + filled, static_cast<uint32_t>(take)) < take)
            return Fail("Read error");
        filled += take;
    }
    Adopt(pixels.release(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    return true;
}

bool CGrayImage::WriteBitmap(CFile& file)
{
    const uint32_t stride = BitmapRowStride(m_nWidth);
    m_nImageSize = stride * m_nHeight;

    uint8_t head[kBmpHeadSize] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, kBmpHeadSize + m_nImageSize);
    Put32(head + 10, kBmpHeadSize);
    Put32(head + 14, 40);
    Put32(head + 18, m_nWidth);
    Put32(head + 22, m_nHeight);
    Put16(head + 26, 1);
    Put16(head + 28, 8);
    Put32(head + 38, 4723);
    Put32(head + 42, 4723);
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = head + 54 + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }

    std::vector<uint8_t> block(m_nImageSize, 0);
    for (uint32_t k = 0; k < m_nHeight; ++k)
        std::memcpy(block.data() + static_cast<size_t>(stride) * k,
                    m_pPixels + static_cast<size_t>(m_nHeight - 1 - k) * m_nWidth, m_nWidth);

    file.Write(head, 14);
    file.Write(head + 14, kBmpHeadSize - 14);
    file.Write(block.data(), m_nImageSize);
    return true;
}
