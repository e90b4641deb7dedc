#include "cli/Commands.h"

#include <cstdio>

// Placeholder until the encoders land.
namespace cli {
int CmdEncode(const Args&) { std::fputs("tyx encode: not available yet\n", stderr); return 2; }
int CmdPsnr(const Args&) { std::fputs("tyx psnr: not available yet\n", stderr); return 2; }
int CmdDemo(const Args&) { std::fputs("tyx demo: not available yet\n", stderr); return 2; }
}  // namespace cli
