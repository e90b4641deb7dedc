#include "cli/Commands.h"
#include "codec/CodeFormat.h"
#include "image/GrayImage.h"
#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx decode IN.tyx OUT.bmp [--iterations N] [--size original|double|half]\n"
    "\n"
    "Rebuilds the image of a TYX file from a uniform grey start by N passes of its block\n"
    "maps (default 20) and writes it as an 8-bit grey BMP file at the original, double or\n"
    "half size (default original).\n";

}  // namespace

namespace cli {

int CmdDecode(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<std::string> files;
    long iterations = 20;
    double factor = 1.0;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (arg == "--iterations" || arg == "--size") {
            if (a + 1 >= args.size())
                return UsageError("decode", arg + " needs a value", kUsage);
            const std::string& value = args[++a];
            if (arg == "--iterations") {
                if (!ParseInt(value, 0, 100000, iterations))
                    return UsageError("decode",
                                      "--iterations takes a whole number from 0 to 100000", kUsage);
            } else if (value == "original") {
                factor = 1.0;
            } else if (value == "double") {
                factor = 2.0;
            } else if (value == "half") {
                factor = 0.5;
            } else {
                return UsageError("decode", "--size takes original, double or half", kUsage);
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return UsageError("decode", "unknown option " + arg, kUsage);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return UsageError("decode", "expects an input TYX file and an output BMP file", kUsage);

    std::unique_ptr<CCode> code;
    {
        CFile in(files[0], CFile::modeRead);
        code = ReadAnyCode(in);
        if (!code) {
            AfxMessageBox("Unsupported file format");
            return 1;
        }
    }
    CGrayImage image;
    if (!DecodeCode(*code, factor, static_cast<int>(iterations), image)) {
        std::fprintf(stderr, "tyx decode: a %ux%u image is too large to decode at double size\n",
                     code->Width(), code->Height());
        return 1;
    }

    CSafeFile out(files[1]);
    image.WriteBitmap(out);
    out.Commit();
    return 0;
}

}  // namespace cli
