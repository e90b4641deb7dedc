// The TIFF reader: one strip and several, the silent refusals, and every refusal with a message.

#include "ImageFiles.h"

namespace {

// Copies the raster out as one run of width x height bytes, rows top-down with no padding, so it
// can be compared directly with TestPixels. One factor is widened to size_t first, so the product
// is not computed in int.
std::vector<uint8_t> Pixels(const CGrayImage& image)
{
    return {image.m_pPixels,
            image.m_pPixels + static_cast<size_t>(image.m_nWidth) * image.m_nHeight};
}

// The base fixture swaps in a recording message sink for the length of each test. A test reads the
// messages through Take, which also empties the list, so each check sees only what came since the
// last one.
class TiffFiles : public RecordedMessages {};

TEST_F(TiffFiles, AcceptedLayouts)
{
    struct Case {
        const char* what;
        TiffLayout layout;
    };
    // An empty TiffLayout is the 6 x 4 picture in one strip, and each other case changes only the
    // fields under test.
    const Case cases[] = {
        {"one strip, LONG fields", {}},
        {"one strip, SHORT width and height",
         [] {
             TiffLayout s;
             s.sizeType = kShort;
             return s;
         }()},
        {"strips of one row, LONG arrays",
         [] {
             TiffLayout s;
             // Four strips need 4 x 4 = 16 bytes per array, so the value fields hold the arrays'
             // offsets instead of the numbers themselves.
             s.rowsPerStrip = 1;
             return s;
         }()},
        {"strips of three rows, the last one short, SHORT arrays",
         [] {
             TiffLayout s;
             s.width = 13;
             s.height = 10;
             // Ten rows in threes give strips of 39, 39, 39 and 13 bytes. Four SHORTs take 8
             // bytes, still too many for the value field.
             s.rowsPerStrip = 3;
             s.stripType = kShort;
             return s;
         }()},
        {"two SHORT strips held in the value field",
         [] {
             TiffLayout s;
             // Two strips of 12 bytes start at 8 and 20. As SHORTs both offsets fit the 4-byte
             // field, packed as 8 | 20 << 16, so a reader that took the field for an array's
             // offset would go astray.
             s.rowsPerStrip = 2;
             s.stripType = kShort;
             return s;
         }()},
        {"no BitsPerSample entry",
         [] {
             TiffLayout s;
             s.bitsPerSample = false;
             return s;
         }()},
        {"65535 pixels wide",
         [] {
             TiffLayout s;
             // The widest picture accepted: 65536 is refused in RefusedFilesNameTheirFault.
             s.width = 65535;
             s.height = 1;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool direct : {false, true}) {
            // Each entry point gets its own file and image, so neither the read position nor the
            // raster carries over.
            CMemFile file(MakeTiff(c.layout));
            CGrayImage image;
            ASSERT_TRUE(direct ? image.ReadTiff(file) : image.ReadImage(file));
            EXPECT_EQ(image.m_nWidth, c.layout.width);
            EXPECT_EQ(image.m_nHeight, c.layout.height);
            EXPECT_EQ(Pixels(image), TestPixels(c.layout.width, c.layout.height));
            EXPECT_EQ(image.m_bAllocated, 1);
        }
    }
    // The messages of all passes pile up until here, so one check covers every layout.
    EXPECT_TRUE(Take().empty());
}

TEST_F(TiffFiles, StripBytesBeyondTheRasterAreDropped)
{
    // The strip is followed by the directory, so a larger count still lies inside the file.
    const auto good = MakeTiff({});
    // The 6 x 4 picture needs 24 bytes, at offsets 8 to 31. A count of 44 runs on into the
    // directory at 32, and none of those 20 bytes may reach the raster. A count of 23 is refused
    // instead.
    CMemFile file(Patched(good, EntryAt(good, 279) + 8, 24 + 20));
    CGrayImage image;
    ASSERT_TRUE(image.ReadImage(file));
    EXPECT_EQ(Pixels(image), TestPixels(6, 4));
}

TEST_F(TiffFiles, SilentRefusals)
{
    const TiffLayout deep = [] {
        TiffLayout s;
        // Only the BitsPerSample field changes; MakeTiff still writes one byte per pixel.
        s.bits = 16;
        return s;
    }();
    const TiffLayout second = [] {
        TiffLayout s;
        // Offset 8 is where the pixels start, not a real directory, so the nonzero link alone must
        // bring the refusal.
        s.nextDirectory = 8;
        return s;
    }();
    for (const TiffLayout& layout : {deep, second}) {
        for (bool direct : {false, true}) {
            CMemFile file(MakeTiff(layout));
            CGrayImage image;
            EXPECT_FALSE(direct ? image.ReadTiff(file) : image.ReadImage(file));
            EXPECT_TRUE(Take().empty());
            EXPECT_EQ(image.m_bAllocated, 0);
            EXPECT_EQ(image.m_pPixels, nullptr);
        }
    }
}

TEST_F(TiffFiles, BigEndianIsNoImageButTheTiffReaderSaysWhy)
{
    // Only the two letters of the order mark change; ByteWriter still writes every number low byte
    // first.
    const auto bytes = MakeTiff([] {
        TiffLayout s;
        s.order = "MM";
        return s;
    }());
    CMemFile file(bytes);
    CGrayImage image;
    EXPECT_FALSE(image.ReadImage(file));
    EXPECT_TRUE(Take().empty());
    // Both calls share one file object, so the position goes back to the start before the second
    // read.
    file.Seek(0);
    EXPECT_FALSE(image.ReadTiff(file));
    EXPECT_EQ(Take(), Messages{"Invalid TIFF file"});
}

TEST_F(TiffFiles, RefusedFilesNameTheirFault)
{
    const std::string invalid = "Invalid TIFF file";
    const std::string readError = "Read error";
    auto layout = [](auto change) {
        TiffLayout s;
        change(s);
        return MakeTiff(s);
    };
    const auto good = MakeTiff({});
    // A directory entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8. Patched works on
    // a copy, so good stays usable for the next case.
    auto value = [&](uint16_t tag, uint32_t v) { return Patched(good, EntryAt(good, tag) + 8, v); };
    const auto strips = layout([](TiffLayout& s) { s.rowsPerStrip = 1; });
    auto typed = [](std::vector<uint8_t> b, uint16_t tag, uint8_t type) {
        // Writes the low byte alone, which is enough because the types MakeTiff stores are below
        // 256 and their high byte is 0.
        b[EntryAt(b, tag) + 2] = type;
        return b;
    };
    auto counted = [](std::vector<uint8_t> b, uint16_t tag, uint8_t count) {
        b[EntryAt(b, tag) + 4] = count;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Several cases sit one step past a limit: 7 of the 8 header bytes, width 65536, 23 strip
    // bytes for 24 pixels. The strip moved to size - 10 has 24 bytes to read and only 10 left. A
    // strip array outside the file counts as invalid, while strip data or a directory outside it
    // is a read error.
    const Case cases[] = {
        {"header of 7 bytes", {good.begin(), good.begin() + 7}, readError},
        {"version 43", layout([](TiffLayout& s) { s.version = 43; }), invalid},
        {"LZW compressed", layout([](TiffLayout& s) { s.compression = 5; }), invalid},
        {"no ImageWidth", layout([](TiffLayout& s) { s.omit = {256}; }), invalid},
        {"no ImageLength", layout([](TiffLayout& s) { s.omit = {257}; }), invalid},
        {"no StripOffsets", layout([](TiffLayout& s) { s.omit = {273}; }), invalid},
        {"no StripByteCounts", layout([](TiffLayout& s) { s.omit = {279}; }), invalid},
        {"width 0", layout([](TiffLayout& s) { s.width = 0; }), invalid},
        {"width 65536", value(256, 65536), invalid},
        {"fewer strip bytes than width x height", value(279, 23), invalid},
        {"strip offsets of type RATIONAL", typed(good, 273, 5), invalid},
        {"strip byte counts of type BYTE", typed(strips, 279, 1), invalid},
        {"no strip offsets in the array", counted(good, 273, 0), invalid},
        {"strip arrays of different lengths", counted(strips, 279, 3), invalid},
        {"strip array outside the file", Patched(strips, EntryAt(strips, 273) + 8, 0xFFFFFF00u),
         invalid},
        {"strip outside the file", value(273, 0xFFFFFFF0u), readError},
        {"strip running past the end", value(273, static_cast<uint32_t>(good.size() - 10)),
         readError},
        {"directory outside the file", Patched(good, 4, 0x7FFFFFF0u), readError},
        {"directory cut short", {good.begin(), good.end() - 5}, readError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool direct : {false, true}) {
            CMemFile file(c.bytes);
            CGrayImage image;
            EXPECT_FALSE(direct ? image.ReadTiff(file) : image.ReadImage(file));
            // Comparing the whole list also fails on a second message. Both entry points must
            // report the same text here, unlike for the "MM" mark.
            EXPECT_EQ(Take(), Messages{c.message});
            EXPECT_EQ(image.m_bAllocated, 0);
            EXPECT_EQ(image.m_pPixels, nullptr);
        }
    }
}

}  // namespace
