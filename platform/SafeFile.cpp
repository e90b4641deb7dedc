#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary file in flight, for the Ctrl+C handler of the command-line tool.
char g_pendingTemp[4096];
std::atomic<bool> g_hasPending{false};

std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CSafeFile::CSafeFile(const std::string& targetPath) : m_strTarget(targetPath)
{
    if (targetPath.empty())
        throw CFileException(CFileException::badPath, targetPath);
    struct stat st {};
    if (::stat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CFileException(CFileException::accessDenied, targetPath, EISDIR);

    std::string pattern = FolderOf(targetPath) + "/." + NameOf(targetPath) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int err = errno;
        // Report the failure against the name the user chose, not our temporary name.
        throw CFileException(CFileException::CauseOf(err), targetPath, err);
    }
    // A new file gets the permissions an ordinary create would give it.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    m_fd = fd;
    m_strTemp = name.data();
    m_strPath = targetPath;
    if (m_strTemp.size() < sizeof(g_pendingTemp)) {
        std::memcpy(g_pendingTemp, m_strTemp.c_str(), m_strTemp.size() + 1);
        g_hasPending = true;
    }
}

CSafeFile::~CSafeFile()
{
    if (!m_bCommitted)
        Discard();
}

void CSafeFile::Commit()
{
    Flush();
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        m_fd = -1;
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), m_strTarget, err);
    }
    m_fd = -1;
    if (::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), m_strTarget, err);
    }
    m_bCommitted = true;
    g_hasPending = false;
}

void CSafeFile::Discard()
{
    Close();
    if (!m_strTemp.empty() && !m_bCommitted)
        ::unlink(m_strTemp.c_str());
    g_hasPending = false;
}

void CSafeFile::RemovePendingFromSignal()
{
    if (g_hasPending.exchange(false))
        ::unlink(g_pendingTemp);
}
