#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <cstdio>

namespace cli {

std::string PsnrText(double meanSquaredError)
{
    if (meanSquaredError <= 0)
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", PeakSignalToNoiseRatio(meanSquaredError));
    return text;
}

void PrintSummary(const EncodeSummary& s)
{
    const double pixels = static_cast<double>(s.width) * s.height;
    std::printf("%s: %u x %u pixels, %s\n", s.input.c_str(), s.width, s.height, s.settings.c_str());
    std::printf("  image error        %d\n", s.imageError);
    std::printf("  PSNR               %s dB\n", PsnrText(s.imageError).c_str());
    std::printf("  file size          %llu bytes\n", static_cast<unsigned long long>(s.fileBytes));
    if (pixels > 0 && s.fileBytes > 0) {
        std::printf("  bits per pixel     %.4f\n", s.fileBytes * 8.0 / pixels);
        std::printf("  compression ratio  %.2f : 1\n", pixels / s.fileBytes);
    }
    std::printf("  encoding time      %.2f s\n", s.seconds);
    std::fflush(stdout);
}

}  // namespace cli
