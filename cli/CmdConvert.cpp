/*
 * Reads an image either as its 8-bit grey luma or as a whole picture and writes it back as PNG or
 * BMP, with a line saying what was converted. Arguments are checked in full before any file is
 * opened, and the output is written only after the input has been read and found to be another
 * file. Usage errors go through UsageError, while a failed read or an output that is the input
 * ends with status 1.
 */
#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx convert IN OUT.(png|bmp) [--grey] [--png]\n"
    "\n"
    "Writes the picture that the adaptive code encodes of IN, as PNG or BMP as OUT's extension\n"
    "says (.png or .bmp; any other is refused): the whole picture as a PNG (grey or RGB, with\n"
    "alpha, at 8 or 16 bits, with its colour profile, EXIF and XMP), or its 8-bit grey or RGB\n"
    "as a BMP (saying on stderr what the BMP could not keep). --grey writes its 8-bit grey\n"
    "luma, the picture that the fixed grid encodes. IN is any image that tyx reads (BMP, TIFF, "
    "PNG, JPEG, WebP, PNM); the\n"
    "line printed says what was converted. IN - reads standard input, OUT - writes to standard\n"
    "output (BMP, or PNG with --png; the line then goes to standard error).\n"
    "\n"
    "  --grey    the grey picture of the fixed grid\n"
    "  --png     PNG, also for standard output or an OUT of another extension\n";

}  // namespace

namespace cli {

int CmdConvert(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Args files;
    bool grey = false, png = false;
    for (const auto& a : args) {
        if (a == "--grey")
            grey = true;
        else if (a == "--png")
            png = true;
        else if (!IsFileArgument(a))
            return UsageError("convert", "unknown option " + a, kUsage);
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        return UsageError("convert", "expects an input image and an output file", kUsage);
    // The kind is judged on the name as typed, before OutputName's result replaces it below.
    if (const std::string refusal = ImageOutputKind(files[1], png); !refusal.empty())
        return UsageError("convert", refusal, kUsage);
    files[1] = OutputName(files[1]);
    // This has to come before the first print, since the report at the end uses printf and would
    // otherwise land in the middle of the image data.
    if (IsStandardStream(files[1]))
        KeepStandardOutputForData();
    InterruptGuard interrupts;  // Ctrl+C: no file in progress is left behind
    CGrayImage luma;
    CPicture picture;
    ImageOrigin origin;
    // Only one of luma and picture is filled, depending on --grey; the code below must use the
    // same one.
    if (grey ? !ReadAnyImage(files[0], luma, origin) : !ReadWholePicture(files[0], picture, origin))
        return 1;
    if (SameFile(files[0], files[1])) {
        std::fprintf(stderr, "tyx convert: %s is the input image; it is not overwritten\n",
                     files[1].c_str());
        return 1;
    }
    // Without --grey luma is still empty, so these sizes are replaced by the picture's.
    unsigned width = luma.m_nWidth, height = luma.m_nHeight;
    if (!grey) {
        width = picture.width;
        height = picture.height;
        WritePictureFile(files[1], picture, png, "tyx convert");
    } else {
        WriteImageFile(files[1], luma, png);
    }
    std::printf("%s: %s image, %u x %u pixels, %s\n", ShownName(files[0]).c_str(),
                origin.format.c_str(), width, height, origin.conversion.c_str());
    std::printf("  written to         %s\n",
                IsStandardStream(files[1]) ? "standard output" : files[1].c_str());
    return 0;
}

}  // namespace cli
