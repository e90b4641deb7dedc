#include "image/GrayImage.h"

#include "platform/MessageBox.h"

#include <algorithm>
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

// The BMP head as ReadBitmap learns it, before anything is decided.
struct BitmapHead {
    uint32_t bytes = 0;      // how many of the kBmpHeadSize head bytes the file holds
    bool signature = false;  // "BM"
    uint32_t offBits = 0;
    int32_t width = 0, height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
};

BitmapHead ReadBitmapHead(CFile& file)
{
    uint8_t head[kBmpHeadSize];
    BitmapHead h;
    h.bytes = file.Read(head, 14);
    if (h.bytes < 14)
        return h;
    h.bytes += file.Read(head + 14, kBmpHeadSize - 14);
    h.signature = head[0] == 'B' && head[1] == 'M';
    h.offBits = Get32(head + 10);
    h.width = static_cast<int32_t>(Get32(head + 18));
    h.height = static_cast<int32_t>(Get32(head + 22));
    h.bitCount = Get16(head + 28);
    h.compression = Get32(head + 30);
    h.sizeImage = Get32(head + 34);
    return h;
}

// TIFF tags the reader acts on; every other tag is skipped.
enum TiffTag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kStripOffsets = 273,
    kStripByteCounts = 279,
};
// The Compression value of uncompressed strips.
constexpr uint32_t kNoCompression = 1;

// TIFF field types whose values a reader of strip tables may meet.
constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;

// Reads an array of SHORT or LONG values of a TIFF entry: in the value field when it fits,
// else at the offset it holds. False when the array is empty, of another type, or lies
// outside the file.
bool ReadTiffArray(CFile& file, const uint8_t* entry, std::vector<uint32_t>& out)
{
    const uint16_t type = Get16(entry + 2);
    const uint32_t count = Get32(entry + 4);
    const uint8_t* valueField = entry + 8;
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

// The header and first directory of a TIFF as ReadTiff learns them, before anything is
// decided: each part as far as the file holds it.
struct TiffDirectory {
    bool headRead = false;     // the 8-byte header is there
    bool signature = false;    // "II" and version 42
    bool entriesRead = false;  // the entry count, the entries and the next offset are there
    bool haveWidth = false, haveHeight = false;
    uint32_t width = 0, height = 0;
    uint32_t compression = kNoCompression;
    bool bitsPerSampleNot8 = false;  // a BitsPerSample entry whose whole value field is not 8
    uint32_t nextDirectory = 0;
    bool haveStrips = false;  // both StripOffsets and StripByteCounts entries
    bool stripsRead = false;  // both arrays read (SHORT or LONG, not empty, in the file)
    std::vector<uint32_t> offsets, counts;
};

TiffDirectory ReadTiffDirectory(CFile& file)
{
    TiffDirectory d;
    uint8_t head[8];
    d.headRead = file.Read(head, 8) == 8;
    d.signature = d.headRead && head[0] == 'I' && head[1] == 'I' && Get16(head + 2) == 42;
    if (!d.signature)
        return d;

    const uint32_t ifd = Get32(head + 4);
    uint8_t countBytes[2];
    file.Seek(ifd);
    if (file.Read(countBytes, 2) < 2)
        return d;
    const uint16_t entries = Get16(countBytes);
    if (ifd + 2 + 12ull * entries + 4 > file.GetLength())
        return d;
    std::vector<uint8_t> dir(12u * entries + 4);
    if (file.Read(dir.data(), static_cast<uint32_t>(dir.size())) < dir.size())
        return d;
    d.entriesRead = true;

    const uint8_t* offsetsEntry = nullptr;
    const uint8_t* countsEntry = nullptr;
    for (uint16_t k = 0; k < entries; ++k) {
        const uint8_t* e = dir.data() + 12u * k;
        // A SHORT sits in the low 16 bits of the value field, a LONG fills all 32.
        const uint32_t value = Get16(e + 2) == kTiffShort ? Get16(e + 8) : Get32(e + 8);
        switch (Get16(e)) {
        case kImageWidth:
            d.width = value;
            d.haveWidth = true;
            break;
        case kImageLength:
            d.height = value;
            d.haveHeight = true;
            break;
        case kBitsPerSample:
            d.bitsPerSampleNot8 = d.bitsPerSampleNot8 || Get32(e + 8) != 8;
            break;
        case kCompression:
            d.compression = value;
            break;
        case kStripOffsets:
            offsetsEntry = e;
            break;
        case kStripByteCounts:
            countsEntry = e;
            break;
        default:
            break;
        }
    }
    d.nextDirectory = Get32(dir.data() + 12u * entries);
    d.haveStrips = offsetsEntry != nullptr && countsEntry != nullptr;
    d.stripsRead = d.haveStrips && ReadTiffArray(file, offsetsEntry, d.offsets) &&
                   ReadTiffArray(file, countsEntry, d.counts);
    return d;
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
    const uint64_t length = file.GetLength();
    const BitmapHead h = ReadBitmapHead(file);

    // Only uncompressed 8-bit pictures stored bottom-up, in the 16-bit size range, whose rows
    // are all in the file, give a raster of width x height bytes; everything else is refused
    // here, before anything is allocated.
    if (h.bytes < 14)
        return Fail("Read error");
    if (!h.signature)
        return Fail("Invalid bitmap file");
    if (h.offBits != kBmpHeadSize)
        return Fail("Unsupported format of bitmap file");
    if (h.bytes < kBmpHeadSize)
        return Fail("Read error");
    if (h.bitCount != 8 || h.compression != 0 || h.width <= 0 || h.height <= 0 || h.width > 65535 ||
        h.height > 65535)
        return Fail("Unsupported format of bitmap file");
    const uint32_t width = static_cast<uint32_t>(h.width);
    const uint32_t height = static_cast<uint32_t>(h.height);
    const uint32_t imageSize = h.sizeImage != 0 ? h.sizeImage : BitmapRowStride(width) * height;
    const uint32_t stride = imageSize / height;
    if (stride < width)
        return Fail("Unsupported format of bitmap file");
    const uint64_t needed = static_cast<uint64_t>(stride) * height;
    if (length < kBmpHeadSize + needed)
        return Fail("Read error");

    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[needed]);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size_t{width} * height]);
    if (!block || !pixels)
        return Fail("Not enough memory to read the image");
    if (file.Read(block.get(), static_cast<uint32_t>(needed)) < needed)
        return Fail("Read error");  // the file shrank while it was read
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(pixels.get() + size_t{y} * width,
                    block.get() + size_t{stride} * (height - 1 - y), width);

    m_nImageSize = imageSize;
    Adopt(pixels.release(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    return true;
}

bool CGrayImage::ReadTiff(CFile& file)
{
    const uint64_t length = file.GetLength();
    const TiffDirectory d = ReadTiffDirectory(file);

    // Every check, before anything is allocated.
    if (!d.headRead)
        return Fail("Read error");
    if (!d.signature)
        return Fail("Invalid TIFF file");
    if (!d.entriesRead)
        return Fail("Read error");
    // Samples of another depth, and a second directory (a file of several pictures), belong
    // to well-formed TIFF files of a kind this reader does not take: no message that would
    // call them broken; the caller then says that the file is not supported.
    if (d.bitsPerSampleNot8)
        return false;
    if (d.nextDirectory != 0)
        return false;
    if (!d.haveWidth || !d.haveHeight || !d.haveStrips || d.compression != kNoCompression ||
        d.width == 0 || d.height == 0 || d.width > 65535 || d.height > 65535)
        return Fail("Invalid TIFF file");
    if (!d.stripsRead || d.offsets.size() != d.counts.size())
        return Fail("Invalid TIFF file");
    // The strips hold the rows in order; together they must cover the whole raster.
    const uint64_t size = static_cast<uint64_t>(d.width) * d.height;
    uint64_t total = 0;
    for (size_t s = 0; s < d.offsets.size(); ++s) {
        if (static_cast<uint64_t>(d.offsets[s]) + d.counts[s] > length)
            return Fail("Read error");
        total += d.counts[s];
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
    for (size_t s = 0; s < d.offsets.size() && filled < size; ++s) {
        const uint64_t take = std::min<uint64_t>(d.counts[s], size - filled);
        file.Seek(d.offsets[s]);
        if (file.Read(pixels.get() + filled, static_cast<uint32_t>(take)) < take)
            return Fail("Read error");  // the file shrank while it was read
        filled += take;
    }
    Adopt(pixels.release(), static_cast<uint16_t>(d.width), static_cast<uint16_t>(d.height));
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

    file.Write(head, 14);
    file.Write(head + 14, kBmpHeadSize - 14);
    // The rows bottom-up, padded, through a buffer of about a megabyte rather than a copy of
    // the whole picture.
    const uint32_t rowsAtOnce = std::max<uint32_t>(1, (1u << 20) / std::max<uint32_t>(stride, 1));
    std::vector<uint8_t> block(
        static_cast<size_t>(stride) * std::min<uint32_t>(rowsAtOnce, m_nHeight), 0);
    for (uint32_t k = 0; m_nWidth != 0 && k < m_nHeight;) {
        const uint32_t n = std::min<uint32_t>(rowsAtOnce, m_nHeight - k);
        for (uint32_t r = 0; r < n; ++r, ++k)
            std::memcpy(block.data() + static_cast<size_t>(stride) * r,
                        m_pPixels + static_cast<size_t>(m_nHeight - 1 - k) * m_nWidth, m_nWidth);
        file.Write(block.data(), stride * n);
    }
    return true;
}
