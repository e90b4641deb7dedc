#include "platform/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

// The path a chain of symbolic links ends at (which need not exist yet); the path itself
// when it is no link. A loop throws, like opening it would.
std::string FinalTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return current;  // changed under us: let the open report it
        const std::string to(link.data(), static_cast<size_t>(n));
        current = to.empty() || to[0] == '/' ? to : FolderOf(current) + "/" + to;
    }
    throw CFileException(CFileException::badPath, path, ELOOP);
}

enum class TargetKind { NewFile, ExistingFile, Stream };

// What the (resolved) target is; a folder, a block device or a socket is refused.
TargetKind KindOf(const std::string& target, const std::string& userPath, struct stat& st)
{
    if (::stat(target.c_str(), &st) != 0)
        return TargetKind::NewFile;
    if (S_ISDIR(st.st_mode))
        throw CFileException(CFileException::accessDenied, userPath, EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return TargetKind::Stream;
    if (!S_ISREG(st.st_mode))
        throw CFileException(CFileException::accessDenied, userPath, EINVAL);
    return TargetKind::ExistingFile;
}

// SIGINT held back while a temporary file is made and registered, so that Ctrl+C never
// comes between the two and leaves a file its handler does not know of.
class InterruptHold {
public:
    InterruptHold()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
    }
    ~InterruptHold() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

}  // namespace

CSafeFile::CSafeFile(const std::string& targetPath, bool waitForReader) : m_strTarget(targetPath)
{
    if (targetPath.empty())
        throw CFileException(CFileException::badPath, targetPath);
    // A stream named through links (/dev/stdout, /dev/fd/N) is opened by its name: the end of
    // its chain can be no path at all ("pipe:[N]").
    struct stat st {};
    const bool stream =
        ::stat(targetPath.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    m_strTarget = stream ? targetPath : FinalTarget(targetPath);
    const TargetKind kind = stream ? TargetKind::Stream : KindOf(m_strTarget, targetPath, st);
    m_strPath = targetPath;
    if (kind == TargetKind::Stream) {
        // Without waiting, a FIFO that no one reads fails the open (ENXIO); the writes block.
        const int fd = ::open(m_strTarget.c_str(),
                              O_WRONLY | O_CLOEXEC | O_NOCTTY | (waitForReader ? 0 : O_NONBLOCK));
        if (fd < 0) {
            const int err = errno;
            throw CFileException(CFileException::CauseOf(err), targetPath, err);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        return;
    }

    std::string pattern = FolderOf(m_strTarget) + "/." + NameOf(m_strTarget) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const InterruptHold hold;
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int err = errno;
        // Report the failure against the name the user chose, not our temporary name.
        throw CFileException(CFileException::CauseOf(err), targetPath, err);
    }
    if (kind == TargetKind::ExistingFile) {
        // The replacement is the same file to its owner: same group and permissions where
        // we may set them (the owner only as root).
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        // A new file gets the permissions an ordinary create would give it.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    m_fd = fd;
    m_strTemp = name.data();
    if (m_strTemp.size() < sizeof(g_pendingTemp)) {
        std::memcpy(g_pendingTemp, m_strTemp.c_str(), m_strTemp.size() + 1);
        g_hasPending = true;
    }
}

CSafeFile::CSafeFile(int descriptor, const std::string& name) : m_strTarget(name)
{
    m_fd = descriptor;
    m_strPath = name;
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
        throw CFileException(CFileException::CauseOf(err), m_strPath, err);
    }
    m_fd = -1;
    if (!m_strTemp.empty() && ::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), m_strPath, err);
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

void CSafeFile::Probe(const std::string& targetPath)
{
    if (targetPath.empty())
        throw CFileException(CFileException::badPath, targetPath);
    const std::string target = FinalTarget(targetPath);
    struct stat st {};
    if (KindOf(target, targetPath, st) == TargetKind::Stream) {
        if (::access(target.c_str(), W_OK) != 0) {
            const int err = errno;
            throw CFileException(CFileException::CauseOf(err), targetPath, err);
        }
        return;
    }
    CSafeFile probe(targetPath);
    probe.Discard();
}

void CSafeFile::RemovePendingFromSignal()
{
    if (g_hasPending.exchange(false))
        ::unlink(g_pendingTemp);
}
