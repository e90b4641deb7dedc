#pragma once
// What the tyx tool tells about a finished encoding, and the PSNR it derives from an error.

#include "codec/CodeFormat.h"

#include <cstdint>
#include <string>

namespace cli {

// 10 log10(255^2 / MSE) with two decimals, or "inf" for identical images.
std::string PsnrText(double meanSquaredError);

struct EncodeSummary {
    std::string input;     // the source image's path
    std::string settings;  // how it was encoded, e.g. "full search, contrast 5 bits, ..."
    uint16_t width = 0, height = 0;
    bool showImageError = false;  // the fixed format's own figure
    int32_t imageError = 0;       // fixed: the truncated MSE of a 20-pass decode
    bool measured = false;        // the picture a default decode gives was measured:
    double psnr = 0;              // its PSNR (+infinity when exact; colour: 6:1:1)
    double ssim = 1;              // its SSIM (colour: of its Y)
    bool colour = false;          // a colour code: the PSNR is the 6:1:1 PSNR
    uint64_t fileBytes = 0;
    double seconds = 0;
    // A whole picture: what of it the file keeps beyond 8-bit grey or RGB ("alpha (lossless),
    // ICC profile ...") and what it dropped, each a list (empty: no line); the source's bytes
    // a pixel for the compression ratio (0: 3 for colour, 1 for grey).
    std::string kept, dropped;
    double sourceBytesPerPixel = 0;
};

// The summary of a completed run from the figures EncodeImage measured on it (asked with
// EncodeMeasures::ssim): of the picture a default decode of `code` gives, the picture
// `tyx decode` writes, against the source (a grey code of a colour source: its luma).
EncodeSummary Summarise(const std::string& input, const std::string& settings, const CCode& code,
                        const EncodeFigures& figures);

// The summary on stdout: image error (fixed format), PSNR, SSIM, file size, bits per pixel,
// compression ratio against 8 bits a pixel, and encoding time.
void PrintSummary(const EncodeSummary& summary);

}  // namespace cli
