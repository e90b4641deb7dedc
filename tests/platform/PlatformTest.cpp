// File errors, the safe output file, the auto-reset event and the thread count.

#include "platform/Event.h"
#include "platform/File.h"
#include "platform/SafeFile.h"
#include "platform/System.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.Create("tyx-platform"));
        m_dir = m_scratch.Path();
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string Contents(const std::string& name) const { return ReadWholeFile(Path(name)); }
    int EntryCount() const
    {
        int n = 0;
        DIR* d = opendir(m_dir.c_str());
        while (dirent* e = readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        return n;
    }
    ScratchFolder m_scratch;
    std::string m_dir;
};

TEST_F(TempDir, OpenFailuresCarryCauseAndStandardText)
{
    try {
        CFile file(Path("missing.bmp"), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e.ErrorText(), Path("missing.bmp") + " was not found.");
    }
    try {
        CFile folder(m_dir, CFile::modeRead);
        FAIL() << "opened a folder as a file";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.ErrorText(), "Access to " + m_dir + " was denied.");
    }
}

TEST_F(TempDir, SafeFileReplacesTheTargetOnlyOnCommit)
{
    {
        std::ofstream(Path("out.tyx")) << "old";
    }
    {
        CSafeFile out(Path("out.tyx"));
        out.Write("new data", 8);
        EXPECT_EQ(Contents("out.tyx"), "old");
        // Dropped without a commit: the old file stays and no temporary file is left.
    }
    EXPECT_EQ(Contents("out.tyx"), "old");
    EXPECT_EQ(EntryCount(), 1);
    {
        CSafeFile out(Path("out.tyx"));
        out.Write("new data", 8);
        out.Commit();
    }
    EXPECT_EQ(Contents("out.tyx"), "new data");
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(TempDir, SafeFileIntoAMissingFolderFailsWithTheTargetsName)
{
    try {
        CSafeFile out(Path("no/such/out.tyx"));
        FAIL() << "created a file in a missing folder";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_strFileName, Path("no/such/out.tyx"));
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    }
}

// A FIFO with no one at the other end must not hold a window: the open never waits (the
// alarm turns a wait into a failure), the read finds the end, the write is refused.
TEST_F(TempDir, FifoWithoutPartnerNeverWaits)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    alarm(20);
    {
        CFile in(Path("pipe"), CFile::modeRead);
        char c = 0;
        EXPECT_EQ(in.Read(&c, 1), 0u);
    }
    EXPECT_THROW(CSafeFile out(Path("pipe")), CFileException);
    alarm(0);
    struct stat st {};
    ASSERT_EQ(stat(Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(EntryCount(), 1);
}

TEST(MemFile, ReadsWritesAndSeeks)
{
    CMemFile file;
    file.Write("abcdef", 6);
    file.Seek(2);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer), "cdef");
    EXPECT_EQ(file.Read(buffer, 1), 0u);
    EXPECT_EQ(file.GetLength(), 6u);
}

TEST(Event, AutoResetWakesOneWaiterAndConsumesTheSignal)
{
    CEvent event(true);
    EXPECT_TRUE(event.Lock(0));
    EXPECT_FALSE(event.Lock(10));  // consumed
    std::thread setter([&] { event.SetEvent(); });
    EXPECT_TRUE(event.Lock());
    setter.join();
    EXPECT_FALSE(event.IsSignalled());
}

}  // namespace

#ifdef __linux__
// Threads are counted by the processors the process may run on (taskset, a container), not by
// the machine's.
TEST(System, HardwareThreadCountFollowsTheAffinity)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(HardwareThreadCount(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int counted = HardwareThreadCount();
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(counted, 1);
}
#endif
