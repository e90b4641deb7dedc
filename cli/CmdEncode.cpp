#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/Summary.h"

#include <sys/stat.h>
#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx encode IN.(bmp|tif) OUT.tyx [--method full|fast|mc] [--contrast-bits 5|6]\n"
    "                  [--brightness-bits 7|8] [--mc-percent 10..100] [--seed N]\n"
    "                  [--threads N] [--reference]\n"
    "\n"
    "Encodes an 8-bit grey BMP or TIFF image into a TYX file.\n"
    "\n"
    "  --method full|fast|mc   full search of every domain position (default), the search\n"
    "                          restricted to blocks of the same class, or a Monte-Carlo\n"
    "                          search of randomly drawn positions\n"
    "  --contrast-bits 5|6     bits of a contrast code (default 5)\n"
    "  --brightness-bits 7|8   bits of a brightness code (default 7)\n"
    "  --mc-percent P          mc: draw P percent of the domain positions (default 10)\n"
    "  --seed N                mc: seed of the generator, 0..4294967295 (default: the time)\n"
    "  --threads N             search threads, 0 for all cores (default 0)\n"
    "  --reference             run the plain reference encoders: slow, same result\n"
    "\n"
    "Shows the progress on stderr and prints the image error, PSNR, file size, bits per\n"
    "pixel, compression ratio and encoding time. Ctrl+C stops the run: no file is written\n"
    "and the exit status is 130.\n";

struct ValueOption {
    const char* name;
    long lo, hi;
    const char* range;
};

const ValueOption kNumbers[] = {
    {"--contrast-bits", 5, 6, "5 or 6"},
    {"--brightness-bits", 7, 8, "7 or 8"},
    {"--mc-percent", 10, 100, "a whole number from 10 to 100"},
    {"--seed", 0, 4294967295L, "a whole number from 0 to 4294967295"},
    {"--threads", 0, 1024, "a whole number from 0 to 1024"},
};

// True when both paths name one existing file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first = {}, second = {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

namespace cli {

int CmdEncode(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    EncodeRequest settings;
    std::vector<std::string> files;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (arg == "--reference") {
            settings.reference = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        const ValueOption* number = nullptr;
        for (const auto& o : kNumbers)
            if (arg == o.name)
                number = &o;
        if (!number && arg != "--method")
            return UsageError("encode", "unknown option " + arg, kUsage);
        if (a + 1 >= args.size())
            return UsageError("encode", arg + " needs a value", kUsage);
        const std::string& text = args[++a];
        if (!number) {
            if (!MethodOfName(text, settings.method))
                return UsageError("encode", "--method takes full, fast or mc", kUsage);
            continue;
        }
        long value = 0;
        if (!ParseInt(text, number->lo, number->hi, value))
            return UsageError("encode", arg + " takes " + number->range, kUsage);
        if (arg == "--contrast-bits")
            settings.contrastBits = static_cast<int>(value);
        else if (arg == "--brightness-bits")
            settings.brightnessBits = static_cast<int>(value);
        else if (arg == "--mc-percent")
            settings.mcPercent = static_cast<int>(value);
        else if (arg == "--threads")
            settings.threads = static_cast<int>(value);
        else {
            settings.seeded = true;
            settings.seed = static_cast<uint32_t>(value);
        }
    }
    if (files.size() != 2)
        return UsageError("encode", "expects an input image and an output TYX file", kUsage);
    const std::string& input = files[0];
    const std::string& output = files[1];

    InterruptGuard interrupts;
    CGrayImage image;
    if (!ReadImageFile(input, image))
        return 1;
    if (SameFile(input, output)) {
        std::fprintf(stderr, "tyx encode: %s is the input image; it is not overwritten\n",
                     output.c_str());
        return 1;
    }
    ProbeOutput(output);  // before a long run, not after it

    EncodeFigures figures;
    const std::unique_ptr<CCode> code = RunEncoder(image, settings, figures, "tyx encode");
    if (!code) {
        std::fputs("tyx encode: stopped, no file written\n", stderr);
        return kStoppedStatus;
    }
    InterruptGuard::EnterWritePhase();
    const std::vector<uint8_t> bytes = CodeFileBytes(*code);
    WriteFileSafely(output, bytes);

    EncodeRequest used = settings;
    used.seeded = true;
    used.seed = figures.seed;
    PrintSummary({input, Describe(used), image.m_nWidth, image.m_nHeight, figures.imageError,
                  bytes.size(), figures.seconds});
    std::printf("  written to         %s\n", output.c_str());
    return 0;
}

}  // namespace cli
