#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

std::string PsnrText(double meanSquaredError)
{
    if (meanSquaredError <= 0)
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", PeakSignalToNoiseRatio(meanSquaredError));
    return text;
}

EncodeSummary Summarise(const std::string& input, const std::string& settings,
                        const CGrayImage& source, const CCode& code, const EncodeFigures& figures)
{
    EncodeSummary s;
    s.input = input;
    s.settings = settings;
    s.width = source.m_nWidth;
    s.height = source.m_nHeight;
    s.showImageError = &code.Format() == &CodeFormatFor(EncodeRequest::Format::Fixed);
    s.imageError = figures.imageError;
    s.fileBytes = figures.fileBytes;
    s.seconds = figures.seconds;
    CGrayImage decoded;
    if (DecodeCode(code, 1.0, -1, decoded) && decoded.m_nWidth == source.m_nWidth &&
        decoded.m_nHeight == source.m_nHeight) {
        s.meanSquaredError = MeanSquaredError(source, decoded);
        s.ssim = StructuralSimilarity(source, decoded);
    } else {
        s.meanSquaredError = -1;  // no picture to measure
    }
    return s;
}

EncodeSummary Summarise(const std::string& input, const std::string& settings,
                        const CColorImage& source, const CCode& code, const EncodeFigures& figures)
{
    if (code.Channels() != 3) {
        CGrayImage luma;
        luma.Allocate(source.Width(), source.Height());
        source.ToLuma(luma.m_pPixels);
        return Summarise(input, settings, luma, code, figures);
    }
    EncodeSummary s;
    s.input = input;
    s.settings = settings;
    s.width = source.Width();
    s.height = source.Height();
    s.imageError = figures.imageError;
    s.fileBytes = figures.fileBytes;
    s.seconds = figures.seconds;
    s.colour = true;
    CColorImage decoded;
    if (DecodeCode(code, 1.0, -1, decoded) && decoded.Width() == source.Width() &&
        decoded.Height() == source.Height()) {
        const ColorMetrics m = MeasureColor(source, decoded);
        s.meanSquaredError = 65025.0 / std::pow(10.0, m.psnr611 / 10);
        s.ssim = m.ssimY;
    } else {
        s.meanSquaredError = -1;
    }
    return s;
}

void PrintSummary(const EncodeSummary& s)
{
    const double pixels = static_cast<double>(s.width) * s.height;
    std::printf("%s: %u x %u pixels, %s\n", s.input.c_str(), s.width, s.height, s.settings.c_str());
    if (s.showImageError)
        std::printf("  image error        %d\n", s.imageError);
    if (s.colour && s.meanSquaredError >= 0) {
        std::printf("  PSNR 6:1:1         %s dB\n", PsnrText(s.meanSquaredError).c_str());
        std::printf("  SSIM Y             %.6f\n", s.ssim);
    } else if (s.meanSquaredError >= 0) {
        std::printf("  PSNR               %s dB\n", PsnrText(s.meanSquaredError).c_str());
        std::printf("  SSIM               %.6f\n", s.ssim);
    }
    std::printf("  file size          %llu bytes\n", static_cast<unsigned long long>(s.fileBytes));
    if (pixels > 0 && s.fileBytes > 0) {
        std::printf("  bits per pixel     %.4f\n", s.fileBytes * 8.0 / pixels);
        // Against the source's own bytes: 3 a pixel for colour, 1 for grey (as the desktop
        // program gives it).
        std::printf("  compression ratio  %.2f : 1\n", pixels * (s.colour ? 3 : 1) / s.fileBytes);
    }
    std::printf("  encoding time      %.2f s\n", s.seconds);
    std::fflush(stdout);
}

}  // namespace cli
