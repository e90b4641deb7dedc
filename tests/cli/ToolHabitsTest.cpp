// The habits of a command-line tool: --version, --name=value and -q, the output's extension
// choosing its format, the memory limit judged on what will be coded, and exit 130 only when
// nothing was written.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

class ToolHabits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.Create("tyx-habits")); }
    std::string Out(const std::string& name) const { return m_scratch.Path() + "/" + name; }
    ScratchFolder m_scratch;
};

TEST_F(ToolHabits, VersionNamesTheLibraryAndTheFormatsVersions)
{
    const ToolResult r = RunTool("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tyx 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("fixed     TYX version 0 read, version 0 written"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("adaptive  TYX versions 1, 2, 3 and 4 read, version 3 written, 4 for a "
                         "picture with alpha, more than 8 bits, lossless or metadata\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(RunTool("-h").status, 0);
    EXPECT_EQ(RunTool("encode -h").status, 0);
}

// --name=value and -q are the spelled-out options; the defaults are the adaptive code at
// quality 75, and an option of the fixed grid alone chooses the fixed grid.
TEST_F(ToolHabits, OptionSpellingsAndDefaultsGiveTheSameFiles)
{
    const std::string in = ShellQuote(TestData("camera131x97.bmp"));
    const auto encode = [&](const std::string& options) {
        const std::string out = Out("o.tyx");
        std::remove(out.c_str());
        const ToolResult r = RunTool("encode " + in + " " + ShellQuote(out) + " " + options);
        EXPECT_EQ(r.status, 0) << options << ": " << r.out;
        std::string bytes = ReadWholeFile(out);
        // The encoding time: bytes 10-11 of the fixed grid; 12-13 from version 2 on, after the
        // checksum that covers it.
        if (bytes.size() > 14)
            for (int i = 10; i < (bytes[3] >= 2 ? 14 : 12); ++i)
                bytes[i] = 0;
        return bytes;
    };
    const struct {
        const char *a, *b;
    } same[] = {
        {"", "--format adaptive --quality 75"},
        {"-q 40", "--quality=40"},
        {"--method fast", "--format=fixed --method=fast"},
        {"--effort 2 --bpp 0.8", "--bpp=0.8 --effort=2 --format=adaptive"},
    };
    for (const auto& c : same)
        EXPECT_EQ(encode(c.a), encode(c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(encode("--method fast").substr(0, 4), std::string("TYX\0", 4));
    EXPECT_NE(encode("-q 40"), encode("-q 41"));

    const std::string code = ShellQuote(TestData("golden/camera128-full-5-7.tyx"));
    const ToolResult d = RunTool("decode " + code + " " + ShellQuote(Out("half.bmp")) +
                                 " --size=half --iterations=3");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(ReadWholeFile(Out("half.bmp")).substr(0, 2), "BM");
}

// The extension decides: .png or .bmp in any case, and nothing else; --png forces PNG where
// no .bmp says otherwise; standard output is BMP unless --png.
TEST_F(ToolHabits, TheOutputsExtensionDecidesItsFormat)
{
    const std::string code = ShellQuote(TestData("golden/camera128-full-5-7.tyx"));
    const std::string image = ShellQuote(TestData("import/png-rgb8.png"));
    const struct {
        const char *command, *output, *options, *magic;  // magic "": refused, nothing written
    } cases[] = {
        {"decode", "a.png", "", "\x89PNG"},
        {"decode", "a.BMP", "", "BM"},
        {"decode", "a.jpg", "", ""},
        {"decode", "a", "", ""},
        {"decode", "a.jpg", "--png", "\x89PNG"},
        {"decode", "a.bmp", "--png", ""},
        {"convert", "c.png", "", "\x89PNG"},
        {"convert", "c.bmp", "", "BM"},
        {"convert", "c.tif", "", ""},
    };
    for (const auto& c : cases) {
        const std::string command = c.command;
        const std::string out = Out(c.output);
        const ToolResult r = RunTool(command + " " + (command == "decode" ? code : image) + " " +
                                     ShellQuote(out) + " " + c.options);
        const std::string magic = c.magic;
        SCOPED_TRACE(command + " " + c.output + " " + c.options + ": " + r.out);
        if (magic.empty()) {
            EXPECT_TRUE(IsUsageError(r, "tyx " + command));
            EXPECT_NE(r.out.find(out), std::string::npos);  // the message names the file
            EXPECT_FALSE(Exists(out));
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(ReadWholeFile(out).substr(0, magic.size()), magic);
        }
        std::remove(out.c_str());
    }
    EXPECT_EQ(RunCommandLine(ShellQuote(TYX_TOOL) + " decode " + code + " - 2>/dev/null")
                  .out.substr(0, 2),
              "BM");
    EXPECT_EQ(RunCommandLine(ShellQuote(TYX_TOOL) + " decode " + code + " - --png 2>/dev/null")
                  .out.substr(0, 4),
              "\x89PNG");
}

// A grey file is judged as grey before its pixels are read (37 x 21: 21 KiB against a colour
// file's 68 KiB of the same size); --grey judges a colour file so too.
TEST_F(ToolHabits, MemoryLimitIsJudgedOnWhatWillBeCoded)
{
    const std::string out = ShellQuote(Out("o.tyx"));
    const struct {
        const char *picture, *options;
        int status;
    } cases[] = {
        {"png-g8.png", "", 0},
        {"png-rgb8.png", "", 1},
        {"png-rgb8.png", "--grey", 0},
        {"jpeg-grey.jpg", "", 0},
    };
    for (const auto& c : cases) {
        const ToolResult r =
            RunTool("encode " + ShellQuote(TestData(std::string("import/") + c.picture)) + " " +
                    out + " --max-memory 60K " + c.options);
        EXPECT_EQ(r.status, c.status) << c.picture << " " << c.options << ": " << r.out;
    }
}

// Ctrl+C once the output is in place does not report "stopped": here the report on standard
// output is held up by a full pipe when the signal comes, and the run still ends with 0.
TEST_F(ToolHabits, InterruptAfterTheOutputIsWrittenIsNoStop)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::vector<char> filler(4096, 'x');
    while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
    }
    const std::string in = TestData("import/png-rgb8.png");
    const std::string out = Out("c.png");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fcntl(pipeEnds[1], F_SETFL, 0);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        execl(TYX_TOOL, TYX_TOOL, "convert", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    const auto start = std::chrono::steady_clock::now();
    while (!Exists(out) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists(out));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // at its blocked report
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(report.find("written to"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(out).substr(0, 4), "\x89PNG");
}

}  // namespace
