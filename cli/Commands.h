#pragma once
// The tyx tool's commands. Each takes the arguments after its name and returns the exit
// status: 0 success, 1 a refused or failed file, 2 a usage error, 130 stopped by Ctrl+C.

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

int CmdDecode(const Args& args);
int CmdInfo(const Args& args);
int CmdConvert(const Args& args);
int CmdEncode(const Args& args);
int CmdPsnr(const Args& args);
int CmdDemo(const Args& args);

// Prints "tyx CMD: MESSAGE" and the command's usage to stderr; returns 2.
int UsageError(const std::string& command, const std::string& message, const char* usage);

// True when args holds -h or --help.
bool WantsHelp(const Args& args);

// Parses a whole decimal number in [lo, hi]; false if it is not one.
bool ParseInt(const std::string& text, long lo, long hi, long& value);

// True when both paths name one existing file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli
