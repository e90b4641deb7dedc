#pragma once
// An output file that never leaves a half-written file under the user's name.
// Data goes to a hidden temporary file in the target's folder; Commit() flushes it and
// renames it over the target in one step. Without a Commit (an error, an exception, a
// stop request) the destructor removes the temporary file and the target stays untouched.
//
// A symbolic link is written through: the file it leads to is replaced, in that file's
// folder, and the link stays. An existing file keeps its permissions. A FIFO or a character
// device (a terminal, /dev/null) is no file to replace: it is written straight into; a FIFO
// without a reader is refused unless the caller asks to wait for one (a window must not).

#include "platform/File.h"

#include <string>

class CSafeFile : public CFile {
public:
    // Throws CFileException.
    explicit CSafeFile(const std::string& targetPath, bool waitForReader = false);
    // Writes straight into an open descriptor (standard output), which it takes over;
    // `name` stands for it in messages.
    CSafeFile(int descriptor, const std::string& name);
    ~CSafeFile() override;

    void Commit();  // throws CFileException; the target then holds exactly what was written
    void Discard();

    // Checks early, before a long run, that `targetPath` could be written as the constructor
    // would (throws the same CFileException), leaving nothing behind and opening no FIFO or
    // device: a reader of a FIFO would take the close for the end of the data.
    static void Probe(const std::string& targetPath);

    // Removes a temporary file left behind by Ctrl+C: called from a signal handler, so it
    // only uses async-signal-safe calls.
    static void RemovePendingFromSignal();

private:
    std::string m_strTarget;  // the file renamed over: a link's final target
    std::string m_strTemp;    // empty when written straight into the target
    bool m_bCommitted = false;
};
