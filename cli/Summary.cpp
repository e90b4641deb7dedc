/*
 * Collects the figures of an encoding run and prints them as an aligned block on standard output.
 * Summarise fills an EncodeSummary from the code and its figures, and PrintSummary leaves out the
 * lines that have no value. Summarise does not set sourceBytesPerPixel, kept or dropped, so a
 * caller that wants them shown sets them between the two calls.
 */
#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

std::string PsnrText(double meanSquaredError)
{
    // An error of zero has no finite PSNR, so it never reaches the logarithm.
    if (meanSquaredError <= 0)
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", PeakSignalToNoiseRatio(meanSquaredError));
    return text;
}

namespace {

// The same of a PSNR: two decimals, "inf" when exact.
std::string PsnrFigure(double psnr)
{
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

}  // namespace

EncodeSummary Summarise(const std::string& input, const std::string& settings, const CCode& code,
                        const EncodeFigures& figures)
{
    EncodeSummary s;
    s.input = input;
    s.settings = settings;
    s.width = code.Width();
    s.height = code.Height();
    // Compares addresses, not contents: this relies on a code referring to the very object that
    // CodeFormatFor returns.
    s.showImageError = &code.Format() == &CodeFormatFor(EncodeRequest::Format::Fixed);
    s.imageError = figures.imageError;
    s.fileBytes = figures.fileBytes;
    s.seconds = figures.seconds;
    s.colour = code.Channels() == 3;
    s.measured = figures.planes != 0;
    s.psnr = figures.measuredPsnr;
    // Without this, an exact picture whose SSIM was not measured would carry -1 and lose its SSIM
    // line.
    s.ssim = std::isinf(s.psnr) ? 1 : figures.ssim;  // an exact picture's, measured or not
    return s;
}

void PrintSummary(const EncodeSummary& s)
{
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const double pixels = static_cast<double>(s.width) * s.height;
    std::printf("%s: %u x %u pixels, %s\n", s.input.c_str(), s.width, s.height, s.settings.c_str());
    if (s.showImageError)
        std::printf("  image error        %d\n", s.imageError);
    if (s.colour && s.measured) {
        std::printf("  PSNR 6:1:1         %s dB\n", PsnrFigure(s.psnr).c_str());
        if (s.ssim >= -1 + 1e-12)  // -1: not measured (the code on wider samples)
            std::printf("  SSIM Y             %.6f\n", s.ssim);
    } else if (s.measured) {
        std::printf("  PSNR               %s dB\n", PsnrFigure(s.psnr).c_str());
        if (s.ssim >= -1 + 1e-12)
            std::printf("  SSIM               %.6f\n", s.ssim);
    }
    std::printf("  file size          %llu bytes\n", static_cast<unsigned long long>(s.fileBytes));
    // Both figures divide, so an empty picture or file skips them. A 512 x 512 picture in 16384
    // bytes gives 16384 * 8 / 262144 = 0.5000 bits per pixel.
    if (pixels > 0 && s.fileBytes > 0) {
        std::printf("  bits per pixel     %.4f\n", s.fileBytes * 8.0 / pixels);
        // Against the source's own bytes: 3 a pixel for colour, 1 for grey (as the desktop
        // program gives it).
        const double source = s.sourceBytesPerPixel > 0 ? s.sourceBytesPerPixel : s.colour ? 3 : 1;
        // For that picture the ratio is 16.00 in grey and 48.00 in colour, unless
        // sourceBytesPerPixel sets another source size.
        std::printf("  compression ratio  %.2f : 1\n", pixels * source / s.fileBytes);
    }
    if (!s.kept.empty())
        std::printf("  kept               %s\n", s.kept.c_str());
    if (!s.dropped.empty())
        std::printf("  dropped            %s\n", s.dropped.c_str());
    std::printf("  encoding time      %.2f s\n", s.seconds);
    std::fflush(stdout);
}

}  // namespace cli
