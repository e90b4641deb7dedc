// The code formats on the command line: the options of each format, the figures tyx encode
// prints against those of the decoded file, and the sizes tyx decode offers.

#include "TestFiles.h"
#include "ToolRunner.h"

#include "codec/CodeFormat.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The rest of the first line that begins with `label` (after any indent), or "".
std::string LineValue(const std::string& out, const std::string& label)
{
    // `begin` stands at the start of a line on each pass. A blank line matches nothing and is
    // stepped over like the others.
    size_t begin = 0;
    while (begin < out.size()) {
        size_t end = out.find('\n', begin);
        // A last line without a newline ends where the output ends. `begin` then moves one past
        // the size, which ends the loop.
        if (end == std::string::npos)
            end = out.size();
        const size_t text = out.find_first_not_of(' ', begin);
        // `text < end` turns down a blank line, where the first non-space is the newline itself,
        // and output that ends in spaces, where the search gives npos. The space after the label
        // asks for a whole word, but a longer label still matches: "PSNR" also finds a line "PSNR
        // Y 30.00 dB" and would return "Y 30.00 dB".
        if (text < end && out.compare(text, label.size() + 1, label + " ") == 0) {
            // Skips the padding of the column, so "PSNR      31.20 dB" yields "31.20 dB", unit
            // included.
            const size_t value = out.find_first_not_of(' ', text + label.size());
            return out.substr(value, end - value);
        }
        begin = end + 1;
    }
    return "";
}

// Asks the formats linked into this test program, not the tool it runs, so both have to be built
// with the same formats for the skips to be right.
bool HasAdaptive()
{
    return FindCodeFormat("adaptive") != nullptr;
}

// GoogleTest makes a new fixture object for each test, so every test starts with a scratch folder
// of its own and no output left by another.
class CliFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty `m_dir`.
        ASSERT_TRUE(m_scratch.Create("tyx-formats"));
        m_dir = m_scratch.Path();
    }
    // The path comes back unquoted, ready for ReadWholeFile and access. It needs ShellQuote before
    // it goes into a command line.
    std::string Out(const std::string& name) const { return m_dir + "/" + name; }
    ScratchFolder m_scratch;
    std::string m_dir;
};

// Each row runs encode, decode and psnr in turn. The figures encode prints have to be those psnr
// measures between the source and the decoded file, which holds only if encode measures what a
// decoder really produces.
TEST_F(CliFormats, EncodePrintsThePsnrAndSsimOfTheDecodedFile)
{
    struct Case {
        const char* options;
        // Says both that the row needs the adaptive format and which format name info must report.
        // The row without options sets it too, and so pins the default.
        bool adaptive;
        double maxBitsPerPixel;  // 0: no rate asked
        double minPsnr;          // 0: no PSNR asked
    } cases[] = {
        {"--format fixed", false, 0, 0},
        {"", true, 0, 0},  // the default
        {"--format fixed --method fast --contrast-bits 6", false, 0, 0},
        {"--format adaptive", true, 0, 0},
        {"--format adaptive --quality 30 --threads 2", true, 0, 0},
        {"--format adaptive --bpp 0.35", true, 0.35, 0},
        {"--format adaptive --psnr 28", true, 0, 28},
        {"--format adaptive --psnr 28 --tune psnr", true, 0, 28},
        {"--format adaptive --bpp 0.35 --tune perceptual", true, 0.35, 0},
    };
    // A size that is no multiple of any block size.
    const std::string source = TestData("camera131x97.bmp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        if (c.adaptive && !HasAdaptive())
            continue;
        // All rows share these two names, so each run overwrites the files of the row before.
        const std::string code = Out("a.tyx"), decoded = Out("a.bmp");
        const ToolResult encode =
            RunTool("encode " + ShellQuote(source) + " " + ShellQuote(code) + " " + c.options);
        // Stops the test, since the later steps would otherwise read a missing file or the one
        // left by the previous row.
        ASSERT_EQ(encode.status, 0) << encode.out;
        const ToolResult decode = RunTool("decode " + ShellQuote(code) + " " + ShellQuote(decoded));
        ASSERT_EQ(decode.status, 0) << decode.out;
        const ToolResult psnr = RunTool("psnr " + ShellQuote(source) + " " + ShellQuote(decoded));
        ASSERT_EQ(psnr.status, 0) << psnr.out;

        // Needed before the comparison below: if neither output had a PSNR line, two empty strings
        // would count as equal.
        EXPECT_NE(LineValue(encode.out, "PSNR"), "");
        // Compares the printed text, so digits, rounding and unit must agree without any
        // tolerance.
        EXPECT_EQ(LineValue(encode.out, "PSNR"), LineValue(psnr.out, "PSNR")) << encode.out;
        EXPECT_EQ(LineValue(encode.out, "SSIM"), LineValue(psnr.out, "SSIM")) << encode.out;
        if (c.maxBitsPerPixel > 0) {
            // The whole file counts, head included. 131 x 97 are 12707 pixels, so 0.35 bits per
            // pixel allow 555 bytes.
            EXPECT_LE(ReadWholeFile(code).size() * 8.0 / (131 * 97), c.maxBitsPerPixel);
        }
        if (c.minPsnr > 0) {
            // atof reads the number and stops at the unit. A missing line would give 0 and fail
            // against 28.
            EXPECT_GE(std::atof(LineValue(encode.out, "PSNR").c_str()), c.minPsnr) << encode.out;
        }

        const ToolResult info = RunTool("info " + ShellQuote(code));
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(LineValue(info.out, "format"), c.adaptive ? "adaptive" : "fixed") << info.out;
    }
}

// Every row must end as a usage error with its own message.
TEST_F(CliFormats, OptionsOfAnotherFormatAndClashingTargetsAreUsageErrors)
{
    // The input is a good picture that other tests encode, so only the options can cause the
    // error.
    const std::string both =
        ShellQuote(TestData("camera128.bmp")) + " " + ShellQuote(Out("out.tyx"));
    struct Case {
        // The message may be just the beginning of what the tool prints, as it is searched for and
        // not compared whole.
        const char *options, *message;
        bool adaptive;  // needs the adaptive format to say more than "unknown format"
    } cases[] = {
        {"--format", "--format must be fixed or adaptive (got no value)", false},
        {"--format grid", "--format must be fixed or adaptive (got grid)", false},
        {"--format fixed --quality 50",
         "--quality is an option of the adaptive code, not of the fixed grid (--format fixed)",
         false},
        {"--method fast --psnr 30",
         "--method is an option of the fixed grid and --psnr of the adaptive code: give the "
         "options of one format",
         false},
        {"--format=fixed --effort 3", "--effort is an option of the adaptive code", false},
        {"--effort 10", "--effort must be a whole number between 1 and 9 (got 10)", true},
        {"--effort 0", "--effort must be a whole number between 1 and 9 (got 0)", true},
        {"--format fixed --tune psnr",
         "--tune is an option of the adaptive code, not of the fixed grid (--format fixed)", false},
        {"--tune ssim", "--tune must be perceptual or psnr (got ssim)", true},
        {"--tune", "--tune must be perceptual or psnr (got no value)", true},
        {"--format adaptive --method fast",
         "--method is an option of the fixed grid, not of the adaptive code (--format adaptive)",
         true},
        {"--contrast-bits 6 --format adaptive", "--contrast-bits is an option of the fixed", true},
        {"--format adaptive --seed 3", "--seed is an option of the fixed grid", true},
        {"--quality 50 --bpp 0.3",
         "--quality and --bpp exclude each other: give at most one of --quality, --bpp, --psnr",
         true},
        {"--bpp 0", "--bpp must lie between 0.01 and 8 (got 0)", true},
        {"--bpp 1e-1", "--bpp must lie between 0.01 and 8 (got 1e-1)", true},
        {"-q 100.5", "--quality must lie between 0 and 100 (got 100.5)", true},
        {"--quality=abc", "--quality must lie between 0 and 100 (got abc)", true},
        {"--psnr", "--psnr must lie between 10 and 99 (got no value)", true},
        {"--psnr -3", "--psnr must lie between 10 and 99 (got -3)", true},
    };
    for (const auto& c : cases) {
        if (c.adaptive && !HasAdaptive())
            continue;
        const ToolResult r = RunTool("encode " + both + " " + c.options);
        EXPECT_TRUE(IsUsageError(r, "tyx encode")) << c.options << ": " << r.out;
        // The prefix ties the message to the encode command.
        EXPECT_NE(r.out.find(std::string("tyx encode: ") + c.message), std::string::npos)
            << c.options << ": " << r.out;
    }
    // One check after the loop is enough: all rows name the same output and nothing removes it in
    // between.
    EXPECT_NE(access(Out("out.tyx").c_str(), F_OK), 0);
}

TEST_F(CliFormats, UnreachableTargetsWriteNothing)
{
    if (!HasAdaptive())
        GTEST_SKIP() << "no adaptive format in this build";
    // 0.01 bits per pixel of 128 x 128 are 20 bytes, less than a head and one block.
    struct Case {
        // The message for 99 dB stops before the figure reached, which depends on the encoder.
        const char *options, *message;
    } cases[] = {
        {"--bpp 0.01",
         "camera128.bmp: no file of at most 20 bytes (0.01 bits per pixel) was found"},
        {"--psnr 99", "camera128.bmp: no file that reaches 99 dB was found: the best reaches"},
    };
    const std::string out = Out("out.tyx");
    for (const auto& c : cases) {
        const ToolResult r = RunTool("encode " + ShellQuote(TestData("camera128.bmp")) + " " +
                                     ShellQuote(out) + " --format adaptive " + c.options);
        // Both targets lie at the edge of the accepted ranges (0.01 to 8 and 10 to 99), so the
        // options pass and the run itself fails: status 1, not the 2 of a usage error.
        EXPECT_EQ(r.status, 1) << c.options << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.options;
    }
}

TEST_F(CliFormats, DecodeSizesOfTheFixedFormat)
{
    // BMP width and height sit at bytes 18 and 22 of the head.
    const auto side = [](const std::string& bmp, size_t at) {
        // The casts keep bytes above 127 from turning negative where char is signed. The low byte
        // comes first: 388 is stored as 132, 1 and read as 132 + 256. Two of the field's four
        // bytes do for sides below 65536.
        return static_cast<uint8_t>(bmp[at]) | static_cast<uint8_t>(bmp[at + 1]) << 8;
    };
    // A stored file is decoded, so the encoder has no part in the result.
    const std::string code = ShellQuote(TestData("golden/camera131x97-fast-6-8.tyx"));
    struct Case {
        const char* size;
        // Half of an odd side is rounded down: 131 gives 65 and 97 gives 48.
        int width, height;
    } cases[] = {
        {"half", 65, 48}, {"original", 131, 97}, {"double", 262, 194}, {"quadruple", 524, 388}};
    for (const auto& c : cases) {
        const std::string out = Out(std::string(c.size) + ".bmp");
        const ToolResult r =
            RunTool("decode " + code + " " + ShellQuote(out) + " --size " + c.size);
        ASSERT_EQ(r.status, 0) << c.size << ": " << r.out;
        const std::string bmp = ReadWholeFile(out);
        // Keeps the reads at bytes 18 to 23 inside the string.
        ASSERT_GT(bmp.size(), 26u);
        EXPECT_EQ(side(bmp, 18), c.width) << c.size;
        EXPECT_EQ(side(bmp, 22), c.height) << c.size;
    }
}

}  // namespace
