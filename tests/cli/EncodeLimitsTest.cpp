// tyx encode refuses, from the picture's size and before any pixel is decoded, what its
// format cannot code or what would take more memory than --max-memory allows: exit 1, a
// message naming the limit, nothing written.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Heads that claim huge pictures and hold no pixels: a PNG of 16385 x 16385 (IHDR, then an
// IDAT that ends at once) and a 34-byte lossless WebP of 16383 x 16383.
const std::string kHugePng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x40\x01\x00\x00\x40\x01\x08\x00\x00\x00\x00"
    "\xa8\x3d\xf7\xc3\x00\x00\x00\x64IDAT\x78\x01",
    43);
const std::string kHugeWebp(
    "RIFF\x1a\x00\x00\x00WEBPVP8L\x0e\x00\x00\x00\x2f\xfe\xbf\xff\x0f"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    34);

class EncodeLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-limits"));
        m_dir = m_scratch.Path();
        std::ofstream(Path("huge.png"), std::ios::binary) << kHugePng;
        std::ofstream(Path("huge.webp"), std::ios::binary) << kHugeWebp;
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    ScratchFolder m_scratch;
    std::string m_dir;
};

TEST_F(EncodeLimits, PictureBeyondTheLimitsIsRefusedBeforeTheRun)
{
    struct Case {
        std::string args;
        std::string message;
    };
    const std::string camera = ShellQuote(TestData("camera128.bmp"));
    const std::string png = ShellQuote(Path("huge.png")), webp = ShellQuote(Path("huge.webp"));
    const std::vector<Case> cases = {
        // Beyond the adaptive format's pixels, whatever memory is allowed.
        {png + " --format adaptive",
         "the picture of 16385 x 16385 pixels is larger than the adaptive format codes: at most "
         "268435456 pixels"},
        {png + " --format adaptive --max-memory 0",
         "the picture of 16385 x 16385 pixels is larger than the adaptive format codes"},
        // Within them, but beyond the memory (default 4 GiB; 10 bytes a pixel for the grid).
        // Read for the colour code, a picture is judged as colour until its pixels say more.
        {webp + " --format adaptive",
         "encoding the picture of 16383 x 16383 pixels in the adaptive format would take about "
         "22.5 GiB of memory, more than the 4.0 GiB allowed (--max-memory sets the limit)"},
        {webp + " --format adaptive --grey",
         "encoding the picture of 16383 x 16383 pixels in the adaptive format would take about "
         "9.2 GiB of memory, more than the 4.0 GiB allowed (--max-memory sets the limit)"},
        {webp + " --method fast --max-memory 2G",
         "in the fixed format would take about 2.5 GiB of memory, more than the 2.0 GiB allowed"},
        {camera + " --format fixed --max-memory 100K", "would take about 160 KiB"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool("encode " + c.args + " " + ShellQuote(Path("out.tyx")));
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find("nothing written"), std::string::npos) << c.args;
        EXPECT_NE(access(Path("out.tyx").c_str(), F_OK), 0) << c.args;
    }
}

TEST_F(EncodeLimits, MaxMemoryOption)
{
    const std::string both =
        ShellQuote(TestData("camera128.bmp")) + " " + ShellQuote(Path("out.tyx"));
    // 128 x 128 takes about 160 KiB in the fixed grid: these limits let it run.
    for (const char* limit : {"200K", "1m", "1G", "163840", "0"}) {
        const ToolResult r = RunTool("encode " + both + " --method fast --max-memory " + limit);
        EXPECT_EQ(r.status, 0) << limit << ": " << r.out;
    }
    for (const char* limit : {"", "1T", "-1", "1.5G", "G", "99999999999999999999"}) {
        const ToolResult r = RunTool("encode " + both + " --max-memory '" + limit + "'");
        EXPECT_EQ(r.status, 2) << limit << ": " << r.out;
        EXPECT_NE(r.out.find("--max-memory must be a number of bytes"), std::string::npos) << r.out;
    }
}

}  // namespace
