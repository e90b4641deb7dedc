#pragma once
// What a code leaves out: the original minus the decoded picture, amplified around mid-grey
// (128 + 4 x difference, clipped to 0..255), so that an error of a few grey levels shows.

#include "DecodeStepper.h"

#include "image/ColorImage.h"
#include "image/GrayImage.h"

#include <array>
#include <cmath>

constexpr int kDifferenceGain = 4;

// The pixel of a difference: 128 + gain x (original - decoded), clipped.
inline uint8_t DifferencePixel(uint8_t original, uint8_t decoded)
{
    const int v = 128 + kDifferenceGain * (int(original) - int(decoded));
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The same of two plane values that need not be whole: rounded to nearest, then clipped.
inline uint8_t DifferenceOfValues(double original, double decoded)
{
    const double v = std::floor(128 + kDifferenceGain * (original - decoded) + 0.5);
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Both pictures of the same size; an empty picture otherwise.
CPassPicture MakeDifference(const CGrayImage& original, const CGrayImage& decoded);
// Of colour, one picture a plane: Y, Cb and Cr of both, by the JFIF matrix, unrounded.
std::array<CPassPicture, 3> MakeColorDifference(const CColorImage& original,
                                                const CColorImage& decoded);
