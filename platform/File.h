#pragma once
// A small file object with the three operations the codec needs (Read, Write, Seek).
// Open failures and write failures throw CFileException, which carries the cause and the
// path so that the program's command boundary can show the standard file-error text.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class CFileException : public std::runtime_error {
public:
    enum Cause { none, genericException, fileNotFound, badPath, accessDenied, diskFull, endOfFile };

    CFileException(Cause cause, std::string path, int osError = 0);

    Cause m_cause;
    std::string m_strFileName;
    int m_lOsError;

    // The standard text for this failure, e.g. "photo.bmp was not found."
    std::string ErrorText() const;
    // The cause of a failure of the system call that set errno to `osError`.
    static Cause CauseOf(int osError);
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
    };

    CFile() = default;
    CFile(const std::string& path, unsigned flags);  // throws CFileException
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    void Open(const std::string& path, unsigned flags);      // throws CFileException
    virtual uint32_t Read(void* buffer, uint32_t count);     // returns bytes actually read
    virtual void Write(const void* buffer, uint32_t count);  // throws on failure
    virtual uint64_t Seek(uint64_t offset);  // from the beginning; returns the new position
    virtual uint64_t GetLength() const;
    virtual void Flush();  // pushes written data to the disk; throws on failure
    virtual void Close();

    const std::string& GetFilePath() const { return m_strPath; }
    bool IsOpen() const { return m_fd >= 0; }

protected:
    int m_fd = -1;
    std::string m_strPath;
};

// A file held in memory, on a byte buffer that grows as it is written: the C interface reads
// and writes codes in the caller's memory through it, on the code paths of files on disk, and
// tests and fuzzers feed bytes to the readers with it.
class CMemFile : public CFile {
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<uint8_t> bytes) : m_data(std::move(bytes)) {}
    CMemFile(const uint8_t* bytes, size_t size) : m_data(bytes, bytes + size) {}

    uint32_t Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;
    uint64_t Seek(uint64_t offset) override;
    uint64_t GetLength() const override { return m_data.size(); }
    void Flush() override {}
    void Close() override {}

    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
    uint64_t m_pos = 0;
};
