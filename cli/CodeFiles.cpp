/*
 * Turns a reader's fault into a message; the wording may go back to the file for its version byte,
 * so the file must still be open and seekable after a refusal.
 */
#include "cli/CodeFiles.h"

#include "platform/MessageBox.h"

namespace cli {

std::string CodeRefusalText(const std::string& shownName, CFile& file, CodeFault fault)
{
    if (fault == CodeFault::NotCode || fault == CodeFault::None)
        return shownName + ": Unsupported file format";
    if (fault == CodeFault::NewerVersion) {
        uint8_t head[4] = {};
        file.Seek(0);
        // The fourth byte is the version, so head[3] == 4 reads "version 4"; a shorter file gets
        // the general text below.
        if (file.Read(head, 4) == 4)
            return shownName + ": version " + std::to_string(head[3]) +
                   " files are not supported by this version";
    }
    return shownName + ": " + CodeFaultText(fault);
}

std::unique_ptr<CCode> ReadCodeFile(const std::string& shownName, CFile& file, int threads)
{
    CodeFault fault = CodeFault::None;
    std::unique_ptr<CCode> code = ReadAnyCode(file, &fault, threads);
    if (!code)
        AfxMessageBox(CodeRefusalText(shownName, file, fault));
    return code;
}

}  // namespace cli
