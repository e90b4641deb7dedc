// Damaged and hostile files: truncated, wrong checksums, corrupt data, absurd sizes and
// decompression bombs are refused with the library's reason, leave the raster untouched and
// write nothing to stderr. Forged heads are built here from the fixtures.

#include "TestFiles.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

using Bytes = std::string;

// The check names a fixture that is missing or empty. Without it an empty string would simply be
// refused by the importer, and the real cause would be hard to see.
Bytes Fixture(const char* name)
{
    const Bytes bytes = ReadWholeFile(TestData(std::string("import/") + name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The CRC-32 that PNG uses, computed bit by bit with the low bit first: the register starts as all
// ones and is inverted at the end. The range from .. from + n must lie inside data.
uint32_t Crc32(const Bytes& data, size_t from, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = from; i < from + n; ++i) {
        // A plain char may be signed. Without the cast a byte of 0x80 or more would be
        // sign-extended and disturb the upper 24 bits of the register.
        crc ^= static_cast<uint8_t>(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// PNG stores its numbers high byte first: 40000 is written as 00 00 9C 40.
void PutBig32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A PNG with its IHDR size replaced, the CRC made right again.
Bytes PngOfSize(uint32_t width, uint32_t height)
{
    Bytes b = Fixture("png-g8.png");
    PutBig32(b, 16, width);
    PutBig32(b, 20, height);
    // IHDR's type starts at 12, its 13 data bytes at 16 and its CRC at 29. The CRC covers type and
    // data, 4 + 13 = 17 bytes. Left stale, it could get the file refused for its checksum before
    // the size is judged.
    PutBig32(b, 29, Crc32(b, 12, 17));
    return b;
}

// Keeps the first half, rounded down, so a head that lies within it still promises the whole
// picture.
Bytes Truncated(const char* name)
{
    Bytes b = Fixture(name);
    return b.substr(0, b.size() / 2);
}

// Flips one bit of the compressed pixels, or of the checksum of their chunk.
Bytes PngWithDamagedIdat(bool checksum)
{
    Bytes b = Fixture("png-rgb8.png");
    const size_t idat = b.find("IDAT");
    // Takes the low two of the four length bytes in front of the type, so the fixture's first IDAT
    // chunk must be shorter than 65536 bytes.
    const uint32_t length =
        static_cast<uint8_t>(b[idat - 2]) << 8 | static_cast<uint8_t>(b[idat - 1]);
    // The data starts 4 bytes after the type's first letter and the CRC follows the data. The
    // other choice hits the fifth data byte, past the two-byte zlib header, and leaves the CRC as
    // it was. XOR always changes the byte, whatever its value.
    b[checksum ? idat + 4 + length : idat + 8] ^= 0x10;
    return b;
}

// Damages the entropy-coded data of a JPEG (well after its head) without cutting it.
Bytes JpegWithCorruptData()
{
    Bytes b = Fixture("jpeg-ycc.jpg");
    const size_t sos = b.find("\xFF\xDA");
    // Starting 20 bytes after the marker skips the scan header, and stopping 40 bytes short keeps
    // the file's end. In entropy-coded data 0xFF introduces a marker unless a zero follows, so
    // these bytes break up the stream.
    for (size_t i = sos + 20; i < b.size() - 40; i += 7)
        b[i] = static_cast<char>(0xFF);
    return b;
}

Bytes JpegOfSize(uint16_t width, uint16_t height)
{
    Bytes b = Fixture("jpeg-grey.jpg");
    // FF C0 is the baseline frame header, so the fixture has to be a baseline JPEG. After the
    // marker come two length bytes and one of precision, then the height and the width, each high
    // byte first. JPEG has no checksum to bring up to date.
    const size_t sof = b.find("\xFF\xC0");
    b[sof + 5] = static_cast<char>(height >> 8);
    b[sof + 6] = static_cast<char>(height);
    b[sof + 7] = static_cast<char>(width >> 8);
    b[sof + 8] = static_cast<char>(width);
    return b;
}

// A TIFF fixture of either byte order with some tags of its first directory set to LONG
// values.
Bytes TiffWithTags(const char* name, std::initializer_list<std::pair<int, uint32_t>> tags)
{
    Bytes b = Fixture(name);
    const bool big = b[0] == 'M';
    // Reads n bytes in the file's own order: bytes 01 02 give 0x0102 in an "MM" file and 0x0201 in
    // an "II" file. The put below is its inverse.
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (big ? 8 * (n - 1 - i) : 8 * i);
        return v;
    };
    auto put = [&](size_t at, int n, uint32_t v) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<char>(v >> (big ? 8 * (n - 1 - i) : 8 * i));
    };
    const uint32_t ifd = get(4, 4);
    const uint32_t count = get(ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        // A tag that the directory lacks is passed over, not added, so the fixture must already
        // contain each tag to be forged.
        for (const auto& [tag, value] : tags)
            if (get(e, 2) == static_cast<uint32_t>(tag)) {
                // The entry may have been a SHORT, which cannot hold 100000 and in big-endian
                // files uses only the first two bytes of the field. The count is left alone, so
                // this suits entries with a single value.
                put(e + 2, 2, 4);  // LONG
                put(e + 8, 4, value);
            }
    }
    return b;
}

// Changes ImageWidth and ImageLength only. The strip entries and the data stay, so the head can
// claim far more than the file holds.
Bytes TiffOfSize(uint32_t width, uint32_t height)
{
    return TiffWithTags("tiff-g8-lzw.tif", {{256, width}, {257, height}});
}

Bytes BmpOfSize(int32_t width, int32_t height)
{
    Bytes b = Fixture("bmp-rgb24.bmp");
    // The sizes follow the 14-byte file header and the 4-byte length of the info header. memcpy
    // keeps the host's byte order, which matches BMP only on a little-endian machine.
    std::memcpy(&b[18], &width, 4);
    std::memcpy(&b[22], &height, 4);
    return b;
}

// An RLE8 file whose codes stop before the end of the picture.
Bytes BmpRleWithoutEnd()
{
    Bytes b = Fixture("bmp-rle8.bmp");
    // The head still announces the full picture; only the last 30 bytes, with the closing codes,
    // are gone.
    return b.substr(0, b.size() - 30);
}

struct Damaged {
    const char* name;
    // A function rather than the bytes, so that fixtures are read and forged while a test runs and
    // a failed check in Fixture belongs to that test, not to the setup of the table.
    std::function<Bytes()> bytes;
    const char* reason;  // a part of the message
    ImportLimits limits;
};

// The table below copies both limits as it is initialised, so they have to be defined above it.
const ImportLimits kDefault;
// The first number limits a side, the second the bytes. 5000 x 5000 needs 25,000,000 bytes at one
// byte per pixel, over these 16 MiB (16,777,216) but far below 1 GiB.
const ImportLimits kSmall{65535, 16u << 20};

// Each reason shows which check is expected to answer. An oversized PNG or JPEG is refused for the
// memory it would need, whereas the huge PNM and BMP heads are refused for their content, as the
// data behind them is missing. The 33 bytes of png_head_only are the signature (8) and the
// complete IHDR chunk (25). In pnm_sample_above_maxval the second sample is 0x80 = 128, over the
// maxval of 100.
const Damaged kDamaged[] = {
    {"empty", [] { return Bytes(); }, "Unsupported file format", kDefault},
    {"text", [] { return Bytes("hello, world\n"); }, "Unsupported file format", kDefault},
    {"png_truncated", [] { return Truncated("png-rgba16.png"); }, "not a PNG file", kDefault},
    {"png_head_only", [] { return Fixture("png-g8.png").substr(0, 33); }, "not a PNG file",
     kDefault},
    {"png_bad_idat_crc", [] { return PngWithDamagedIdat(true); }, "not a PNG file: IDAT: CRC error",
     kDefault},
    {"png_corrupt_idat", [] { return PngWithDamagedIdat(false); },
     "not a PNG file: IDAT: ", kDefault},
    {"png_wider_than_65535", [] { return PngOfSize(70000, 1); }, "exceeds user limit", kDefault},
    {"png_bomb_over_1_gib", [] { return PngOfSize(40000, 40000); }, "would need", kDefault},
    {"png_bomb_over_limit", [] { return PngOfSize(5000, 5000); }, "would need", kSmall},
    {"png_zero_size", [] { return PngOfSize(0, 5); }, "not a PNG file", kDefault},
    {"jpeg_truncated", [] { return Truncated("jpeg-progressive.jpg"); }, "not a JPEG file",
     kDefault},
    {"jpeg_truncated_baseline", [] { return Truncated("jpeg-ycc.jpg"); }, "not a JPEG file",
     kDefault},
    {"jpeg_corrupt_data", JpegWithCorruptData, "not a JPEG file", kDefault},
    {"jpeg_bomb_over_1_gib", [] { return JpegOfSize(60000, 60000); }, "would need", kDefault},
    {"jpeg_zero_size", [] { return JpegOfSize(0, 16); }, "not a JPEG file", kDefault},
    {"tiff_truncated", [] { return Truncated("tiff-rgb8-zip-tiled.tif"); }, "not a TIFF file",
     kDefault},
    {"tiff_truncated_strips", [] { return Truncated("tiff-g16-mm.tif"); }, "not a TIFF file",
     kDefault},
    {"tiff_taller_than_its_strips", [] { return TiffOfSize(37, 2000); }, "not a TIFF file",
     kDefault},
    {"tiff_huge_tiles",
     [] {
         // Tags 322 and 323 are the tile width and length. One tile of 2^20 x 2^20 pixels makes
         // 2^40, more than 32-bit arithmetic can hold.
         return TiffWithTags("tiff-rgb8-zip-tiled.tif", {{322, 1u << 20}, {323, 1u << 20}});
     },
     "TIFF", kDefault},
    {"tiff_wider_than_65535", [] { return TiffOfSize(100000, 21); }, "at most 65535", kDefault},
    {"tiff_bomb_over_1_gib", [] { return TiffOfSize(60000, 60000); }, "TIFF", kDefault},
    {"webp_truncated", [] { return Truncated("webp-lossy.webp"); }, "not a WebP file", kDefault},
    {"webp_truncated_lossless", [] { return Truncated("webp-lossless-rgba.webp"); },
     "not a WebP file", kDefault},
    {"webp_bomb_over_limit", [] { return Fixture("webp-lossy.webp"); }, "would need",
     ImportLimits{65535, 4096}},
    {"pnm_truncated_raw", [] { return Truncated("pnm-p6-16.ppm"); }, "the file ends early",
     kDefault},
    {"pnm_truncated_plain", [] { return Truncated("pnm-p2.pgm"); }, "not a PNM file", kDefault},
    {"pnm_bomb_over_1_gib", [] { return Bytes("P5 60000 60000 255\n"); }, "not a PNM file",
     kDefault},
    {"pnm_wider_than_65535", [] { return Bytes("P2 70000 1 255\n0\n"); }, "at most 65535",
     kDefault},
    {"pnm_maxval_zero", [] { return Bytes("P2 1 1 0\n0\n"); }, "maxval", kDefault},
    {"pnm_maxval_too_large", [] { return Bytes("P2 1 1 65536\n0\n"); }, "maxval", kDefault},
    {"pnm_sample_above_maxval", [] { return Bytes("P5 2 1 100\n\x10\x80"); }, "above maxval",
     kDefault},
    {"pnm_plain_sample_above_maxval", [] { return Bytes("P2 2 1 100\n5 101\n"); }, "not a PNM file",
     kDefault},
    {"pnm_bad_bit", [] { return Bytes("P1 2 1\n0 2\n"); }, "not a PNM file", kDefault},
    {"bmp_truncated", [] { return Truncated("bmp-rgb24.bmp"); }, "the file ends early", kDefault},
    {"bmp_rle_without_end", BmpRleWithoutEnd, "the file ends early", kDefault},
    {"bmp_bomb_over_1_gib", [] { return BmpOfSize(60000, 60000); }, "the file ends early",
     kDefault},
    {"bmp_wider_than_65535", [] { return BmpOfSize(70000, 1); }, "at most 65535", kDefault},
    {"bmp_zero_height", [] { return BmpOfSize(37, 0); }, "not a BMP file", kDefault},
};

class DamagedImport : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedImport, IsRefusedCleanly)
{
    const Damaged& d = GetParam();
    const Bytes bytes = d.bytes();
    // A copy of exactly the file's size, so that ASan sees any read past its end.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    CGrayImage image;
    ::testing::internal::CaptureStderr();
    // Only the import runs between starting and ending the capture, so whatever is caught was
    // written by it.
    const ImportResult result = ImportImage(exact.data(), exact.size(), image, d.limits);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.ok);
    // The reason may stand anywhere in the message; a mismatch prints the full text.
    EXPECT_NE(result.error.find(d.reason), std::string::npos) << result.error;
    // The image started out empty, so a refusal must leave it without a raster, even when decoding
    // failed halfway.
    EXPECT_FALSE(image.m_bAllocated);
    EXPECT_EQ(image.m_pPixels, nullptr);
    EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedImport, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<Damaged>& info) {
                             // GoogleTest builds the test's name from this, so the names in the
                             // table must be unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// A refusal leaves a raster that was already there as it was.
TEST(DamagedImport, KeepsTheRasterItReplacesNot)
{
    CGrayImage image;
    image.Allocate(3, 2);
    // Marks the last of the six pixels, so a raster that was cleared or replaced would show.
    image.m_pPixels[5] = 77;
    const Bytes bytes = Truncated("png-g8.png");
    const ImportResult result =
        ImportImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image);
    EXPECT_FALSE(result.ok);
    // ASSERT stops here if the size has changed, before the pixel at index 5 is read.
    ASSERT_EQ(image.m_nWidth, 3);
    EXPECT_EQ(image.m_pPixels[5], 77);
}

}  // namespace
