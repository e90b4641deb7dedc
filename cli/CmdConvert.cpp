#include "cli/Commands.h"
#include "cli/ImageFiles.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx convert IN OUT.bmp\n"
    "\n"
    "Writes the 8-bit grey picture that `tyx encode IN` would encode: an 8-bit grey BMP file\n"
    "(as the desktop program's Open reads it), or PNG when OUT ends in .png. IN is any image\n"
    "that tyx reads (BMP, TIFF, PNG, JPEG, WebP, PNM); the line printed says what was\n"
    "converted.\n";

}  // namespace

namespace cli {

int CmdConvert(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& a : args)
        if (a.size() > 1 && a[0] == '-')
            return UsageError("convert", "unknown option " + a, kUsage);
    if (args.size() != 2)
        return UsageError("convert", "expects an input image and an output file", kUsage);
    CGrayImage image;
    ImageOrigin origin;
    if (!ReadAnyImage(args[0], image, origin))
        return 1;
    if (SameFile(args[0], args[1])) {
        std::fprintf(stderr, "tyx convert: %s is the input image; it is not overwritten\n",
                     args[1].c_str());
        return 1;
    }
    WriteImageFile(args[1], image);
    std::printf("%s: %s image, %u x %u pixels, %s\n", args[0].c_str(), origin.format.c_str(),
                image.m_nWidth, image.m_nHeight, origin.conversion.c_str());
    std::printf("  written to         %s\n", args[1].c_str());
    return 0;
}

}  // namespace cli
