// The TYX file: head and record layout bit for bit, round trips, and files that only look
// like a code (cut short, impossible bit counts, forged sizes), which are refused before
// anything is allocated.

#include "codec/fixed/FractalCode.h"
#include "platform/File.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failed write the bytes written so far still go back, and the caller's own checks run on them.
std::vector<uint8_t> Written(CFractalCode& code)
{
    CMemFile file;
    EXPECT_TRUE(code.WriteCode(file));
    return file.Data();
}

// The body of a file as a string of '0' and '1', first bit first.
std::string BodyBits(const std::vector<uint8_t>& file)
{
    std::string bits;
    // Byte 12 is the first after the head. Shifting from 7 down to 0 puts the highest bit first,
    // so a byte 0x06 gives "00000110".
    for (size_t i = 12; i < file.size(); ++i)
        for (int b = 7; b >= 0; --b)
            bits += (file[i] >> b & 1) ? '1' : '0';
    return bits;
}

TEST(CodeFile, HeadOfASixteenBySixteenCode)
{
    CFractalCode code;
    code.Allocate(16, 16);
    code.m_nContrastBits = 6;
    code.m_nBrightnessBits = 8;
    code.m_nEncodingTime = 7;
    const auto file = Written(code);
    // N = 4 records of F = 7 + 7 + 3 + 6 + 8 = 31 bits: L = 16.
    ASSERT_EQ(file.size(), 28u);
    // Sizes and encoding time are 16-bit values with the low byte first. Byte 8 packs both bit
    // counts as what they exceed their minimum by: contrast 6 - 5 = 1 in the low half, brightness
    // 8 - 7 = 1 in the high half, hence 0x11.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 12),
              (std::vector<uint8_t>{'T', 'Y', 'X', 0, 0x10, 0, 0x10, 0, 0x11, 0, 7, 0}));
}

TEST(CodeFile, RecordFieldsArePackedMostSignificantBitFirst)
{
    CFractalCode code;
    code.Allocate(16, 16);
    code.m_nContrastBits = 5;
    code.m_nBrightnessBits = 7;
    // Record 0 gets a different value in each field, so that swapped fields or a wrong bit order
    // show up in the string below.
    code.m_pDomainX[0] = 3;
    code.m_pDomainY[0] = 5;
    code.m_pIsometry[0] = 6;
    code.m_pContrast[0] = -2;
    code.m_pBrightness[0] = 100;
    code.m_pBrightness[3] = 1;  // the last bit of the stream
    const std::string bits = BodyBits(Written(code));
    // One record is 7 + 7 + 3 + 5 + 7 = 29 bits: domain x, domain y, isometry, contrast,
    // brightness. Contrast is stored with half its range added to keep it from being negative: -2
    // + 16 = 14, which is 01110.
    EXPECT_EQ(bits.substr(0, 29),
              "0000011"
              "0000101"
              "110"
              "01110"
              "1100100");
    // An all-zero entry stores its contrast 0 as 16; 4 x 29 bits leave 4 bits of padding.
    EXPECT_EQ(bits.substr(29, 29),
              "0000000"
              "0000000"
              "000"
              "10000"
              "0000000");
    // 4 x 29 = 116 bits are rounded up to 15 bytes, which is 120 bits.
    EXPECT_EQ(bits.size(), 120u);
    // Record 3 starts at bit 3 x 29 = 87, directly after record 2: records are not aligned to
    // bytes, and padding comes once, at the end of the body.
    EXPECT_EQ(bits.substr(87, 29),
              "0000000"
              "0000000"
              "000"
              "10000"
              "0000001");
    EXPECT_EQ(bits.substr(116), "0000");
}

TEST(CodeFile, OnlyVersionZeroIsACode)
{
    CFractalCode source;
    source.Allocate(16, 16);
    auto bytes = Written(source);
    bytes[3] = 1;
    CMemFile file(bytes);
    // Moves the position off the start, so the 'T' read after the refusal shows that ReadCode
    // itself went back to offset 0 and did not merely restore the place it was called at.
    // ReadAnyCode-like callers can then try the file again from its first byte.
    file.Seek(5);
    CFractalCode code;
    EXPECT_FALSE(code.ReadCode(file));
    EXPECT_EQ(code.m_bAllocated, 0);
    uint8_t first = 0;
    EXPECT_EQ(file.Read(&first, 1), 1u);  // left at offset 0
    EXPECT_EQ(first, 'T');

    // LoadCode itself does not look at the version, only at the magic.
    file.Seek(0);
    // The version byte is still 1 here, so a successful load shows that the version check belongs
    // to ReadCode.
    CFractalCode loaded;
    EXPECT_TRUE(loaded.LoadCode(file));
    bytes[2] = 'Z';
    CMemFile wrong(bytes);
    CFractalCode untouched;
    EXPECT_FALSE(untouched.LoadCode(wrong));
    EXPECT_EQ(untouched.m_bAllocated, 0);
}

TEST(CodeFile, BitCountsAndCoordinateWidths)
{
    struct Case {
        uint16_t width, height;
        int contrastBits, brightnessBits;
        uint8_t countByte;
        size_t fileSize;
    };
    // The + 7 rounds the bits up to whole bytes: 4 x 29 = 116 bits give (116 + 7) / 8 = 15 bytes,
    // so 27 with the head. An empty picture has no records and its file is the 12-byte head.
    const Case cases[] = {
        {16, 16, 5, 7, 0x00, 12 + (4 * 29 + 7) / 8},
        {16, 16, 6, 7, 0x01, 12 + (4 * 30 + 7) / 8},
        {16, 16, 5, 8, 0x10, 12 + (4 * 30 + 7) / 8},
        {16, 16, 6, 8, 0x11, 12 + (4 * 31 + 7) / 8},
        // W = 256: domain x in 8 bits; W = 257: in 9 bits (33 x 2 records).
        {256, 16, 5, 7, 0x00, 12 + (64 * 30 + 7) / 8},
        {257, 16, 5, 7, 0x00, 12 + (66 * 31 + 7) / 8},
        {16, 257, 5, 7, 0x00, 12 + (66 * 31 + 7) / 8},
        {0, 0, 5, 7, 0x00, 12},
        {0, 100, 6, 8, 0x11, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CFractalCode code;
        code.Allocate(c.width, c.height);
        code.m_nContrastBits = c.contrastBits;
        code.m_nBrightnessBits = c.brightnessBits;
        const auto bytes = Written(code);
        ASSERT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(bytes[8], c.countByte);

        CMemFile file(bytes);
        CFractalCode back;
        if (c.width == 0 || c.height == 0) {
            // Written as the grid says, but an empty picture is no code to read.
            EXPECT_FALSE(back.ReadCode(file));
            continue;
        }
        ASSERT_TRUE(back.ReadCode(file));
        EXPECT_EQ(back.m_nContrastBits, c.contrastBits);
        EXPECT_EQ(back.m_nBrightnessBits, c.brightnessBits);
        // The scales are not in the file; the reader must derive them from the bit counts. With 5
        // and 7 bits they are 2 / 30 and 256 / 128 = 2. The comparison is exact, so a formula that
        // rounds differently fails.
        EXPECT_EQ(back.m_dContrastScale, 2.0 / ((1 << c.contrastBits) - 2.0));
        EXPECT_EQ(back.m_dBrightnessScale, 256.0 / (1 << c.brightnessBits));
        EXPECT_EQ(back.m_bAllocated, 1);
    }
}

TEST(CodeFile, WriteThenReadKeepsEveryField)
{
    // A fixed seed gives the same fields on each run, so a failure can be repeated.
    std::mt19937 random(2024);
    const std::pair<uint16_t, uint16_t> sizes[] = {{1, 1},    {7, 7},     {16, 16},  {20, 12},
                                                   {131, 97}, {257, 300}, {1000, 9}, {8, 4097}};
    for (auto [w, h] : sizes) {
        // The four turns give the pairs (5, 7), (6, 7), (5, 8) and (6, 8) of contrast and
        // brightness bits.
        for (int bits = 0; bits < 4; ++bits) {
            const int bc = 5 + bits % 2, bb = 7 + bits / 2;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " Bc " + std::to_string(bc) +
                         " Bb " + std::to_string(bb));
            CFractalCode code;
            code.Allocate(w, h);
            code.m_nContrastBits = bc;
            code.m_nBrightnessBits = bb;
            code.m_nEncodingTime = static_cast<uint16_t>(random());
            const int n = CFractalCode::RangeBlockCount(w, h);
            // The ranges come from the width of the field, not from the picture: a coordinate may
            // point past the picture's edge and must still come back unchanged.
            const uint32_t xs = 1u << CFractalCode::DomainCoordBits(w);
            const uint32_t ys = 1u << CFractalCode::DomainCoordBits(h);
            // Every value each field can hold, the stored contrast 0 included.
            for (int i = 0; i < n; ++i) {
                code.m_pDomainX[i] = static_cast<uint16_t>(random() % xs);
                code.m_pDomainY[i] = static_cast<uint16_t>(random() % ys);
                code.m_pIsometry[i] = static_cast<uint8_t>(random() % 8);
                // Shifts the stored range to signed values: 0..31 becomes -16..15 with 5 bits,
                // 0..63 becomes -32..31 with 6. The lowest value is the one stored as 0.
                code.m_pContrast[i] =
                    static_cast<int8_t>(static_cast<int>(random() % (1u << bc)) - (1 << (bc - 1)));
                code.m_pBrightness[i] = static_cast<uint8_t>(random() % (1u << bb));
            }
            const auto bytes = Written(code);
            const uint64_t f =
                CFractalCode::DomainCoordBits(w) + CFractalCode::DomainCoordBits(h) + 3 + bc + bb;
            EXPECT_EQ(bytes.size(), 12 + (n * f + 7) / 8);

            CMemFile file(bytes);
            CFractalCode back;
            ASSERT_TRUE(back.ReadCode(file));
            EXPECT_EQ(back.m_nWidth, w);
            EXPECT_EQ(back.m_nHeight, h);
            EXPECT_EQ(back.m_nEncodingTime, code.m_nEncodingTime);
            // Domain coordinates are 16-bit, hence 2 * n bytes; the other three arrays hold one
            // byte for each record.
            EXPECT_EQ(0, std::memcmp(back.m_pDomainX, code.m_pDomainX, 2 * n));
            EXPECT_EQ(0, std::memcmp(back.m_pDomainY, code.m_pDomainY, 2 * n));
            EXPECT_EQ(0, std::memcmp(back.m_pIsometry, code.m_pIsometry, n));
            EXPECT_EQ(0, std::memcmp(back.m_pContrast, code.m_pContrast, n));
            EXPECT_EQ(0, std::memcmp(back.m_pBrightness, code.m_pBrightness, n));
        }
    }
}

TEST(CodeFile, LookAlikesAreRefusedBeforeAllocating)
{
    CFractalCode source;
    source.Allocate(131, 97);  // 221 records of 8 + 7 + 3 + 5 + 7 = 30 bits: 829 body bytes
    const auto good = Written(source);
    ASSERT_EQ(good.size(), 12u + 829u);
    // Gives a copy of the good file with one byte replaced, leaving the good file for the next
    // case.
    auto with = [&](size_t offset, uint8_t value) {
        auto b = good;
        b[offset] = value;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"magic only", {'T', 'Y', 'X'}},
        {"head cut short", {good.begin(), good.begin() + 11}},
        {"head without body", {good.begin(), good.begin() + 12}},
        {"body one byte short", {good.begin(), good.end() - 1}},
        {"contrast bits 7", with(8, 0x02)},
        {"contrast bits 20", with(8, 0x0F)},
        {"brightness bits 9", with(8, 0x20)},
        {"brightness bits 22", with(8, 0xF0)},
        {"head of 65535 x 65535 with no body",
         [&] {
             // A size of 65535 x 65535 asks for 8192 x 8192 = 67108864 records, so the length of
             // the file has to be compared with the size in the head before arrays of that size
             // are made.
             std::vector<uint8_t> b(good.begin(), good.begin() + 12);
             b[4] = b[5] = b[6] = b[7] = 0xFF;
             return b;
         }()},
        {"head of 65535 x 65535 with a short body",
         [&] {
             auto b = good;
             b[4] = b[5] = b[6] = b[7] = 0xFF;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpyFile file(c.bytes);
        CFractalCode code;
        EXPECT_FALSE(code.ReadCode(file));
        EXPECT_EQ(code.m_bAllocated, 0);
        // The bound follows the real length of the file, with a floor of 8 for the empty and
        // three-byte cases, so a forged size in the head must not drive the figure up.
        EXPECT_LE(file.m_largest, std::max<size_t>(c.bytes.size(), 8));
    }
    // Extra bytes after the body are no fault.
    auto longer = good;
    // The fixed reader takes the body length from the head and ignores what follows; a version 3
    // file with an extra byte is refused for its checksum instead.
    longer.push_back(0xAB);
    CMemFile file(longer);
    CFractalCode code;
    EXPECT_TRUE(code.ReadCode(file));
}

}  // namespace
