// The codec reproduces, byte for byte, files that an independent implementation made.

#include "codec/CodeFormat.h"
#include "codec/fixed/FractalCodec.h"
#include "image/GrayImage.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The image name is looked up in the test data folder and the golden name in its golden subfolder.
// The image error is the exact figure the run must report, not a bound.
struct GoldenCase {
    const char* image;
    const char* golden;
    Method method;
    int contrastBits, brightnessBits, percent;
    uint32_t seed;
    int imageError;
};

class GoldenEncode : public ::testing::TestWithParam<GoldenCase> {};

// The golden file's name without ".tyx", in letters, digits and underscores.
std::string GoldenName(const ::testing::TestParamInfo<GoldenCase>& info)
{
    std::string name = info.param.golden;
    // The name must hold a dot: without one, rfind gives npos and erase throws. GoogleTest takes
    // no hyphen in a case's name, so camera128-full-5-7.tyx becomes camera128_full_5_7.
    name.erase(name.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

TEST_P(GoldenEncode, PlainPathWritesTheSameFile)
{
    const GoldenCase& c = GetParam();
    CGrayImage image;
    CFile in(TestData(c.image), CFile::modeRead);
    ASSERT_TRUE(image.ReadImage(in));

    EncodeRequest request;
    request.format = EncodeRequest::Format::Fixed;
    request.method = c.method;
    request.contrastBits = c.contrastBits;
    request.brightnessBits = c.brightnessBits;
    request.mcPercent = c.percent;
    // A Monte Carlo search can match stored bytes only if it repeats its random choices, so the
    // seed is fixed.
    request.seeded = true;
    request.seed = c.seed;
    CRunContext run;
    run.m_bReference = true;
    EncodeFigures figures;
    const std::unique_ptr<CCode> code = EncodeImage(image, request, run, figures);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(run.m_nImageError, c.imageError);
    EXPECT_EQ(run.m_nProgress, 100);
    code->SetEncodingTime(0);  // as the files were written: the run's own time is not compared

    CMemFile out;
    code->Write(out);
    const std::string golden = ReadWholeFile(TestData(std::string("golden/") + c.golden));
    // The golden text is turned into unsigned bytes to match the type of the written data;
    // comparing whole vectors checks the length too.
    EXPECT_EQ(out.Data(), std::vector<uint8_t>(golden.begin(), golden.end()));
}

// Neither 131 nor 97 is a multiple of 8, so these pictures also cover the last blocks, which
// overlap their neighbours.
INSTANTIATE_TEST_SUITE_P(
    Files, GoldenEncode,
    ::testing::Values(
        GoldenCase{"camera128.bmp", "camera128-full-5-7.tyx", Method::Full, 5, 7, 10, 0, 187},
        GoldenCase{"camera128.tif", "camera128-fast-5-7.tyx", Method::Fast, 5, 7, 10, 0, 188},
        GoldenCase{"camera128.bmp", "camera128-mc10-seed1-5-7.tyx", Method::MonteCarlo, 5, 7, 10, 1,
                   221},
        GoldenCase{"camera131x97.bmp", "camera131x97-fast-6-8.tyx", Method::Fast, 6, 8, 10, 0, 90},
        GoldenCase{"camera131x97.tif", "camera131x97-mc100-seed42-6-7.tyx", Method::MonteCarlo, 6,
                   7, 100, 42, 91}),
    GoldenName);

}  // namespace
