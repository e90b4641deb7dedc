#pragma once
// TYX files of the tyx tool: read with the reason of a refusal, told in words.

#include "codec/CodeFormat.h"

#include <memory>
#include <string>

namespace cli {

// The message for a code file refused for `fault`, the path and the reason: "x.bmp:
// Unsupported file format" for a file that is no TYX file (the standard text), else e.g. "cut.tyx:
// the file ends early" or "new.tyx: version 4 files are not supported by this version".
std::string CodeRefusalText(const std::string& shownName, CFile& file, CodeFault fault);

// Reads the code of `file`; on a refusal reports CodeRefusalText and returns nullptr.
std::unique_ptr<CCode> ReadCodeFile(const std::string& shownName, CFile& file, int threads = 0);

}  // namespace cli
