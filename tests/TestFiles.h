#pragma once
// Files for the core and command-line tests: the project's test data, whole-file reads, a
// scratch folder removed with its contents, and an in-memory file that notes its reads.

#include "platform/File.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// A file of tests/data (TYX_TEST_DATA is the folder, set by the build).
inline std::string TestData(const std::string& name)
{
    return std::string(TYX_TEST_DATA) + "/" + name;
}

// The whole file as bytes in a string; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder under /tmp, removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }

    // Makes the folder; false if it could not be made.
    bool Create(const std::string& prefix = "tyx-test")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return false;
        m_path = pattern;
        return true;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// An in-memory file that remembers the largest read asked of it.
class SpyFile : public CMemFile {
public:
    using CMemFile::CMemFile;
    uint32_t Read(void* buffer, uint32_t count) override
    {
        m_largest = std::max(m_largest, count);
        return CMemFile::Read(buffer, count);
    }
    uint32_t m_largest = 0;
};
