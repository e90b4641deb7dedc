// The companions of tyx encode: tyx psnr, and tyx demo on the bundled sample.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// These tests check two commands through their exit status, printed report and written files. The
// psnr tests compare stored pictures and need no scratch folder. The demo tests build a small
// sample folder and pass its path in TYX_SAMPLE_DIR, which the tool inherits from the test
// process, so the variable must be set before each run and cleared afterwards. The demo's results
// are held against the same golden files that the fixed-format encode and decode must match.
TEST(CliPsnr, MeanSquaredErrorAndPsnrOfTwoImages)
{
    // The golden decode's mean squared error is the image error 187 before truncation.
    ToolResult r = RunTool("psnr " + ShellQuote(TestData("camera128.bmp")) + " " +
                           ShellQuote(TestData("golden/camera128-full-5-7-20passes.bmp")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("mean squared error  187."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PSNR                25.4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SSIM                0.815788\n"), std::string::npos) << r.out;

    // BMP and TIFF of one size hold the same pixels.
    r = RunTool("psnr " + ShellQuote(TestData("camera131x97.bmp")) + " " +
                ShellQuote(TestData("camera131x97.tif")));
    EXPECT_EQ(r.status, 0) << r.out;
    // Equal pixels give an error of zero, for which the PSNR has no finite value; it must be
    // printed as inf, not as a failure.
    EXPECT_NE(r.out.find("mean squared error  0.0000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PSNR                inf dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SSIM                1.000000\n"), std::string::npos) << r.out;
}

TEST(CliPsnr, RefusesImagesOfDifferentSizesAndNonImages)
{
    ToolResult r = RunTool("psnr " + ShellQuote(TestData("camera128.bmp")) + " " +
                           ShellQuote(TestData("camera131x97.tif")));
    EXPECT_EQ(r.status, 1);
    // The text is matched only up to "but", so the wording that describes the second picture is
    // left open.
    EXPECT_NE(r.out.find("128 x 128 pixels but"), std::string::npos) << r.out;

    r = RunTool("psnr " + ShellQuote(TestData("camera128.bmp")) + " " +
                ShellQuote(TestData("golden/camera128-fast-5-7.tyx")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unsupported file format"), std::string::npos) << r.out;

    // Too few operands, too many, and an unknown option. The names are placeholders: the arguments
    // must be refused as such, whatever files exist.
    for (const char* args : {"psnr", "psnr a.bmp", "psnr a.bmp b.bmp c.bmp", "psnr a.bmp --x"}) {
        EXPECT_TRUE(IsUsageError(RunTool(args), "tyx psnr")) << args;
    }
}

class CliDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-demo"));
        // The folder has to exist first, because an ofstream creates a file but not its parent
        // folder.
        m_dir = m_scratch.Path();
        // A small stand-in for the bundled sample keeps the test quick.
        ASSERT_EQ(mkdir((m_dir + "/sample").c_str(), 0755), 0);
        std::ofstream(m_dir + "/sample/camera.bmp", std::ios::binary)
            << ReadWholeFile(TestData("camera128.bmp"));
        std::ofstream(m_dir + "/sample/chelsea.png", std::ios::binary)
            << ReadWholeFile(TestData("import/png-rgb8.png"));
        // The final 1 replaces any value already set, so the tests never depend on the caller's
        // environment.
        setenv("TYX_SAMPLE_DIR", (m_dir + "/sample").c_str(), 1);
    }
    // GoogleTest calls this after a failed test too, so the setting does not reach later tests in
    // the same process.
    void TearDown() override { unsetenv("TYX_SAMPLE_DIR"); }
    ScratchFolder m_scratch;
    std::string m_dir;
};

TEST_F(CliDemo, WritesTheCodeAndItsDecodeSideBySide)
{
    // Neither level of this path exists yet, so the demo has to create both.
    const std::string out = m_dir + "/new/folder";
    const ToolResult r = RunTool("demo --out " + ShellQuote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("image error        187"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(out + "/camera.tyx"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(out + "/camera-decoded.bmp"), std::string::npos) << r.out;

    std::string code = ReadWholeFile(out + "/camera.tyx");
    const std::string golden = ReadWholeFile(TestData("golden/camera128-full-5-7.tyx"));
    // The size is checked before bytes 10 and 11, the encoding time, are overwritten with the
    // golden ones; the rest must match exactly.
    ASSERT_EQ(code.size(), golden.size());
    code[10] = golden[10];
    code[11] = golden[11];
    EXPECT_TRUE(code == golden);
    EXPECT_TRUE(ReadWholeFile(out + "/camera-decoded.bmp") ==
                ReadWholeFile(TestData("golden/camera128-full-5-7-20passes.bmp")));

    // The colour photograph in colour by the adaptive code, beside the fixed grid's grey.
    EXPECT_EQ(ReadWholeFile(out + "/chelsea.tyx").substr(0, 4), std::string("TYX\x03"));
    // A PNG file starts with the byte 0x89, so its three letters are read from offset 1.
    EXPECT_EQ(ReadWholeFile(out + "/chelsea-decoded.png").substr(1, 3), "PNG");
    // The match runs across a line break, so the PSNR line must directly follow the heading.
    EXPECT_NE(r.out.find("adaptive code, quality 75\n  PSNR 6:1:1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Beside the fixed grid"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dB), with the colour"), std::string::npos) << r.out;
}

TEST_F(CliDemo, MissingSampleAndBadArguments)
{
    unsetenv("TYX_SAMPLE_DIR");
    // Points the tool at a folder that was never made, in place of the one SetUp filled.
    setenv("TYX_SAMPLE_DIR", (m_dir + "/nowhere").c_str(), 1);
    ToolResult r = RunTool("demo --out " + ShellQuote(m_dir + "/out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("camera.bmp: the folder " + m_dir + "/nowhere was not found."),
              std::string::npos)
        << r.out;
    // The missing sample must be noticed before the output folder is created.
    EXPECT_NE(access((m_dir + "/out").c_str(), F_OK), 0);

    // An option without its value, an unknown option and a stray operand.
    for (const char* args : {"demo --out", "demo --fast", "demo extra"}) {
        EXPECT_TRUE(IsUsageError(RunTool(args), "tyx demo")) << args;
    }
}

}  // namespace
