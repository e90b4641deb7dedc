// tyx decode never leaves a half-written file under the user's name and never destroys the
// file already there when it fails: refused input, a missing folder, a folder it may not
// write, a write that fails half-way, a picture too large for the process.

#include "TestFiles.h"
#include "ToolRunner.h"

#include "codec/fixed/FractalCode.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TYX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TYX_SANITIZED 1
#endif
#endif

namespace {

// Runs the tool after some shell commands that set limits for it.
ToolResult RunLimited(const std::string& limits, const std::string& args)
{
    return RunCommandLine("(" + limits + "; exec " + ShellQuote(TYX_TOOL) + " " + args +
                          ") 2>&1 </dev/null");
}

class DecodeOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-output"));
        m_dir = m_scratch.Path();
        m_out = m_dir + "/picture.bmp";
        std::ofstream(m_out, std::ios::binary) << kPrecious;
    }
    void TearDown() override
    {
        chmod(m_dir.c_str(), 0700);  // so that the scratch folder can be removed
    }

    std::string Contents(const std::string& path) const { return ReadWholeFile(path); }
    // Names in the folder: only those the test made may be there afterwards.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        DIR* d = opendir(m_dir.c_str());
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    void ExpectOldFileKept(const std::vector<std::string>& names = {"picture.bmp"})
    {
        EXPECT_EQ(Contents(m_out), kPrecious);
        auto entries = Entries();
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, names);
    }

    static constexpr const char* kPrecious = "the user's own picture";
    ScratchFolder m_scratch;
    std::string m_dir, m_out;
};

const std::string kCode = TestData("golden/camera128-full-5-7.tyx");

TEST_F(DecodeOutput, RefusedInputLeavesTheOldFile)
{
    // A TYX file cut inside its body is no code.
    const std::string code = Contents(kCode);
    const std::string cut = m_dir + "/cut.tyx";
    std::ofstream(cut, std::ios::binary) << code.substr(0, code.size() - 1);
    ToolResult r = RunTool("decode " + ShellQuote(cut) + " " + ShellQuote(m_out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cut.tyx: the file ends early"), std::string::npos) << r.out;
    ExpectOldFileKept({"cut.tyx", "picture.bmp"});
}

TEST_F(DecodeOutput, MissingFolderIsNamed)
{
    const std::string target = m_dir + "/no/such/folder/out.bmp";
    ToolResult r = RunTool("decode " + ShellQuote(kCode) + " " + ShellQuote(target));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(target + ": the folder " + m_dir + "/no/such/folder was not found."),
              std::string::npos)
        << r.out;
    ExpectOldFileKept();
}

TEST_F(DecodeOutput, FolderWithoutWritePermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder";
    ASSERT_EQ(chmod(m_dir.c_str(), 0500), 0);
    ToolResult r = RunTool("decode " + ShellQuote(kCode) + " " + ShellQuote(m_out));
    chmod(m_dir.c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Access to " + m_out + " was denied."), std::string::npos) << r.out;
    ExpectOldFileKept();
}

TEST_F(DecodeOutput, WriteFailingHalfWayKeepsTheOldFile)
{
    // A file size limit of 1 kB (it binds root too) stops the 17 kB bitmap half-way; the
    // ignored signal turns the limit into a failing write.
    ToolResult r = RunLimited("trap '' XFSZ; ulimit -f 1",
                              "decode " + ShellQuote(kCode) + " " + ShellQuote(m_out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("An unexpected error occurred while accessing " + m_out + "."),
              std::string::npos)
        << r.out;
    ExpectOldFileKept();

    // Without the limit the same command replaces the file.
    r = RunTool("decode " + ShellQuote(kCode) + " " + ShellQuote(m_out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Contents(m_out), Contents(TestData("golden/camera128-full-5-7-20passes.bmp")));
}

TEST_F(DecodeOutput, PictureTooLargeForTheProcessIsRefused)
{
#ifdef TYX_SANITIZED
    GTEST_SKIP() << "an address-space limit does not work with the sanitizers' shadow memory";
#else
    // A 4 MB code of 7250 x 7250 pixels decodes at double size into 14500 x 14500 bytes
    // (210 MB), more than the 100 MB of address space the tool is given here.
    const std::string big = m_dir + "/big.tyx";
    {
        CFractalCode code;
        code.Allocate(7250, 7250);
        CFile file(big, CFile::modeWrite | CFile::modeCreate);
        code.WriteCode(file);
    }
    ToolResult r =
        RunLimited("ulimit -v 102400", "decode " + ShellQuote(big) + " " + ShellQuote(m_out) +
                                           " --size double --max-pixels 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not enough memory"), std::string::npos) << r.out;
    ExpectOldFileKept({"big.tyx", "picture.bmp"});
#endif
}

}  // namespace
