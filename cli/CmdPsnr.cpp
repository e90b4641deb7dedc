#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <cstdio>

namespace {

const char* kUsage =
    "usage: tyx psnr A B\n"
    "\n"
    "Prints the mean squared error, the PSNR (10 log10(255^2 / MSE), \"inf\" for identical\n"
    "images) and the SSIM (11 x 11 Gaussian window, sigma 1.5, K1 = 0.01, K2 = 0.03; 1 for\n"
    "identical images) between two 8-bit grey images of the same size, each a BMP or TIFF\n"
    "file.\n";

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
    const double mse = MeanSquaredError(a, b);
    std::printf("mean squared error  %.4f\n", mse);
    std::printf("PSNR                %s dB\n", PsnrText(mse).c_str());
    std::printf("SSIM                %.6f\n", StructuralSimilarity(a, b));
    return 0;
}

}  // namespace cli
