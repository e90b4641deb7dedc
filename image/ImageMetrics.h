#pragma once
// How far one grey image is from another of the same size: mean squared error, PSNR and SSIM.
//
// PSNR is 10 log10(255^2 / MSE) and +infinity for identical images (shown as "inf").
// SSIM is the mean of the structural-similarity map (Wang, Bovik, Sheikh, Simoncelli 2004)
// over every position where the whole window lies inside the image: an 11 x 11 Gaussian
// window of sigma 1.5, K1 = 0.01, K2 = 0.03, L = 255, weighted (biased) variances. Along a
// side shorter than 11 pixels the window is cut to that side (the same Gaussian over n taps,
// centred and renormalised), so that side has one window position; a 1 x 1 image keeps the
// luminance term only. Identical images give exactly 1.

#include "image/ColorImage.h"
#include "image/GrayImage.h"

#include <cstdint>

// Both images must have the same size; an image without pixels gives 0 (MSE) and 1 (SSIM).
double MeanSquaredError(const uint8_t* a, const uint8_t* b, int width, int height);
double StructuralSimilarity(const uint8_t* a, const uint8_t* b, int width, int height);

// The same for two rasters; std::invalid_argument when their sizes differ.
double MeanSquaredError(const CGrayImage& a, const CGrayImage& b);
double StructuralSimilarity(const CGrayImage& a, const CGrayImage& b);

// 10 log10(255^2 / mse), +infinity for mse <= 0.
double PeakSignalToNoiseRatio(double meanSquaredError);

// Colour: Y, Cb and Cr of every pixel by the JFIF matrix (ITU-R BT.601, full range), in
// doubles and never rounded:
//   Y  =  0.299    R + 0.587    G + 0.114    B
//   Cb = -0.168736 R - 0.331264 G + 0.5      B + 128
//   Cr =  0.5      R - 0.418688 G - 0.081312 B + 128
void JfifYCbCr(const uint8_t* rgb, double& y, double& cb, double& cr);

struct ColorMetrics {
    double mseY = 0, mseCb = 0, mseCr = 0;  // of each plane
    double mseRgb = 0;                      // over all three channels
    double psnrY = 0, psnrCb = 0, psnrCr = 0;
    double psnr611 = 0;  // (6 PSNR(Y) + PSNR(Cb) + PSNR(Cr)) / 8, each from its plane's MSE
    double psnrRgb = 0;
    double ssimY = 1;  // SSIM of the Y planes, as StructuralSimilarity
};

// std::invalid_argument when the sizes differ; identical pictures give +infinity and SSIM 1.
ColorMetrics MeasureColor(const CColorImage& a, const CColorImage& b);
