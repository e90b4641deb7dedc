// A small forged file must not make a reader ask for memory or reads that the file cannot
// back: every reader checks the byte counts of its head against the file before allocating.
// (The sanitizer run adds a low allocation limit, so an allocation that slips through fails.)

#include "ImageFiles.h"
#include "TestFiles.h"

#include <algorithm>

namespace {

class ForgedHeads : public RecordedMessages {};

// Many strips that all cover the same bytes of a small file add up to a huge raster.
std::vector<uint8_t> OverlappingStrips(uint32_t width, uint32_t height, uint32_t strips)
{
    ByteWriter w;
    const uint32_t arrays = 8;
    const uint32_t ifd = arrays + 8 * strips;
    const uint32_t length = ifd + 2 + 12 * 5 + 4;
    w.Text("II").U16(42).U32(ifd);
    for (uint32_t s = 0; s < strips; ++s)
        w.U32(8);
    for (uint32_t s = 0; s < strips; ++s)
        w.U32(length - 8);
    w.U16(5);
    w.U16(256).U16(kLong).U32(1).U32(width);
    w.U16(257).U16(kLong).U32(1).U32(height);
    w.U16(258).U16(kShort).U32(1).U32(8);
    w.U16(273).U16(kLong).U32(strips).U32(arrays);
    w.U16(279).U16(kLong).U32(strips).U32(arrays + 4 * strips);
    w.U32(0);
    EXPECT_EQ(w.bytes.size(), length);
    return w.bytes;
}

TEST_F(ForgedHeads, AreRefusedBeforeAnythingLargeIsAskedFor)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"BMP of 65535 x 65535 with 16 pixel bytes",
         [] {
             BmpLayout s;
             s.width = 65535;
             s.height = 65535;
             s.sizeImage = 0;
             s.pixelBytes = 16;
             return MakeBmp(s);
         }(),
         "Read error"},
        {"BMP of 1 x 1 claiming a 4 GB pixel block",
         [] {
             BmpLayout s;
             s.width = 1;
             s.height = 1;
             s.sizeImage = 0xFFFFFFFFu;
             return MakeBmp(s);
         }(),
         "Read error"},
        {"TIFF of 65535 x 65535 in one strip of 24 bytes",
         [] {
             auto b = MakeTiff({});
             b = Patched(b, EntryAt(b, 256) + 8, 65535);
             b = Patched(b, EntryAt(b, 257) + 8, 65535);
             return Patched(b, EntryAt(b, 279) + 8, 65535u * 65535u);
         }(),
         "Read error"},
        {"TIFF of 1024 x 1024 from 400 strips over the same 3 kB",
         OverlappingStrips(1024, 1024, 400), "Read error"},
        {"TIFF of 65535 x 65535 from 24000 strips over the same 190 kB",
         OverlappingStrips(65535, 65535, 24000), "Read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpyFile file(c.bytes);
        CGrayImage image;
        EXPECT_FALSE(image.ReadImage(file));
        EXPECT_EQ(Take(), Messages{c.message});
        EXPECT_EQ(image.m_pPixels, nullptr);
        EXPECT_LE(file.m_largest, c.bytes.size());
    }
}

}  // namespace
