// tyx encode, decode and info on colour pictures: the adaptive format codes colour (TYX
// version 2), --grey its luma, --chroma its layout; decode writes RGB; info tells the planes.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CliColor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-cli-colour"));
        m_dir = m_scratch.Path();
    }
    // Encodes an import test picture; the tool's output, the file's version byte (-1: none).
    int Encode(const std::string& picture, const std::string& options, std::string& out)
    {
        const std::string file = m_dir + "/out.tyx";
        std::remove(file.c_str());
        const ToolResult r = RunTool("encode " + ShellQuote(TestData("import/" + picture)) + " " +
                                     ShellQuote(file) + " " + options);
        out = r.out;
        const std::string bytes = ReadWholeFile(file);
        return r.status == 0 && bytes.size() > 3 ? bytes[3] : -1;
    }
    ScratchFolder m_scratch;
    std::string m_dir;
};

TEST_F(CliColor, EncodeChoosesTheVersionByPictureAndOptions)
{
    struct {
        const char *picture, *options;
        int version;
        bool colour;
    } const cases[] = {
        {"png-rgb8.png", "--format adaptive", 3, true},
        {"jpeg-rgb.jpg", "--format adaptive --bpp 2", 3, true},
        {"png-rgb8.png", "--format adaptive --chroma 444 --quality 90", 3, true},
        {"png-rgb8.png", "--format adaptive --grey", 3, false},
        {"png-rgb8-equal.png", "--format adaptive", 3, false},  // equal channels: grey
        {"png-rgb8.png", "", 3, true},                          // the default keeps colour
        {"png-rgb8.png", "--format fixed", 0, false},           // the fixed grid codes the luma
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Encode(c.picture, c.options, out), c.version)
            << c.picture << " " << c.options << "\n"
            << out;
        EXPECT_EQ(out.find("PSNR 6:1:1") != std::string::npos, c.colour) << out;
    }
}

TEST_F(CliColor, ChromaOptionIsChecked)
{
    std::string out;
    const std::string in = ShellQuote(TestData("import/png-rgb8.png"));
    const std::string file = ShellQuote(m_dir + "/x.tyx");
    EXPECT_EQ(RunTool("encode " + in + " " + file + " --format fixed --chroma 444").status, 2);
    EXPECT_EQ(RunTool("encode " + in + " " + file + " --format adaptive --chroma 422").status, 2);
    EXPECT_EQ(RunTool("encode " + in + " " + file + " --format adaptive --chroma").status, 2);
}

// The decoded picture is the one the encoder measured: tyx psnr gives the 6:1:1 PSNR that
// encode printed, in PNG and in a 24-bit BMP; info names the layout and every plane.
TEST_F(CliColor, DecodeAndInfo)
{
    std::string out;
    ASSERT_EQ(Encode("png-rgb8.png", "--format adaptive --quality 80", out), 3) << out;
    const size_t at = out.find("PSNR 6:1:1");
    ASSERT_NE(at, std::string::npos);
    const std::string printed = out.substr(at + 10, out.find(" dB", at) - at - 10);
    const std::string code = ShellQuote(m_dir + "/out.tyx");
    for (const char* name : {"/back.png", "/back.bmp"}) {
        const std::string back = m_dir + name;
        ASSERT_EQ(RunTool("decode " + code + " " + ShellQuote(back)).status, 0);
        const ToolResult psnr =
            RunTool("psnr " + ShellQuote(TestData("import/png-rgb8.png")) + " " + ShellQuote(back));
        ASSERT_EQ(psnr.status, 0) << psnr.out;
        const size_t line = psnr.out.find("PSNR 6:1:1");
        ASSERT_NE(line, std::string::npos) << psnr.out;
        EXPECT_NE(psnr.out.find(printed.substr(printed.find_first_not_of(' ')), line),
                  std::string::npos)
            << printed << "\n"
            << psnr.out;
    }
    EXPECT_EQ(ReadWholeFile(m_dir + "/back.bmp")[28], 24);  // bits per pixel

    const ToolResult info = RunTool("info " + code);
    ASSERT_EQ(info.status, 0);
    for (const char* words : {"in colour (TYX version 3)", "YCbCr 4:2:0", "plane Y, 37 x 21",
                              "plane Cb, 19 x 11", "plane Cr, 19 x 11", "bits residual"})
        EXPECT_NE(info.out.find(words), std::string::npos) << words << "\n" << info.out;
    ASSERT_EQ(
        RunTool("decode " + code + " " + ShellQuote(m_dir + "/q.png") + " --size quadruple").status,
        0);
}

}  // namespace
