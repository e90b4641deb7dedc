// The codec reproduces, byte for byte, files that an independent implementation made.

#include "codec/FractalCode.h"
#include "codec/FractalCodec.h"
#include "image/GrayImage.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct GoldenCase {
    const char* image;
    const char* golden;
    int method;  // 0 full, 1 fast, 2 Monte-Carlo
    int contrastBits, brightnessBits, percent;
    uint32_t seed;
    int imageError;
};

class GoldenEncode : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenEncode, PlainPathWritesTheSameFile)
{
    const GoldenCase& c = GetParam();
    CGrayImage image;
    CFile in(TestData(c.image), CFile::modeRead);
    ASSERT_TRUE(image.ReadImage(in));

    CFractalCode code;
    code.Allocate(image.m_nWidth, image.m_nHeight);
    code.m_nContrastBits = c.contrastBits;
    code.m_nBrightnessBits = c.brightnessBits;
    CFractalCodec codec;
    codec.m_options.bReference = true;
    codec.m_options.bSeeded = true;
    codec.m_options.nSeed = c.seed;
    int done = 0;
    if (c.method == 0)
        done = codec.EncodeFullPlain(
            image.m_pPixels, image.m_nWidth, image.m_nHeight, code.m_pContrast, code.m_pBrightness,
            code.m_pIsometry, code.m_pDomainX, code.m_pDomainY, c.contrastBits, c.brightnessBits);
    else if (c.method == 1)
        done = codec.EncodeFastPlain(
            image.m_pPixels, image.m_nWidth, image.m_nHeight, code.m_pContrast, code.m_pBrightness,
            code.m_pIsometry, code.m_pDomainX, code.m_pDomainY, c.contrastBits, c.brightnessBits);
    else
        done = codec.EncodeMonteCarloPlain(image.m_pPixels, image.m_nWidth, image.m_nHeight,
                                           code.m_pContrast, code.m_pBrightness, code.m_pIsometry,
                                           code.m_pDomainX, code.m_pDomainY, c.contrastBits,
                                           c.brightnessBits, c.percent);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(codec.m_nImageError, c.imageError);
    EXPECT_EQ(codec.m_nProgress, 100);

    CMemFile out;
    code.WriteCode(out);
    const std::string golden = ReadWholeFile(TestData(std::string("golden/") + c.golden));
    EXPECT_EQ(out.Data(), std::vector<uint8_t>(golden.begin(), golden.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoldenEncode,
    ::testing::Values(
        GoldenCase{"camera128.bmp", "camera128-full-5-7.tyx", 0, 5, 7, 10, 0, 187},
        GoldenCase{"camera128.tif", "camera128-fast-5-7.tyx", 1, 5, 7, 10, 0, 188},
        GoldenCase{"camera128.bmp", "camera128-mc10-seed1-5-7.tyx", 2, 5, 7, 10, 1, 221},
        GoldenCase{"camera131x97.bmp", "camera131x97-fast-6-8.tyx", 1, 6, 8, 10, 0, 90},
        GoldenCase{"camera131x97.tif", "camera131x97-mc100-seed42-6-7.tyx", 2, 6, 7, 100, 42, 91}));

}  // namespace
