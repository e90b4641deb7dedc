#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/Summary.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx psnr A B\n"
    "\n"
    "Prints the mean squared error and the PSNR between two 8-bit grey images of the same\n"
    "size, each a BMP or TIFF file.\n";

}  // namespace

namespace cli {

int CmdPsnr(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& a : args)
        if (a.size() > 1 && a[0] == '-')
            return UsageError("psnr", "unknown option " + a, kUsage);
    if (args.size() != 2)
        return UsageError("psnr", "expects two images", kUsage);

    CGrayImage a, b;
    if (!ReadImageFile(args[0], a) || !ReadImageFile(args[1], b))
        return 1;
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight) {
        std::fprintf(stderr, "tyx psnr: %s is %u x %u pixels but %s is %u x %u pixels\n",
                     args[0].c_str(), a.m_nWidth, a.m_nHeight, args[1].c_str(), b.m_nWidth,
                     b.m_nHeight);
        return 1;
    }
    const size_t count = static_cast<size_t>(a.m_nWidth) * a.m_nHeight;
    uint64_t sum = 0;
    for (size_t p = 0; p < count; ++p) {
        const int d = a.m_pPixels[p] - b.m_pPixels[p];
        sum += static_cast<uint64_t>(d * d);
    }
    const double mse = count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    std::printf("mean squared error  %.4f\n", mse);
    std::printf("PSNR                %s dB\n", PsnrText(mse).c_str());
    return 0;
}

}  // namespace cli
