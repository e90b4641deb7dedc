/*
 * Implements file access over POSIX descriptors, plus a second class that offers the same calls on
 * a byte vector. A negative m_fd means closed, and Open sets it only once the descriptor has
 * passed its checks. A failed open, read, write or seek becomes a CFileException with the errno,
 * the path and a cause picked by CauseOf. Transfers repeat until the count is done, so a short
 * read means that the data ended or no file is open.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

CFileException::Cause CFileException::CauseOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return CFileException::accessDenied;
    case ENAMETOOLONG:
    case EINVAL:
        return CFileException::badPath;
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    default:
        return CFileException::genericException;
    }
}

namespace {

std::string Describe(CFileException::Cause cause, const std::string& path)
{
    switch (cause) {
    case CFileException::fileNotFound:
        return path + " was not found.";
    case CFileException::badPath:
        return path + " contains an invalid path.";
    case CFileException::accessDenied:
        return "Access to " + path + " was denied.";
    case CFileException::diskFull:
        return "There is not enough space on the disk.";
    case CFileException::endOfFile:
        return "An attempt was made to access " + path + " past its end.";
    default:
        return "An unexpected error occurred while accessing " + path + ".";
    }
}

}  // namespace

// The base is initialised before the members, so Describe still sees the full path; only
// afterwards is it moved into m_strFileName.
CFileException::CFileException(Cause cause, std::string path, int osError)
    : std::runtime_error(Describe(cause, path)),
      m_cause(cause),
      m_strFileName(std::move(path)),
      m_lOsError(osError)
{
}

std::string CFileException::ErrorText() const
{
    return Describe(m_cause, m_strFileName);
}

CFile::CFile(const std::string& path, unsigned flags)
{
    Open(path, flags);
}

CFile::~CFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CFile::Open(const std::string& path, unsigned flags)
{
    // Closing first makes the object reusable; if the open below fails, it stays closed but keeps
    // the earlier m_strPath.
    Close();
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate)
        oflags |= O_CREAT | O_TRUNC;
    // Opened without waiting, so that a FIFO nobody writes to cannot hold the caller at the
    // open; reads then block as usual (and such a FIFO reads as empty).
    const bool reading = (flags & (modeWrite | modeReadWrite)) == 0;
    int fd = ::open(path.c_str(), oflags | (reading ? O_NONBLOCK : 0), 0666);
    if (fd < 0)
        throw CFileException(CFileException::CauseOf(errno), path, errno);
    if (reading)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Reading a folder would fail later with a confusing error: refuse it here.
    struct stat st {};
    // The descriptor is not in m_fd yet, so neither Close nor the destructor would release it on
    // this throw.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw CFileException(CFileException::accessDenied, path, EISDIR);
    }
    m_fd = fd;
    m_strPath = path;
}

uint32_t CFile::Read(void* buffer, uint32_t count)
{
    if (m_fd < 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // A pipe may deliver less than asked: for count 10, reads of 4 and 6 bytes move done to 4,
    // then 10. A signal (EINTR) repeats the call and keeps what has arrived.
    while (done < count) {
        ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(CFileException::CauseOf(errno), m_strPath, errno);
        }
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, uint32_t count)
{
    // Unlike Read, which returns 0 on a closed file, this throws, since there is no returned count
    // by which a caller could notice lost data.
    if (m_fd < 0)
        throw CFileException(CFileException::genericException, m_strPath);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(CFileException::CauseOf(errno), m_strPath, errno);
        }
        done += static_cast<uint32_t>(n);
    }
}

uint64_t CFile::Seek(uint64_t offset)
{
    if (m_fd < 0)
        return 0;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET);
    if (r < 0)
        throw CFileException(CFileException::CauseOf(errno), m_strPath, errno);
    return static_cast<uint64_t>(r);
}

uint64_t CFile::GetLength() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

void CFile::Flush()
{
    // fsync gives EINVAL or EROFS for descriptors that cannot be synchronised, such as pipes, so
    // those two do not count as failures.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        throw CFileException(CFileException::CauseOf(errno), m_strPath, errno);
}

void CFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

uint32_t CMemFile::Read(void* buffer, uint32_t count)
{
    if (m_pos >= m_data.size())
        return 0;
    uint64_t left = m_data.size() - m_pos;
    // With 10 bytes held, m_pos 8 and count 4, left is 2 and so is n. The cast loses no bits, as
    // left is then at most count.
    uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
}

void CMemFile::Write(const void* buffer, uint32_t count)
{
    // Seek may have gone past the end: with 4 bytes held, m_pos 6 and count 2, the resize to 8
    // fills bytes 4 and 5 with zeros.
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    if (count)
        std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos += count;
}

uint64_t CMemFile::Seek(uint64_t offset)
{
    m_pos = offset;
    return m_pos;
}
