// The BMP reader and writer: the accepted layout, every refusal and its message, round trips.

#include "ImageFiles.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Feeds BMP bytes, from sample files or built in memory by MakeBmp, through CGrayImage and
// compares size, pixels, m_nImageSize and recorded messages with what the layout implies.
// ReadImage picks the reader from the file's head, while ReadBitmap goes straight to the BMP
// reader, so some tests run both. The write tests pin the exact bytes first and then read written
// files back. Take empties the message record, so each check sees only what was reported since the
// previous Take.
std::string DataPath(const std::string& name)
{
    return std::string(TYX_TEST_DATA) + "/" + name;
}

// Copies width x height bytes, because the rows lie in memory without padding. m_nImageSize counts
// the padded rows of the file, so using it as the length here would run past the block: for 131 x
// 97 it is 12804 against 12707 pixels. The image must already hold pixels.
std::vector<uint8_t> Pixels(const CGrayImage& image)
{
    return {image.m_pPixels,
            image.m_pPixels + static_cast<size_t>(image.m_nWidth) * image.m_nHeight};
}

class ImageFiles : public RecordedMessages {};

TEST_F(ImageFiles, BmpAndTiffOfOneSizeHoldTheSamePixels)
{
    for (const char* name : {"camera128", "camera131x97", "camera256"}) {
        SCOPED_TRACE(name);
        CGrayImage bmp, tif;
        CFile bmpFile(DataPath(std::string(name) + ".bmp"), CFile::modeRead);
        CFile tifFile(DataPath(std::string(name) + ".tif"), CFile::modeRead);
        ASSERT_TRUE(bmp.ReadImage(bmpFile));
        ASSERT_TRUE(tif.ReadImage(tifFile));
        EXPECT_EQ(bmp.m_nWidth, tif.m_nWidth);
        EXPECT_EQ(bmp.m_nHeight, tif.m_nHeight);
        EXPECT_EQ(Pixels(bmp), Pixels(tif));
        EXPECT_EQ(bmp.m_bAllocated, 1);
        EXPECT_EQ(tif.m_bAllocated, 1);
    }
    CGrayImage odd;
    CFile oddFile(DataPath("camera131x97.bmp"), CFile::modeRead);
    ASSERT_TRUE(odd.ReadImage(oddFile));
    EXPECT_EQ(odd.m_nWidth, 131);
    EXPECT_EQ(odd.m_nHeight, 97);
    // Rows are padded to a multiple of 4 bytes in the file, so 131 pixels take 132 bytes, and
    // m_nImageSize keeps that padded total.
    EXPECT_EQ(odd.m_nImageSize, 132u * 97u);
    EXPECT_TRUE(Take().empty());
}

// The test picture comes back from every accepted variant of the layout.
TEST_F(ImageFiles, AcceptedBitmapVariants)
{
    struct Case {
        const char* what;
        BmpLayout layout;
        uint32_t imageSize;  // m_nImageSize afterwards
    };
    // The default layout has 3 rows of 8 bytes, hence 24. The stride follows from biSizeImage
    // divided by the height, rounded down.
    const Case cases[] = {
        {"biSizeImage given", {}, 24},
        {"biSizeImage 0 is computed from bit count, width and height",
         [] {
             BmpLayout s;
             s.sizeImage = 0;
             return s;
         }(),
         24},
        {"biSizeImage above stride x height by height - 1 bytes keeps the stride",
         [] {
             BmpLayout s;
             // 26 / 3 is still 8, so the rows are found at the same places although m_nImageSize
             // keeps the 26 of the file. One byte more would give a stride of 9.
             s.sizeImage = 24 + 2;
             return s;
         }(),
         26},
        {"a wider stride from the file is honoured",
         [] {
             BmpLayout s;
             // 12 bytes x 3 rows give 36; the extra bytes of each row must not turn up among the
             // pixels.
             s.stride = 12;
             return s;
         }(),
         36},
        {"a colour palette is read as its indices",
         [] {
             BmpLayout s;
             s.colourPalette = true;
             return s;
         }(),
         24},
        {"width 4 needs no padding",
         [] {
             BmpLayout s;
             s.width = 4;
             return s;
         }(),
         12},
        {"65535 pixels wide",
         [] {
             BmpLayout s;
             // 65535 is the largest side accepted. The padded row is one byte longer than that, so
             // the stride itself no longer fits 16 bits.
             s.width = 65535;
             s.height = 1;
             return s;
         }(),
         65536},
        {"65535 rows",
         [] {
             BmpLayout s;
             s.width = 1;
             s.height = 65535;
             return s;
         }(),
         4u * 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemFile file(MakeBmp(c.layout));
        CGrayImage image;
        ASSERT_TRUE(image.ReadImage(file));
        EXPECT_EQ(image.m_nWidth, c.layout.width);
        EXPECT_EQ(image.m_nHeight, c.layout.height);
        EXPECT_EQ(image.m_nImageSize, c.imageSize);
        // A wrong stride or row order would shift the pixels even where the size is right, so the
        // whole raster is compared.
        EXPECT_EQ(Pixels(image), TestPixels(c.layout.width, c.layout.height));
    }
    EXPECT_TRUE(Take().empty());
}

TEST_F(ImageFiles, RefusedBitmapsNameTheirFault)
{
    const std::string readError = "Read error";
    const std::string unsupported = "Unsupported format of bitmap file";
    // Applies one change to an otherwise valid layout, so that a refusal can only come from that
    // change.
    auto layout = [](auto change) {
        BmpLayout s;
        change(s);
        return MakeBmp(s);
    };
    // The intact file, from which the truncated cases take a prefix.
    auto good = MakeBmp({});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The cuts fall inside a known part: 13 bytes are one short of the 14-byte file header, and
    // 600 lie within the palette, which runs from byte 54 to 1077. Data that ends early gives the
    // read error, a layout that is not accepted the other message. The pixel block of 23 bytes is
    // one short of the 24 needed.
    const Case cases[] = {
        {"file header of 13 bytes", {good.begin(), good.begin() + 13}, readError},
        {"palette cut short", {good.begin(), good.begin() + 600}, readError},
        {"24-bit file (bfOffBits 54)", layout([](BmpLayout& s) { s.offBits = 54; }), unsupported},
        {"4-bit file with 16 colours (bfOffBits 118)",
         layout([](BmpLayout& s) { s.offBits = 118; }), unsupported},
        {"larger info header (bfOffBits 1102)", layout([](BmpLayout& s) { s.offBits = 1102; }),
         unsupported},
        {"pixel block shorter than the rows", layout([](BmpLayout& s) { s.pixelBytes = 23; }),
         readError},
        {"no pixel block at all", layout([](BmpLayout& s) { s.pixelBytes = 0; }), readError},
        {"stride below the width", layout([](BmpLayout& s) { s.sizeImage = 4 * 3; }), unsupported},
        {"4 bits per pixel with a full palette", layout([](BmpLayout& s) { s.bitCount = 4; }),
         unsupported},
        {"1 bit per pixel", layout([](BmpLayout& s) { s.bitCount = 1; }), unsupported},
        {"24 bits per pixel", layout([](BmpLayout& s) { s.bitCount = 24; }), unsupported},
        {"run-length compressed", layout([](BmpLayout& s) { s.compression = 1; }), unsupported},
        {"negative height (rows top-down)", layout([](BmpLayout& s) { s.height = -3; }),
         unsupported},
        {"width 0", layout([](BmpLayout& s) { s.width = 0; }), unsupported},
        {"height 0", layout([](BmpLayout& s) { s.height = 0; }), unsupported},
        {"width 65536", layout([](BmpLayout& s) {
             s.width = 65536;
             s.height = 1;
         }),
         unsupported},
        {"height 65536", layout([](BmpLayout& s) {
             s.width = 1;
             s.height = 65536;
         }),
         unsupported},
        {"negative width", layout([](BmpLayout& s) { s.width = -5; }), unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both entry points must refuse with the same single message. The file is made anew for
        // each, so that both start at byte 0.
        for (bool direct : {false, true}) {
            CMemFile file(c.bytes);
            CGrayImage image;
            EXPECT_FALSE(direct ? image.ReadBitmap(file) : image.ReadImage(file));
            EXPECT_EQ(Take(), Messages{c.message});
            EXPECT_EQ(image.m_bAllocated, 0);
            // A refusal leaves no pixel block behind, also when it comes after the headers were
            // read, as with the short pixel blocks.
            EXPECT_EQ(image.m_pPixels, nullptr);
        }
    }
}

TEST_F(ImageFiles, WrongSignatureIsSeenOnlyByTheBitmapReader)
{
    auto bytes = MakeBmp({});
    // The head now reads "BA". ReadBitmap reports it, but ReadImage finds no format it knows and
    // returns false without a message.
    bytes[1] = 'A';
    CMemFile file(bytes);
    CGrayImage image;
    EXPECT_FALSE(image.ReadBitmap(file));
    EXPECT_EQ(Take(), Messages{"Invalid bitmap file"});
    // The first reader has moved the file position, and ReadImage must see the head from its
    // start.
    file.Seek(0);
    EXPECT_FALSE(image.ReadImage(file));
    EXPECT_TRUE(Take().empty());
}

TEST_F(ImageFiles, TooShortToTellIsNoImage)
{
    // The last entry is a big-endian TIFF signature with nothing after it, so even a complete
    // signature does not make an image.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'B'}, std::vector<uint8_t>{'I'},
          std::vector<uint8_t>{'P', '5'}, std::vector<uint8_t>{'M', 'M', 0, 42}}) {
        CMemFile file(bytes);
        CGrayImage image;
        EXPECT_FALSE(image.ReadImage(file));
        EXPECT_EQ(image.m_bAllocated, 0);
    }
    EXPECT_TRUE(Take().empty());
}

TEST_F(ImageFiles, ThreeByTwoIsWrittenByteForByte)
{
    CGrayImage image;
    image.Allocate(3, 2);
    // Top row first, as the raster keeps it; the file holds the rows the other way round.
    const uint8_t rows[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(image.m_pPixels, rows, 6);
    CMemFile file;
    EXPECT_TRUE(image.WriteBitmap(file));
    EXPECT_EQ(image.m_nImageSize, 8u);

    ByteWriter want;
    // The pixels start at 14 + 40 + 256 x 4 = 1078, and two rows of 4 bytes bring the file to
    // 1086.
    want.Text("BM").U32(1086).U16(0).U16(0).U32(1078);
    // The eighth field here, biSizeImage, is written as 0 although m_nImageSize is 8, so a reader
    // has to work out the stride from the width.
    want.U32(40).U32(3).U32(2).U16(1).U16(8).U32(0).U32(0).U32(4723).U32(4723).U32(0).U32(0);
    for (uint32_t i = 0; i < 256; ++i)
        want.U8(i).U8(i).U8(i).U8(0);
    want.U8(4).U8(5).U8(6).U8(0).U8(1).U8(2).U8(3).U8(0);  // bottom row first, padded to 4
    EXPECT_EQ(file.Data(), want.bytes);
}

TEST_F(ImageFiles, WrittenBitmapsReadBackUnchanged)
{
    for (auto [w, h] : {std::pair{5, 3}, std::pair{1, 1}, std::pair{8, 2}, std::pair{131, 97}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        CGrayImage image;
        image.Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        const auto pixels = TestPixels(w, h);
        std::memcpy(image.m_pPixels, pixels.data(), pixels.size());
        CMemFile file;
        image.WriteBitmap(file);
        // Rounds up to a multiple of 4: 1 gives 4, 5 gives 8, 131 gives 132, and 8 stays 8.
        const uint32_t stride = (w + 3) / 4 * 4;
        EXPECT_EQ(image.m_nImageSize, stride * h);
        EXPECT_EQ(file.Data().size(), 1078 + stride * h);

        // Writing leaves the position at the end of the file, so it has to go back before the
        // read.
        file.Seek(0);
        CGrayImage back;
        ASSERT_TRUE(back.ReadImage(file));
        EXPECT_EQ(back.m_nWidth, w);
        EXPECT_EQ(back.m_nHeight, h);
        EXPECT_EQ(Pixels(back), pixels);
    }
    // Five wide: a stride of 8 with three pad bytes of 0 at the end of every row.
    CGrayImage five;
    five.Allocate(5, 1);
    // Any value but 0 would do: it tells the pixels from the pad bytes.
    std::memset(five.m_pPixels, 9, 5);
    CMemFile file;
    five.WriteBitmap(file);
    EXPECT_EQ(std::vector<uint8_t>(file.Data().begin() + 1078, file.Data().end()),
              (std::vector<uint8_t>{9, 9, 9, 9, 9, 0, 0, 0}));
}

}  // namespace
