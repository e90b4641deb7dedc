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

// Prints the one line "tyx CMD: MESSAGE (see 'tyx CMD --help')" to stderr; returns 2. The
// usage is not printed: --help shows it.
int UsageError(const std::string& command, const std::string& message, const char* usage = nullptr);

// True when args holds -h or --help.
bool WantsHelp(const Args& args);

// The arguments of a command as it sees them: "--name=value" given as "--name" "value", so
// that every option takes both spellings.
Args CommandArgs(char** begin, char** end);
// True for an argument that names a file: "-" or anything that does not begin with '-'.
bool IsFileArgument(const std::string& arg);
// The value of the option args[a]: the next argument (a is moved to it). False when there is
// none.
bool TakeValue(const Args& args, size_t& a, std::string& value);

// Parses a whole decimal number in [lo, hi]; false if it is not one.
bool ParseInt(const std::string& text, long lo, long hi, long& value);

// True when both paths name one existing file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli
