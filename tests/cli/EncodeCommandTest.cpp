// tyx encode on real files: the bytes of the golden files, the summary, refusals, usage
// errors and Ctrl+C.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// These tests run the built encode command as a separate process and judge it only from outside,
// by its exit status, its printed text and the files it leaves. The fixture gives each test a
// scratch folder; outputs and made-up inputs go there, while pictures and golden files come from
// the test data. Most tests collect status and output through RunTool, and the golden test then
// reads single figures from the printed summary. The interrupt test starts the process itself,
// because it needs the process id to send a signal.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    // Hidden names are listed too, so a leftover temporary file counts. A folder that cannot be
    // opened gives an empty list, just as an empty one does.
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The number after `label` in the summary, or -1.
double SummaryValue(const std::string& out, const std::string& label)
{
    // The two leading spaces and the trailing one keep the label from matching inside a longer
    // word.
    const size_t at = out.find("  " + label + " ");
    if (at == std::string::npos)
        return -1;
    // This points at the space after the label, and strtod skips the padding from there: in "
    // file size   2048" it starts 11 characters in and gives 2048. If no number follows, strtod
    // leaves end at start and the result is -1.
    const char* start = out.c_str() + at + label.size() + 2;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? -1 : value;
}

class CliEncode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(m_scratch.Create("tyx-encode"));
        m_dir = m_scratch.Path();
    }
    // Only builds the path; nothing is created, so a test can check afterwards that the file is
    // absent.
    std::string Out(const std::string& name) const { return m_dir + "/" + name; }
    ScratchFolder m_scratch;
    std::string m_dir;
};

// Each row pairs a picture and options with the golden file they must reproduce. The last two rows
// share one golden file: the BMP and the TIFF, without and with --reference, must give the same
// bytes.
TEST_F(CliEncode, WritesTheGoldenBytesButTheTime)
{
    struct Case {
        const char *image, *options, *golden;
        int imageError;
        double pixels;
    } cases[] = {
        {"camera128.bmp", "--format fixed", "camera128-full-5-7.tyx", 187, 128 * 128},
        {"camera128.tif", "--method fast", "camera128-fast-5-7.tyx", 188, 128 * 128},
        {"camera128.bmp", "--seed 1 --method mc", "camera128-mc10-seed1-5-7.tyx", 221, 128 * 128},
        {"camera131x97.tif", "--method fast --contrast-bits 6 --brightness-bits 8 --threads 2",
         "camera131x97-fast-6-8.tyx", 90, 131 * 97},
        {"camera131x97.bmp", "--method mc --mc-percent 100 --seed 42 --contrast-bits 6",
         "camera131x97-mc100-seed42-6-7.tyx", 91, 131 * 97},
        {"camera131x97.tif", "--method mc --mc-percent 100 --seed 42 --contrast-bits 6 --reference",
         "camera131x97-mc100-seed42-6-7.tyx", 91, 131 * 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.options);
        const std::string out = Out("out.tyx");
        const ToolResult r = RunTool("encode " + ShellQuote(TestData(c.image)) + " " +
                                     ShellQuote(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string written = ReadWholeFile(out);
        const std::string golden = ReadWholeFile(TestData(std::string("golden/") + c.golden));
        // Fatal, because the code below indexes both strings and a byte comparison of different
        // lengths would say little.
        ASSERT_EQ(written.size(), golden.size());
        // Bytes 10 and 11 hold the encoding time in whole seconds.
        const int stored = static_cast<uint8_t>(written[10]) | static_cast<uint8_t>(written[11])
                                                                   << 8;
        // The stored time is little-endian: bytes 0x2c 0x01 mean 300 s. It must be the printed
        // time with its fraction dropped, so a printed 3.72 accepts a stored 3 but neither 2 nor
        // 4.
        const double seconds = SummaryValue(r.out, "encoding time");
        EXPECT_LE(stored, seconds + 0.01);
        EXPECT_GE(stored, seconds - 1.0);
        // The time differs from run to run, so the golden bytes replace it and every other byte
        // must still match.
        written[10] = golden[10];
        written[11] = golden[11];
        // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
        EXPECT_TRUE(written == golden);

        EXPECT_EQ(SummaryValue(r.out, "image error"), c.imageError) << r.out;
        EXPECT_EQ(SummaryValue(r.out, "file size"), static_cast<double>(golden.size()));
        // The PSNR is the decoded picture's; the image error is its MSE truncated.
        const double psnr = SummaryValue(r.out, "PSNR");
        // 65025 is 255 squared. An image error of 187 stands for an MSE from 187 up to but not
        // including 188, so the PSNR must lie between about 25.39 and 25.41 dB; the 0.005 allows
        // for rounding in the printed figure.
        EXPECT_LE(psnr, 10 * std::log10(65025.0 / c.imageError) + 0.005);
        EXPECT_GT(psnr, 10 * std::log10(65025.0 / (c.imageError + 1)) - 0.005);
        // The ratio counts one byte per pixel for the original: 2048 bytes for 16384 pixels would
        // be 1 bit per pixel and a ratio of 8.
        EXPECT_NEAR(SummaryValue(r.out, "bits per pixel"), golden.size() * 8 / c.pixels, 0.0001);
        EXPECT_NEAR(SummaryValue(r.out, "compression ratio"), c.pixels / golden.size(), 0.006);
        // Removed so that the next row cannot pass on this row's file.
        std::remove(out.c_str());
    }
}

TEST_F(CliEncode, DecodeOfAnEncodeGivesTheGoldenImage)
{
    const std::string code = Out("a.tyx"), image = Out("a.bmp");
    ASSERT_EQ(RunTool("encode " + ShellQuote(TestData("camera128.tif")) + " " + ShellQuote(code) +
                      " --format fixed")
                  .status,
              0);
    const ToolResult r = RunTool("decode " + ShellQuote(code) + " " + ShellQuote(image));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadWholeFile(image) ==
                ReadWholeFile(TestData("golden/camera128-full-5-7-20passes.bmp")));
}

TEST_F(CliEncode, RefusedInputExitsWithOneAndWritesNothing)
{
    const std::string truncated = Out("short.bmp");
    {
        // The inner block closes the stream, so the shortened file is complete on disk before the
        // tool reads it.
        std::ofstream f(truncated, std::ios::binary);
        f << ReadWholeFile(TestData("camera128.bmp")).substr(0, 2000);
    }
    const std::string text = Out("notes.txt");
    std::ofstream(text) << "not an image\n";
    struct Case {
        std::string input, message;
    } cases[] = {
        {TestData("golden/camera128-full-5-7.tyx"), "Unsupported file format"},
        {text, "Unsupported file format"},
        // Refused by the strict reader and by the import library: the latter's reason.
        {truncated, "tyx: " + truncated + ": not a BMP file: the file ends early"},
        {Out("missing.bmp"), "missing.bmp was not found."},
    };
    // The rows can share one output path without cleaning up, because none of them may create it.
    const std::string out = Out("out.tyx");
    for (const auto& c : cases) {
        const ToolResult r = RunTool("encode " + ShellQuote(c.input) + " " + ShellQuote(out));
        EXPECT_EQ(r.status, 1) << c.input << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(Exists(out)) << c.input;
    }
    // A damaged bitmap gets the import library's reason, not the general one.
    const ToolResult r = RunTool("encode " + ShellQuote(truncated) + " " + ShellQuote(out));
    EXPECT_EQ(r.out.find("Unsupported file format"), std::string::npos) << r.out;

    // An output that cannot be written is refused before the run.
    const ToolResult nowhere = RunTool("encode " + ShellQuote(TestData("camera128.bmp")) + " " +
                                       ShellQuote(Out("no/such/folder/out.tyx")));
    EXPECT_EQ(nowhere.status, 1) << nowhere.out;
    EXPECT_NE(nowhere.out.find("was not found."), std::string::npos) << nowhere.out;
    // The summary's error line would show that the search had run before the output was refused.
    EXPECT_EQ(nowhere.out.find("image error"), std::string::npos) << nowhere.out;
    EXPECT_EQ(FolderEntries(m_dir).size(), 2u);  // only the two inputs made here
}

TEST_F(CliEncode, UsageErrorsExitWithTwo)
{
    const std::string in = ShellQuote(TestData("camera128.bmp"));
    const std::string out = ShellQuote(Out("out.tyx"));
    // These two arguments are valid by themselves, so what follows them is the sole cause of each
    // refusal below. The numbers sit just outside what is accepted: 4294967296 is 2 to the power
    // 32, one more than an unsigned 32-bit seed can hold.
    const std::string both = in + " " + out;
    for (const std::string& args : std::vector<std::string>{
             "encode",
             "encode " + in,
             "encode " + both + " extra.tyx",
             "encode " + both + " --method slow",
             "encode " + both + " --method",
             "encode " + both + " --contrast-bits 7",
             "encode " + both + " --contrast-bits 4",
             "encode " + both + " --brightness-bits 6",
             "encode " + both + " --brightness-bits 9",
             "encode " + both + " --brightness-bits 7.0",
             "encode " + both + " --mc-percent 9",
             "encode " + both + " --mc-percent 101",
             "encode " + both + " --mc-percent",
             "encode " + both + " --seed -1",
             "encode " + both + " --seed 4294967296",
             "encode " + both + " --seed x",
             "encode " + both + " --threads -2",
             "encode " + both + " --fast",
             "encode " + both + " --method=",
             "encode " + both + " --grey=yes",
         }) {
        const ToolResult r = RunTool(args);
        EXPECT_TRUE(IsUsageError(r, "tyx encode")) << args << ": " << r.out;
    }
    EXPECT_FALSE(Exists(Out("out.tyx")));

    const ToolResult help = RunTool("encode --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--mc-percent"), std::string::npos);
}

TEST_F(CliEncode, InterruptStopsTheRunAndWritesNothing)
{
    // The plain full search of 256 x 256 runs for many seconds; Ctrl+C must end it at once.
    const std::string in = TestData("camera256.bmp");
    const std::string out = Out("out.tyx");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit, which skips the exit handlers and stream buffers copied
        // from the test process. Codes 126 and 127 tell a failed redirection or start from the
        // tool's own results.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execl(TYX_TOOL, TYX_TOOL, "encode", in.c_str(), out.c_str(), "--reference", "--format",
              "fixed", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Gives the tool time to start and be at work, so that the signal meets a running search.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(pid, SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop ends at its exit or
    // after 10 seconds.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The child is killed and reaped before the test fails, so it does not go on running behind
    // later tests.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the run did not stop within 10 s of Ctrl+C";
    }
    // A process ended by the signal itself would fail here: the tool must catch Ctrl+C and exit by
    // its own code. 130 is the shell convention of 128 plus SIGINT's number, 2.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(FolderEntries(m_dir).empty());  // neither the file nor a temporary one
}

}  // namespace
