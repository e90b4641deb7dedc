#pragma once
// Small hand-made BMP and TIFF files for the reader tests, and a fixture that records the
// readers' messages.

#include "image/GrayImage.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Appends little-endian numbers and bytes.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    ByteWriter& U8(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    ByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    ByteWriter& Text(const std::string& s)
    {
        for (char c : s)
            U8(static_cast<uint8_t>(c));
        return *this;
    }
    ByteWriter& Append(const std::vector<uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    ByteWriter& Zeros(size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    void Put32At(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Pixels of a w x h test picture, rows top-down: every byte differs from its neighbours.
inline std::vector<uint8_t> TestPixels(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 37 + 11);
    return p;
}

// An 8-bit BMP as the reader expects it, with each head field open to forging.
struct BmpLayout {
    int32_t width = 5;
    int32_t height = 3;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t offBits = 1078;
    int64_t sizeImage = -1;  // -1: stride x height; else the field as given
    uint32_t stride = 0;     // 0: width rounded up to 4
    bool colourPalette = false;
    int64_t pixelBytes = -1;  // -1: stride x height of the test picture; else that many bytes
};

inline std::vector<uint8_t> MakeBmp(const BmpLayout& s)
{
    const uint32_t across = s.width > 0 ? static_cast<uint32_t>(s.width) : 0;
    const uint32_t stride = s.stride ? s.stride : (across + 3) / 4 * 4;
    const uint32_t rows = s.height > 0 ? static_cast<uint32_t>(s.height) : 0;
    // A forged head may promise far more than the file holds: then only pixelBytes are made.
    std::vector<uint8_t> block(s.pixelBytes >= 0 ? 0 : static_cast<size_t>(stride) * rows, 0);
    if (s.pixelBytes < 0 && stride >= across) {
        auto pixels = TestPixels(across, rows);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < across; ++x)
                block[static_cast<size_t>(rows - 1 - y) * stride + x] = pixels[y * across + x];
    }
    if (s.pixelBytes >= 0)
        block.assign(static_cast<size_t>(s.pixelBytes), 0x5A);
    const uint32_t sizeImage = s.sizeImage < 0 ? stride * rows : static_cast<uint32_t>(s.sizeImage);

    ByteWriter w;
    w.Text("BM").U32(1078 + static_cast<uint32_t>(block.size())).U16(0).U16(0).U32(s.offBits);
    w.U32(40).U32(static_cast<uint32_t>(s.width)).U32(static_cast<uint32_t>(s.height)).U16(1);
    w.U16(s.bitCount).U32(s.compression).U32(sizeImage).U32(2835).U32(2835).U32(0).U32(0);
    for (uint32_t i = 0; i < 256; ++i) {
        if (s.colourPalette)
            w.U8(i).U8(255 - i).U8(i * 7).U8(0);
        else
            w.U8(i).U8(i).U8(i).U8(0);
    }
    return w.Append(block).bytes;
}

// A little-endian TIFF: header, pixel data, strip arrays, one directory at the end.
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

constexpr uint16_t kShort = 3, kLong = 4;

struct TiffLayout {
    uint32_t width = 6, height = 4;
    uint32_t rowsPerStrip = 0;   // 0: one strip
    uint16_t stripType = kLong;  // type of the StripOffsets / StripByteCounts arrays
    uint16_t sizeType = kLong;   // type of ImageWidth / ImageLength
    bool bitsPerSample = true;
    uint32_t bits = 8;
    uint32_t compression = 1;
    std::vector<uint16_t> omit;  // tags left out
    uint32_t nextDirectory = 0;
    std::string order = "II";
    uint16_t version = 42;
};

inline std::vector<uint8_t> MakeTiff(const TiffLayout& s)
{
    const auto pixels = TestPixels(s.width, s.height);
    const uint32_t rows = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    ByteWriter w;
    w.Text(s.order).U16(s.version).U32(0);  // directory offset patched below
    std::vector<uint32_t> offsets, counts;
    for (uint32_t y = 0; y < s.height; y += rows) {
        const uint32_t n = (y + rows <= s.height ? rows : s.height - y) * s.width;
        offsets.push_back(static_cast<uint32_t>(w.bytes.size()));
        counts.push_back(n);
        w.Append(
            std::vector<uint8_t>(pixels.begin() + y * s.width, pixels.begin() + y * s.width + n));
    }
    // An array goes into the value field when it fits in 4 bytes, else after the pixels.
    auto place = [&](const std::vector<uint32_t>& values) -> uint32_t {
        const uint32_t size = s.stripType == kShort ? 2 : 4;
        if (values.size() * size <= 4) {
            return s.stripType == kShort && values.size() == 2 ? values[0] | values[1] << 16
                                                               : values[0];
        }
        if (w.bytes.size() % 2)
            w.U8(0);
        const auto at = static_cast<uint32_t>(w.bytes.size());
        for (uint32_t v : values) {
            if (size == 2)
                w.U16(v);
            else
                w.U32(v);
        }
        return at;
    };
    const uint32_t offsetsValue = place(offsets);
    const uint32_t countsValue = place(counts);
    const auto n = static_cast<uint32_t>(offsets.size());

    std::vector<TiffEntry> entries = {{256, s.sizeType, 1, s.width},
                                      {257, s.sizeType, 1, s.height},
                                      {258, kShort, 1, s.bits},
                                      {259, kShort, 1, s.compression},
                                      {262, kShort, 1, 1},
                                      {273, s.stripType, n, offsetsValue},
                                      {277, kShort, 1, 1},
                                      {278, s.sizeType, 1, rows},
                                      {279, s.stripType, n, countsValue}};
    std::vector<TiffEntry> kept;
    for (const auto& e : entries) {
        bool omitted = (e.tag == 258 && !s.bitsPerSample);
        for (uint16_t t : s.omit)
            omitted = omitted || e.tag == t;
        if (!omitted)
            kept.push_back(e);
    }
    if (w.bytes.size() % 2)
        w.U8(0);
    w.Put32At(4, static_cast<uint32_t>(w.bytes.size()));
    w.U16(static_cast<uint32_t>(kept.size()));
    for (const auto& e : kept)
        w.U16(e.tag).U16(e.type).U32(e.count).U32(e.value);
    w.U32(s.nextDirectory);
    return w.bytes;
}

// Offset of the directory entry with this tag in a file made by MakeTiff.
inline size_t EntryAt(const std::vector<uint8_t>& tiff, uint16_t tag)
{
    const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<size_t>(tiff[7]) << 24;
    const size_t count = tiff[ifd] | tiff[ifd + 1] << 8;
    for (size_t e = ifd + 2; e < ifd + 2 + 12 * count; e += 12)
        if ((tiff[e] | tiff[e + 1] << 8) == tag)
            return e;
    ADD_FAILURE() << "no entry " << tag;
    return 0;
}

// The same file with one 32-bit field changed.
inline std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Records every message a reader shows.
class RecordedMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous =
            SetMessageSink([this](const std::string& text) { m_messages.push_back(text); });
    }
    void TearDown() override { SetMessageSink(std::move(m_previous)); }

    std::vector<std::string> Take()
    {
        auto taken = std::move(m_messages);
        m_messages.clear();
        return taken;
    }

    std::vector<std::string> m_messages;
    MessageSink m_previous;
};

using Messages = std::vector<std::string>;
