#pragma once
// What the tyx tool tells about a finished encoding, and the PSNR it derives from an error.

#include <cstdint>
#include <string>

namespace cli {

// 10 log10(255^2 / MSE) with two decimals, or "inf" for identical images.
std::string PsnrText(double meanSquaredError);

struct EncodeSummary {
    std::string input;     // the source image's path
    std::string settings;  // how it was encoded, e.g. "full search, contrast 5 bits, ..."
    uint16_t width = 0, height = 0;
    int32_t imageError = 0;  // the codec's image error: the truncated MSE of a 20-pass decode
    uint64_t fileBytes = 0;
    double seconds = 0;
};

// The summary on stdout: image error, PSNR, file size, bits per pixel, compression ratio
// against 8 bits a pixel, and encoding time.
void PrintSummary(const EncodeSummary& summary);

}  // namespace cli
