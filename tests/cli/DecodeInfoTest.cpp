// tyx decode and tyx info on real files.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs decode and info as a user would and judges them by exit status, printed text and the file
// left behind. Good codes are compared byte for byte with stored bitmaps; bad input must give
// status 1 and bad arguments status 2. The damaged files are made on the spot from a stored
// fixed-grid code and a freshly encoded adaptive one, then shown to both commands. The decode
// tests write into a scratch folder of their own, while the info test only reads stored files and
// needs no fixture.
class CliDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, where an empty m_dir would
        // turn "/out.bmp" into a path at the root.
        ASSERT_TRUE(m_scratch.Create("tyx-cli"));
        m_dir = m_scratch.Path();
    }
    ScratchFolder m_scratch;
    std::string m_dir;
};

TEST_F(CliDecode, WritesTheBytesOfEverySizeChoice)
{
    // The first row gives no options and expects the bitmap of 20 passes at normal size, which
    // pins the defaults. The other two give size and iterations in opposite orders.
    struct {
        const char *code, *options, *golden;
    } cases[] = {
        {"camera128-full-5-7.tyx", "", "camera128-full-5-7-20passes.bmp"},
        {"camera131x97-fast-6-8.tyx", "--size double --iterations 3",
         "camera131x97-fast-6-8-3passes-double.bmp"},
        {"camera131x97-fast-6-8.tyx", "--iterations 7 --size half",
         "camera131x97-fast-6-8-7passes-half.bmp"},
    };
    for (const auto& c : cases) {
        const std::string out = m_dir + "/out.bmp";
        ToolResult r = RunTool("decode " + ShellQuote(TestData(std::string("golden/") + c.code)) +
                               " " + ShellQuote(out) + " " + c.options);
        // All rows write to the same name. Stopping at a failed decode keeps the comparison from
        // reading the picture of the row before.
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(TestData(std::string("golden/") + c.golden)))
            << c.golden;
    }
}

TEST_F(CliDecode, RefusedInputLeavesNoOutput)
{
    const std::string out = m_dir + "/out.bmp";
    // A BMP is a picture that info could describe, but decode takes TYX files only.
    ToolResult r =
        RunTool("decode " + ShellQuote(TestData("camera128.bmp")) + " " + ShellQuote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unsupported file format"), std::string::npos) << r.out;
    EXPECT_NE(access(out.c_str(), F_OK), 0);

    r = RunTool("decode " + ShellQuote(m_dir + "/missing.tyx") + " " + ShellQuote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("missing.tyx was not found."), std::string::npos) << r.out;
}

TEST_F(CliDecode, UsageErrorsExitWithTwo)
{
    const std::string code = ShellQuote(TestData("golden/camera128-full-5-7.tyx"));
    // The code file exists, so the arguments alone are at fault: a missing name, an unknown size,
    // a negative or absent count, an output name with an unsupported ending or none.
    for (const std::string& args : std::vector<std::string>{
             "decode", "decode " + code, "decode " + code + " o.bmp --size big",
             "decode " + code + " o.bmp --iterations -1", "decode " + code + " o.bmp --iterations",
             "decode " + code + " o.jpg", "decode " + code + " o"}) {
        EXPECT_TRUE(IsUsageError(RunTool(args), "tyx decode")) << args;
    }
    // With an unknown command or none, the message comes from tyx itself and not from a command.
    for (const char* args : {"frobnicate", ""})
        EXPECT_TRUE(IsUsageError(RunTool(args), "tyx")) << args;
    ToolResult help = RunTool("decode --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--iterations"), std::string::npos);
}

// A damaged TYX file is refused with its fault, by decode and by info alike.
TEST_F(CliDecode, DamagedCodeNamesItsFault)
{
    const std::string fixed = ReadWholeFile(TestData("golden/camera128-full-5-7.tyx"));
    ASSERT_TRUE(RunTool("encode " + ShellQuote(TestData("camera128.bmp")) + " " +
                        ShellQuote(m_dir + "/a.tyx") + " --format adaptive")
                    .status == 0);
    std::string adaptive = ReadWholeFile(m_dir + "/a.tyx");
    // Index 40 exists only in a file of at least 41 bytes.
    ASSERT_GT(adaptive.size(), 40u);
    // XOR with a nonzero value changes the byte whatever it was, so the checksum must notice.
    adaptive[40] = static_cast<char>(adaptive[40] ^ 0x5a);
    // The version is the fourth byte, so new.tyx replaces the first four and keeps the rest. The
    // eight bytes of empty.tyx are given with their length, because a string built from the bare
    // literal would stop at its first zero.
    const struct {
        const char* name;
        std::string bytes;
        std::string fault;
    } cases[] = {
        {"cut.tyx", fixed.substr(0, fixed.size() - 1), "cut.tyx: the file ends early"},
        {"head.tyx", fixed.substr(0, 7), "head.tyx: the file ends early"},
        {"bad.tyx", adaptive, "bad.tyx: its checksum does not match"},
        {"new.tyx", "TYX\x05" + fixed.substr(4),
         "new.tyx: version 5 files are not supported by this version"},
        {"empty.tyx", fixed.substr(0, 4) + std::string("\0\0\5\0\0\0\0\0", 8),
         "empty.tyx: its content is damaged"},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the tool finds the whole
        // file on disk.
        std::ofstream(path, std::ios::binary) << c.bytes;
        for (const std::string& command :
             {"decode " + ShellQuote(path) + " " + ShellQuote(m_dir + "/out.bmp"),
              "info " + ShellQuote(path)}) {
            const ToolResult r = RunTool(command);
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.out.find("tyx: " + m_dir + "/" + c.fault), std::string::npos)
                << command << ": " << r.out;
        }
    }
    // Checked once after the loop: no damaged file may have led decode to create the output.
    EXPECT_NE(access((m_dir + "/out.bmp").c_str(), F_OK), 0);
}

TEST(CliInfo, DescribesEachKindOfFile)
{
    ToolResult r = RunTool("info " + ShellQuote(TestData("camera131x97.tif")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("TIFF image, 131 x 97 pixels"), std::string::npos) << r.out;

    r = RunTool("info " + ShellQuote(TestData("golden/camera131x97-fast-6-8.tyx")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("TYX file, 131 x 97 pixels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("contrast bits    6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("range blocks     221"), std::string::npos) << r.out;

    // A text file is neither a picture nor a TYX file, so info refuses it with status 1.
    r = RunTool("info " + ShellQuote(std::string(TYX_TEST_DATA) + "/../CMakeLists.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unsupported file format"), std::string::npos);
}

}  // namespace
