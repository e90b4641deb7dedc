#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx convert IN OUT.bmp [--png]\n"
    "\n"
    "Writes the 8-bit grey picture that `tyx encode IN` would encode: an 8-bit grey BMP file\n"
    "(as the desktop program's Open reads it), or PNG when OUT ends in .png. IN is any image\n"
    "that tyx reads (BMP, TIFF, PNG, JPEG, WebP, PNM); the line printed says what was\n"
    "converted. IN - reads standard input, OUT - writes to standard output (BMP, or PNG with\n"
    "--png, which also makes any other OUT a PNG file; the line then goes to standard error).\n";

}  // namespace

namespace cli {

int CmdConvert(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Args files;
    bool png = false;
    for (const auto& a : args) {
        if (a == "--png")
            png = true;
        else if (a.size() > 1 && a[0] == '-')
            return UsageError("convert", "unknown option " + a, kUsage);
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        return UsageError("convert", "expects an input image and an output file", kUsage);
    if (IsStandardStream(files[1]))
        KeepStandardOutputForData();
    InterruptGuard interrupts;  // Ctrl+C: no file in progress is left behind
    CGrayImage image;
    ImageOrigin origin;
    if (!ReadAnyImage(files[0], image, origin))
        return 1;
    if (SameFile(files[0], files[1])) {
        std::fprintf(stderr, "tyx convert: %s is the input image; it is not overwritten\n",
                     files[1].c_str());
        return 1;
    }
    WriteImageFile(files[1], image, png);
    std::printf("%s: %s image, %u x %u pixels, %s\n", ShownName(files[0]).c_str(),
                origin.format.c_str(), image.m_nWidth, image.m_nHeight, origin.conversion.c_str());
    std::printf("  written to         %s\n",
                IsStandardStream(files[1]) ? "standard output" : files[1].c_str());
    return 0;
}

}  // namespace cli
