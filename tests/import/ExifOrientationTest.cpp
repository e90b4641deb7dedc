// The one reader of IFD0's Orientation, as EXIF kept with a picture (a TIFF structure) and as
// a JPEG APP1 segment holds it ("Exif\0\0" first, the header taken by its byte order mark).

#include "import/Exif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A TIFF structure whose IFD0 holds one entry: `tag` of type SHORT with `value`.
std::vector<uint8_t> Tiff(bool big, uint16_t tag, uint16_t value, const char* magic = nullptr)
{
    std::vector<uint8_t> t(8 + 2 + 12 + 4, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        t[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
        t[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    };
    std::memcpy(t.data(), magic ? magic : big ? "MM\0*" : "II*\0", 4);
    put16(big ? 6 : 4, 8);  // IFD0 at 8
    put16(8, 1);            // one entry
    put16(10, tag);
    put16(12, 3);  // SHORT
    put16(big ? 16 : 14, 1);
    put16(18, value);
    return t;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n)
{
    bytes.resize(bytes.size() - n);
    return bytes;
}

std::vector<uint8_t> App1(std::vector<uint8_t> tiff)
{
    tiff.insert(tiff.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return tiff;
}

TEST(ExifOrientation, BothReadersAgreeAndDifferOnlyInTheHeader)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> tiff;
        int kept, jpeg;  // ExifOrientation, JpegExifOrientation of the same bytes
    };
    const std::vector<Case> cases = {
        {"little-endian", Tiff(false, 0x0112, 6), 6, 6},
        {"big-endian", Tiff(true, 0x0112, 8), 8, 8},
        {"no orientation tag", Tiff(false, 0x010F, 6), 1, 1},
        {"value out of range", Tiff(true, 0x0112, 9), 1, 1},
        {"byte order mark without 42", Tiff(false, 0x0112, 3, "II\0\0"), 1, 3},
        {"no byte order mark", Tiff(false, 0x0112, 3, "IM*\0"), 1, 1},
        {"directory cut short", Cut(Tiff(false, 0x0112, 6), 8), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importer::ExifOrientation(c.tiff.data(), c.tiff.size()), c.kept);
        const std::vector<uint8_t> app1 = App1(c.tiff);
        EXPECT_EQ(importer::JpegExifOrientation(app1.data(), app1.size()), c.jpeg);
    }
    // The segment's prefix is asked for.
    const std::vector<uint8_t> bare = Tiff(false, 0x0112, 6);
    std::vector<uint8_t> wrong = App1(bare);
    wrong[0] = 'X';
    EXPECT_EQ(importer::JpegExifOrientation(wrong.data(), wrong.size()), 1);
    EXPECT_EQ(importer::JpegExifOrientation(bare.data(), bare.size()), 1);
}

}  // namespace
