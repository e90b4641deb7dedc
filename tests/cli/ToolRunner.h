#pragma once
// Runs the tyx tool as a user would and collects its exit status and output.

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

struct ToolResult {
    int status = -1;
    std::string out;  // stdout and stderr together
};

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a shell command line: its exit status and what it wrote on standard output.
inline ToolResult RunCommandLine(const std::string& command)
{
    ToolResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline ToolResult RunTool(const std::string& args)
{
    return RunCommandLine(ShellQuote(TYX_TOOL) + " " + args + " 2>&1 </dev/null");
}

// A usage error as the tool gives it: exit status 2 and one line that points to the help of
// the command ("tyx" alone for the tool's own).
inline bool IsUsageError(const ToolResult& r, const std::string& command)
{
    const std::string help = "(see '" + command + " --help')\n";
    return r.status == 2 && r.out.find('\n') + 1 == r.out.size() && r.out.size() >= help.size() &&
           r.out.compare(r.out.size() - help.size(), help.size(), help) == 0;
}
