#pragma once
// An output file that never leaves a half-written file under the user's name.
// Data goes to a hidden temporary file in the target's folder; Commit() flushes it and
// renames it over the target in one step. Without a Commit (an error, an exception, a
// stop request) the destructor removes the temporary file and the target stays untouched.

#include "platform/File.h"

#include <string>

class CSafeFile : public CFile {
public:
    explicit CSafeFile(const std::string& targetPath);  // throws CFileException
    ~CSafeFile() override;

    void Commit();  // throws CFileException; the target then holds exactly what was written
    void Discard();

    // Removes a temporary file left behind by Ctrl+C: called from a signal handler, so it
    // only uses async-signal-safe calls.
    static void RemovePendingFromSignal();

private:
    std::string m_strTarget;
    std::string m_strTemp;
    bool m_bCommitted = false;
};
