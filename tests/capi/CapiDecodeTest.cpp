// Decoding untrusted files through the C interface: a file's facts from its head alone.

#include "TestFiles.h"

#include <tyx/tyx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const std::string& path)
{
    const std::string s = ReadWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// Every stored file of every version.
std::vector<std::string> StoredFiles()
{
    std::vector<std::string> files;
    for (const char* folder : {"conformance", "conformance-color", "conformance-v3", "golden"})
        for (const auto& entry : std::filesystem::directory_iterator(TestData(folder)))
            if (entry.path().extension() == ".tyx")
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool SameInfo(const tyx_info& a, const tyx_info& b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.format == b.format && a.version == b.version && a.chroma == b.chroma &&
           a.default_passes == b.default_passes && a.encoding_time == b.encoding_time;
}

}  // namespace

// 64 bytes of any stored file tell what the whole file does, and what its decode gives.
TEST(CapiInfo, APrefixOf64BytesTellsWhatTheWholeFileDoes)
{
    const std::vector<std::string> files = StoredFiles();
    std::vector<int> versions;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = FileBytes(path);
        tyx_info whole, prefix;
        ASSERT_EQ(tyx_get_info(file.data(), file.size(), &whole), TYX_OK);
        ASSERT_EQ(tyx_get_info(file.data(), std::min<size_t>(file.size(), 64), &prefix), TYX_OK);
        EXPECT_TRUE(SameInfo(whole, prefix));
        versions.push_back(whole.version);
        uint8_t* pixels = nullptr;
        uint32_t width = 0, height = 0;
        int channels = 0;
        ASSERT_EQ(tyx_decode(file.data(), file.size(), 1, -1, &pixels, &width, &height, &channels),
                  TYX_OK);
        tyx_free(pixels);
        EXPECT_EQ(width, whole.width);
        EXPECT_EQ(height, whole.height);
        EXPECT_EQ(channels, whole.channels);
        // The prefix is no file to decode.
        if (file.size() > 64) {
            EXPECT_EQ(tyx_decode(file.data(), 64, 1, -1, &pixels, &width, &height, &channels),
                      TYX_ERROR_TRUNCATED_FILE);
        }
    }
    for (int version = 0; version <= 3; ++version)
        EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end())
            << "no stored file of version " << version;
}

// What the head's own bytes show to be wrong is refused without the rest of the file.
TEST(CapiInfo, TheHeadsFaultsAreRefused)
{
    const Bytes grey3 = FileBytes(TestData("conformance-v3/g-camera131x97-q75.tyx"));
    const Bytes colour3 = FileBytes(TestData("conformance-v3/c-blobs37x23-420-q40.tyx"));
    const Bytes grey1 = FileBytes(TestData("conformance/a-camera128-q75.tyx"));
    const Bytes colour2 = FileBytes(TestData("conformance-color/c48x32-444-q80.tyx"));
    const Bytes fixed = FileBytes(TestData("conformance/f-crop64-full-5-7.tyx"));
    ASSERT_EQ(grey3[3], 3);
    ASSERT_EQ(colour3[9], 3);
    ASSERT_EQ(grey1[3], 1);
    ASSERT_EQ(colour2[3], 2);
    ASSERT_EQ(fixed[3], 0);
    const auto with = [](Bytes bytes, size_t at, uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    const auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(std::min(size, bytes.size()));
        return bytes;
    };
    // The third plane's record of a whole colour file.
    const auto thirdPlane = [](const Bytes& b) {
        size_t at = 16;
        for (int p = 0; p < 2; ++p)
            at += 8 + (b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | size_t{b[at + 7]} << 24);
        return at;
    };
    Bytes longer = colour3;
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
        tyx_status status;
    };
    const Case cases[] = {
        {"width 0", with(with(grey3, 4, 0), 5, 0), TYX_ERROR_DAMAGED_FILE},
        {"two planes", with(colour3, 9, 2), TYX_ERROR_DAMAGED_FILE},
        {"grey with a chroma layout", with(grey3, 8, 1), TYX_ERROR_DAMAGED_FILE},
        {"a reserved byte set", with(colour3, 15, 1), TYX_ERROR_DAMAGED_FILE},
        {"first plane of no passes", with(grey3, 17, 0), TYX_ERROR_DAMAGED_FILE},
        {"first plane of 5 contrast bits", with(cut(colour3, 64), 19, 0x15),
         TYX_ERROR_DAMAGED_FILE},
        {"third plane of 65 passes", with(colour3, thirdPlane(colour3) + 1, 65),
         TYX_ERROR_DAMAGED_FILE},
        {"version 2, third plane of radius 0", with(colour2, thirdPlane(colour2) + 3, 3),
         TYX_ERROR_DAMAGED_FILE},
        {"a byte past the last plane", longer, TYX_ERROR_DAMAGED_FILE},
        {"version 1, no passes", with(grey1, 9, 0), TYX_ERROR_DAMAGED_FILE},
        {"fixed grid of 9 contrast bits", with(fixed, 8, 0x04), TYX_ERROR_DAMAGED_FILE},
        {"65535 x 4097 pixels", with(with(with(with(grey3, 4, 0xff), 5, 0xff), 6, 0x01), 7, 0x10),
         TYX_ERROR_TOO_LARGE},
        {"the head without its first plane", cut(colour3, 20), TYX_ERROR_TRUNCATED_FILE},
        {"half the head of version 1", cut(grey1, 8), TYX_ERROR_TRUNCATED_FILE},
        {"the fixed grid's head cut", cut(fixed, 11), TYX_ERROR_TRUNCATED_FILE},
        {"version 4", with(grey3, 3, 4), TYX_ERROR_UNSUPPORTED_VERSION},
        {"no magic", with(grey3, 0, 'X'), TYX_ERROR_UNSUPPORTED_FILE},
    };
    for (const Case& c : cases) {
        tyx_info info;
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(tyx_get_info(c.bytes.data(), c.bytes.size(), &info), c.status) << c.what;
        EXPECT_EQ(info.width, 0u) << c.what;
    }
    tyx_info info;
    EXPECT_EQ(tyx_get_info(nullptr, 64, &info), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tyx_get_info(grey3.data(), grey3.size(), nullptr), TYX_ERROR_INVALID_ARGUMENT);
}
