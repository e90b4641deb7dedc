// Stored colour codes (TYX version 2) keep decoding as they did: the checksums of their
// decoded colour pictures at every scale and a few pass counts (those of scales 2 and 4 made
// again when the larger sizes became the own-size decode enlarged).

#include "codec/CodeFormat.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Each stored case names a file, a scale and a pass count; the parameterized test opens the file,
// decodes it into a colour picture and compares a 64-bit hash of that picture's bytes with the
// number in the table. The hash takes in three bytes per pixel but neither width nor height, and
// it depends on the order of the bytes. StoredName turns a row of the table into the name under
// which the test runner lists it.
uint64_t Fnv1a(const CColorImage& picture)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size_t{picture.Width()} * picture.Height() * 3; ++i)
        hash = (hash ^ picture.Pixels()[i]) * 0x100000001b3u;
    return hash;
}

struct Stored {
    const char* file;
    double scale;
    int passes;  // -1: the code's default
    uint64_t checksum;
};

class ColorConformance : public ::testing::TestWithParam<Stored> {};

TEST_P(ColorConformance, DecodesAsItDid)
{
    const Stored& c = GetParam();
    CFile file(TestData(std::string("conformance-color/") + c.file), CFile::modeRead);
    const std::unique_ptr<CCode> code = ReadAnyCode(file);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Channels(), 3);
    CColorImage picture;
    // The picture is only worth hashing after a successful decode, so this assertion ends the case
    // on failure, while the channel check above records its failure and goes on.
    ASSERT_TRUE(DecodeCode(*code, c.scale, c.passes, picture));
    EXPECT_EQ(Fnv1a(picture), c.checksum);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// the name is cut at the first dot and dashes are replaced. The scale goes in as tenths:
// c37x23-420-q40.tyx at 0.5 with passes -1 becomes c37x23_420_q40_x5_default. Two scales equal in
// their first decimal would collide for the same file and passes.
std::string StoredName(const ::testing::TestParamInfo<Stored>& info)
{
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name + "_x" + std::to_string(static_cast<int>(info.param.scale * 10)) + "_" +
           (info.param.passes < 0 ? std::string("default") : std::to_string(info.param.passes));
}

// The half-size rows of c5x3-420-q70.tyx carry one checksum for both the default passes and 3, so
// at that size this file can't tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Files, ColorConformance,
    ::testing::Values(Stored{"c37x23-420-q40.tyx", 0.5, -1, 15410519920722670013u},
                      Stored{"c37x23-420-q40.tyx", 0.5, 3, 3531104039784872613u},
                      Stored{"c37x23-420-q40.tyx", 1, -1, 13656070466497053152u},
                      Stored{"c37x23-420-q40.tyx", 1, 1, 1573805194865487068u},
                      Stored{"c37x23-420-q40.tyx", 1, 3, 14078302486489337892u},
                      Stored{"c37x23-420-q40.tyx", 2, -1, 4160633538752947932u},
                      Stored{"c37x23-420-q40.tyx", 2, 1, 6277913709223722687u},
                      Stored{"c37x23-420-q40.tyx", 2, 3, 4306786038339226548u},
                      Stored{"c37x23-420-q40.tyx", 4, -1, 11798174279311609389u},
                      Stored{"c48x32-444-q80.tyx", 0.5, -1, 1386460136076582764u},
                      Stored{"c48x32-444-q80.tyx", 0.5, 3, 3982199747103270471u},
                      Stored{"c48x32-444-q80.tyx", 1, -1, 17684449431406713667u},
                      Stored{"c48x32-444-q80.tyx", 1, 1, 12686392083884687109u},
                      Stored{"c48x32-444-q80.tyx", 1, 3, 12432859347382679956u},
                      Stored{"c48x32-444-q80.tyx", 2, -1, 2812169172115409381u},
                      Stored{"c48x32-444-q80.tyx", 2, 1, 135020140463749559u},
                      Stored{"c48x32-444-q80.tyx", 2, 3, 13416027764916756927u},
                      Stored{"c48x32-444-q80.tyx", 4, -1, 7003100888651409330u},
                      Stored{"c5x3-420-q70.tyx", 0.5, -1, 1849800569374397953u},
                      Stored{"c5x3-420-q70.tyx", 0.5, 3, 1849800569374397953u},
                      Stored{"c5x3-420-q70.tyx", 1, -1, 17146233656379729532u},
                      Stored{"c5x3-420-q70.tyx", 1, 1, 12515214506900592786u},
                      Stored{"c5x3-420-q70.tyx", 1, 3, 10308402295424591813u},
                      Stored{"c5x3-420-q70.tyx", 2, -1, 17347274625604795431u},
                      Stored{"c5x3-420-q70.tyx", 2, 1, 14092035456758030890u},
                      Stored{"c5x3-420-q70.tyx", 2, 3, 8688912834757847276u},
                      Stored{"c5x3-420-q70.tyx", 4, -1, 15580691175542563109u}),
    StoredName);

}  // namespace
