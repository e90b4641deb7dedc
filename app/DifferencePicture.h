#pragma once
// What a code leaves out: the original minus the decoded picture, amplified around mid-grey
// (128 + 4 x difference, clipped to 0..255), so that an error of a few grey levels shows.

#include "DecodeStepper.h"

#include "image/GrayImage.h"

constexpr int kDifferenceGain = 4;

// The pixel of a difference: 128 + gain x (original - decoded), clipped.
inline uint8_t DifferencePixel(uint8_t original, uint8_t decoded)
{
    const int v = 128 + kDifferenceGain * (int(original) - int(decoded));
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Both pictures of the same size; an empty picture otherwise.
CPassPicture MakeDifference(const CGrayImage& original, const CGrayImage& decoded);
