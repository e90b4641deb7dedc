// The tools on the files of the import library: encode, info and convert read them and say
// what was converted; convert writes exactly the raster that encode encodes; decode writes
// PNG by the name; damaged files are refused with the import library's reason.

#include "TestFiles.h"
#include "ToolRunner.h"
#include "image/GrayImage.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string Fixture(const std::string& name)
{
    return TestData("import/" + name);
}

class CliImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.Create("tyx-import")); }
    std::string Out(const std::string& name) const { return m_scratch.Path() + "/" + name; }
    ScratchFolder m_scratch;
};

// The BMP that convert writes holds the import library's raster, and encode encodes it:
// encoding the BMP and the original gives the same TYX file.
TEST_F(CliImport, ConvertWritesTheRasterThatEncodeEncodes)
{
    const char* files[] = {"jpeg-orient6.jpg", "png-rgba16.png",          "webp-lossless-rgba.webp",
                           "pnm-p6-16.ppm",    "tiff-rgb8-zip-tiled.tif", "bmp-rle4.bmp"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string bmp = Out("grey.bmp");
        const ToolResult r =
            RunTool(std::string("convert ") + ShellQuote(Fixture(name)) + " " + ShellQuote(bmp));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("converted to 8-bit grey from"), std::string::npos) << r.out;

        CGrayImage expected, written;
        ASSERT_TRUE(ImportImageFile(Fixture(name), expected).ok);
        CFile in(bmp, CFile::modeRead);
        ASSERT_TRUE(written.ReadBitmap(in));  // the strict reader, as Open uses it
        ASSERT_EQ(written.m_nWidth, expected.m_nWidth);
        ASSERT_EQ(written.m_nHeight, expected.m_nHeight);
        EXPECT_EQ(std::memcmp(written.m_pPixels, expected.m_pPixels,
                              size_t{expected.m_nWidth} * expected.m_nHeight),
                  0);

        const std::string fromOriginal = Out("a.tyx"), fromBmp = Out("b.tyx");
        const ToolResult e = RunTool(std::string("encode ") + ShellQuote(Fixture(name)) + " " +
                                     ShellQuote(fromOriginal) + " --method fast");
        ASSERT_EQ(e.status, 0) << e.out;
        EXPECT_NE(e.out.find(std::string(name) + ": "), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("image, converted to 8-bit grey from"), std::string::npos) << e.out;
        ASSERT_EQ(RunTool(std::string("encode ") + ShellQuote(bmp) + " " + ShellQuote(fromBmp) +
                          " --method fast")
                      .status,
                  0);
        // Byte 10 and 11 of the head hold the encoding time; all else must agree.
        const std::string a = ReadWholeFile(fromOriginal), b = ReadWholeFile(fromBmp);
        ASSERT_GT(a.size(), 12u);
        EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));
        EXPECT_EQ(a.substr(12), b.substr(12));
    }
}

TEST_F(CliImport, InfoDescribesAnImportedImage)
{
    const ToolResult r = RunTool(std::string("info ") + ShellQuote(Fixture("png-rgba16.png")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PNG image, 37 x 21 pixels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("converted to 8-bit grey from 16-bit RGB with alpha"), std::string::npos)
        << r.out;
    // A file the strict reader reads is still described by it.
    const ToolResult strict = RunTool(std::string("info ") + ShellQuote(TestData("camera128.bmp")));
    EXPECT_NE(strict.out.find("BMP image, 128 x 128 pixels, 8 bits per pixel"), std::string::npos)
        << strict.out;
}

TEST_F(CliImport, DamagedFilesAreRefusedWithTheLibrarysReason)
{
    struct Case {
        const char* fixture;
        size_t keep;
        const char* reason;
    } cases[] = {
        {"png-rgba16.png", 400, "tyx: not a PNG file: the file ends early"},
        {"jpeg-progressive.jpg", 300, "tyx: not a JPEG file: Premature end of JPEG file"},
        {"webp-lossy.webp", 100, "tyx: not a WebP file"},
        {"bmp-rgb24.bmp", 1000, "tyx: not a BMP file: the file ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string cut = Out(std::string("cut-") + c.fixture);
        std::ofstream(cut, std::ios::binary) << ReadWholeFile(Fixture(c.fixture)).substr(0, c.keep);
        for (const char* command : {"encode", "convert", "info"}) {
            const std::string name = command;
            const std::string out = Out(name == "encode" ? "out.tyx" : "out.bmp");
            std::string args = name + " " + ShellQuote(cut);
            if (name != "info") {
                args += " ";
                args += ShellQuote(out);
            }
            const ToolResult r = RunTool(args);
            EXPECT_EQ(r.status, 1) << command << ": " << r.out;
            EXPECT_NE(r.out.find(c.reason), std::string::npos) << command << ": " << r.out;
            EXPECT_FALSE(Exists(out)) << command;
        }
    }
}

TEST_F(CliImport, DecodeWritesPngByTheName)
{
    const std::string code = Out("c.tyx"), png = Out("c.PNG"), bmp = Out("c.bmp");
    ASSERT_EQ(RunTool(std::string("encode ") + ShellQuote(TestData("camera128.bmp")) + " " +
                      ShellQuote(code) + " --method fast")
                  .status,
              0);
    ASSERT_EQ(RunTool(std::string("decode ") + ShellQuote(code) + " " + ShellQuote(png)).status, 0);
    ASSERT_EQ(RunTool(std::string("decode ") + ShellQuote(code) + " " + ShellQuote(bmp)).status, 0);
    EXPECT_EQ(ReadWholeFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    CGrayImage fromPng, fromBmp;
    const ImportResult read = ImportImageFile(png, fromPng);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.conversion, "8-bit grey, no conversion");
    CFile in(bmp, CFile::modeRead);
    ASSERT_TRUE(fromBmp.ReadBitmap(in));
    ASSERT_EQ(fromPng.m_nWidth, fromBmp.m_nWidth);
    EXPECT_EQ(std::memcmp(fromPng.m_pPixels, fromBmp.m_pPixels, 128 * 128), 0);
}

TEST_F(CliImport, ConvertRefusesToOverwriteItsInput)
{
    const std::string copy = Out("p.png");
    std::ofstream(copy, std::ios::binary) << ReadWholeFile(Fixture("png-rgb8.png"));
    const ToolResult r =
        RunTool(std::string("convert ") + ShellQuote(copy) + " " + ShellQuote(copy));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is the input image"), std::string::npos) << r.out;
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(Fixture("png-rgb8.png")));
    EXPECT_EQ(RunTool(std::string("convert ") + ShellQuote(copy)).status, 2);
}

}  // namespace
