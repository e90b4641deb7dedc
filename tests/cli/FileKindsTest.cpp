// What the tool reads and writes besides plain files: links, FIFOs, devices, standard input
// and output; an existing file's permissions; Ctrl+C while a file is written; a decode to an
// empty picture. Every FIFO, link and device node is made inside a scratch folder.

#include "TestFiles.h"
#include "ToolRunner.h"

#include "codec/fixed/FractalCode.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a shell command line (the tool is $TYX) with a time limit, so that a hang fails
// instead of stalling the suite; stdout and stderr are kept apart.
struct ShellResult {
    int status = -1;
    std::string out, err;
};

ShellResult RunShell(const std::string& dir, const std::string& line)
{
    const std::string errPath = dir + "/.stderr";
    const std::string command = "cd " + ShellQuote(dir) + " && TYX=" + ShellQuote(TYX_TOOL) +
                                " timeout -s KILL 30 sh -c " + ShellQuote(line) + " 2>" +
                                ShellQuote(errPath);
    const ToolResult run = RunCommandLine(command);
    ShellResult r;
    r.status = run.status;
    r.out = run.out;
    r.err = ReadWholeFile(errPath);
    unlink(errPath.c_str());
    return r;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

mode_t ModeOf(const std::string& path, bool follow = true)
{
    struct stat st {};
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return 0;
    return st.st_mode;
}

// A fixed-grid code of w x h with every map at its zero values: decodes at once.
void WriteFlatCode(const std::string& path, uint16_t w, uint16_t h)
{
    CFractalCode code;
    code.Allocate(w, h);
    code.SetBits(5, 7);
    CMemFile file;
    code.WriteCode(file);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.Data().data()),
               static_cast<std::streamsize>(file.Data().size()));
}

class FileKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-kinds"));
        m_dir = m_scratch.Path();
        m_code = TestData("golden/camera128-full-5-7.tyx");
        m_decoded = ReadWholeFile(TestData("golden/camera128-full-5-7-20passes.bmp"));
        ASSERT_FALSE(m_decoded.empty());
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    ScratchFolder m_scratch;
    std::string m_dir, m_code, m_decoded;
};

TEST_F(FileKinds, LinkIsWrittenThroughAndAFilesModeKept)
{
    ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
    // A link to an existing file, a relative link to one not made yet, a link to a link.
    std::ofstream(Path("real/old.bmp")) << "old";
    ASSERT_EQ(chmod(Path("real/old.bmp").c_str(), 0600), 0);
    ASSERT_EQ(symlink(Path("real/old.bmp").c_str(), Path("to-old.bmp").c_str()), 0);
    ASSERT_EQ(symlink("real/new.bmp", Path("to-new.bmp").c_str()), 0);
    ASSERT_EQ(symlink("to-old.bmp", Path("to-link.bmp").c_str()), 0);
    for (const char* link : {"to-old.bmp", "to-new.bmp", "to-link.bmp"}) {
        SCOPED_TRACE(link);
        const ToolResult r = RunTool("decode " + ShellQuote(m_code) + " " + ShellQuote(Path(link)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(S_ISLNK(ModeOf(Path(link), false)));
        EXPECT_TRUE(ReadWholeFile(Path(link)) == m_decoded);
    }
    EXPECT_EQ(ModeOf(Path("real/old.bmp")) & 07777, 0600u);
    EXPECT_EQ(Entries(Path("real")).size(), 2u);  // no temporary file left beside them
}

TEST_F(FileKinds, FifoAndCharacterDeviceAreWrittenStraightInto)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    const ShellResult r = RunShell(m_dir, "cat pipe > got & \"$TYX\" decode " + ShellQuote(m_code) +
                                              " pipe; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(ModeOf(Path("pipe"))));
    EXPECT_TRUE(ReadWholeFile(Path("got")) == m_decoded);

    // A private null device: were it replaced by a file, nothing of the system is lost.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no permission to make a device node";
    for (const char* command : {"decode", "convert"}) {
        const std::string input = std::string(command) == "decode"
                                      ? m_code
                                      : TestData("golden/camera128-full-5-7-20passes.bmp");
        const ToolResult d = RunTool(std::string(command) + " " + ShellQuote(input) + " " +
                                     ShellQuote(Path("null")));
        EXPECT_EQ(d.status, 0) << command << ": " << d.out;
        EXPECT_TRUE(S_ISCHR(ModeOf(Path("null")))) << command;
    }
    EXPECT_EQ(Entries(m_dir).size(), 3u);  // pipe, got, null
}

TEST_F(FileKinds, StandardInputAndOutput)
{
    const std::string code = ShellQuote(m_code);
    const std::string bmp = ShellQuote(TestData("golden/camera128-full-5-7-20passes.bmp"));
    // The data alone on standard output, every message on standard error.
    ShellResult r = RunShell(m_dir, "\"$TYX\" decode - - < " + code);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == m_decoded);

    r = RunShell(m_dir, "\"$TYX\" decode " + code + " - --png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");

    r = RunShell(m_dir, "\"$TYX\" convert - - < " + bmp);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == m_decoded);
    EXPECT_NE(r.err.find("standard input: BMP image, 128 x 128 pixels"), std::string::npos)
        << r.err;

    r = RunShell(m_dir, "\"$TYX\" encode - - --method fast < " + bmp + " | \"$TYX\" info -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("standard input: TYX file, 128 x 128 pixels"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("written to         standard output"), std::string::npos) << r.err;

    // A PNG through standard input goes to the import library.
    r = RunShell(m_dir, "\"$TYX\" convert " + bmp + " - --png | \"$TYX\" info -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("standard input: PNG image, 128 x 128 pixels"), std::string::npos)
        << r.out;

    // Standard output by another name (a pipe behind /dev/stdout) is written as "-" is.
    r = RunShell(m_dir, "\"$TYX\" decode " + code + " /dev/stdout | cat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == m_decoded);

    r = RunShell(m_dir, "\"$TYX\" info - < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input holds no data"), std::string::npos) << r.err;
    EXPECT_TRUE(Entries(m_dir).empty());
}

TEST_F(FileKinds, FifoWithoutWriterIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    const std::string out = ShellQuote(Path("out.bmp"));
    for (const std::string& args : std::vector<std::string>{
             "info pipe", "decode pipe " + out, "encode pipe " + out, "convert pipe " + out}) {
        const ShellResult r = RunShell(m_dir, "\"$TYX\" " + args);
        EXPECT_EQ(r.status, 1) << args << ": " << r.err;
        EXPECT_NE(r.err.find("pipe is a FIFO that no program writes to"), std::string::npos)
            << args << ": " << r.err;
    }
    // One with a writer is read to its end.
    const ShellResult r =
        RunShell(m_dir, "cat " + ShellQuote(m_code) + " > pipe & sleep 0.2; \"$TYX\" info pipe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pipe: TYX file, 128 x 128 pixels"), std::string::npos) << r.out;
    EXPECT_EQ(Entries(m_dir).size(), 1u);
}

// Ctrl+C ends the command at once with 130, whatever it waits for, and leaves no file.
TEST_F(FileKinds, InterruptLeavesNothingBehind)
{
    // Large enough that the temporary file exists for a while: a 12000 x 12000 decode.
    WriteFlatCode(Path("big.tyx"), 3000, 3000);
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool waitForTemporary;  // signal once the temporary file appears
    };
    const Case cases[] = {
        {"decode",
         {"decode", Path("big.tyx"), Path("out.bmp"), "--size", "quadruple", "--iterations", "0",
          "--max-pixels", "0"},
         true},
        {"encode reading a FIFO", {"encode", Path("pipe"), Path("out.tyx")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer that holds the FIFO open and sends nothing.
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const int fd = open(Path("pipe").c_str(), O_WRONLY);
            pause();
            _exit(fd < 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer is there
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(TYX_TOOL)};
            for (const std::string& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TYX_TOOL, argv.data());
            _exit(127);
        }
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        bool signalled = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(20);
            bool temporary = false;
            for (const std::string& name : Entries(m_dir))
                temporary = temporary || name[0] == '.';
            if (!signalled && (c.waitForTemporary ? temporary
                                                  : std::chrono::steady_clock::now() - start >
                                                        std::chrono::milliseconds(500))) {
                kill(pid, SIGINT);
                signalled = true;
            }
            if (late) {
                kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        waitpid(pid, &status, 0);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        ASSERT_TRUE(signalled) << "the command ended before it could be interrupted";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by the tool";
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(Entries(m_dir).size(), 2u);  // big.tyx and pipe
    }
}

TEST_F(FileKinds, EmptyPicturesAreRefused)
{
    // A one-pixel-wide picture at half size has no pixels: nothing is written.
    WriteFlatCode(Path("thin.tyx"), 1, 5);
    ToolResult r = RunTool("decode " + ShellQuote(Path("thin.tyx")) + " " +
                           ShellQuote(Path("out.bmp")) + " --size half");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the 1 x 5 picture at half size is empty (0 x 2 pixels)"),
              std::string::npos)
        << r.out;
    r = RunTool("decode " + ShellQuote(Path("thin.tyx")) + " " + ShellQuote(Path("out.bmp")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = RunTool("info " + ShellQuote(Path("out.bmp")));
    EXPECT_NE(r.out.find("BMP image, 1 x 5 pixels"), std::string::npos) << r.out;

    // A fixed-grid head of width or height 0 is no code.
    for (const std::string& head :
         {std::string("TYX\0\0\0\5\0\0\0\0\0", 12), std::string("TYX\0\5\0\0\0\0\0\0\0", 12)}) {
        std::ofstream(Path("empty.tyx"), std::ios::binary) << head;
        r = RunTool("decode " + ShellQuote(Path("empty.tyx")) + " " + ShellQuote(Path("e.bmp")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("empty.tyx: its content is damaged"), std::string::npos) << r.out;
    }
    EXPECT_NE(access(Path("e.bmp").c_str(), F_OK), 0);
}

}  // namespace
