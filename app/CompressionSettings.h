#pragma once
// The user's compression settings, edited in the Settings dialog and read by the views.

#include "codec/CodeFormat.h"

struct CompressionSettings {
    int m_nMethod = 0;          // 0 full, 1 fast, 2 Monte-Carlo
    int m_nSizeChoice = 0;      // decoded size: 0 original, 1 double, 2 half, 3 four times
    int m_nBrightnessBits = 7;  // 7..8
    int m_nContrastBits = 5;    // 5..6
    int m_nThreadPriority = 7;  // 7 below normal, 8 normal
    int m_nMCPercent = 10;      // 10..100

    // The code format: 0 the fixed grid, 1 the adaptive code, which is encoded for a quality
    // (m_nTarget 0), for a size in bits per pixel (m_nTarget 1) or for a PSNR (m_nTarget 2).
    int m_nFormat = 0;
    int m_nTarget = 0;
    int m_nQuality = 75;           // 0..100
    double m_dBitsPerPixel = 1.0;  // 0.05..8
    double m_dPsnr = 38.0;         // 10..99 dB; of colour the 6:1:1 PSNR
    // A colour picture's chroma: 0 at half the resolution each way (4:2:0), 1 at full (4:4:4).
    int m_nChroma = 0;
    bool m_bGrey = false;  // a colour picture coded by its luma only
    // What the adaptive encoder's choices aim at: 0 what eyes see (perceptual), 1 the PSNR.
    int m_nTune = 0;
    // How hard the adaptive encoder searches and decides: 1 quickest .. 9 most thorough. Only
    // the time and the file change; every effort's file decodes alike.
    int m_nEffort = 5;
    // What the adaptive code keeps of a whole picture (the tool's --lossless, --depth,
    // --alpha-quality and --strip): an exact code; the bits a sample of the code (0 the
    // source's, at most 12; 8, 10, 12); the alpha plane's quality (100 lossless, 0..99 the
    // adaptive code at that quality); the colour profile, EXIF and XMP.
    bool m_bLossless = false;
    int m_nDepth = 0;
    int m_nAlphaQuality = 100;
    bool m_bKeepMetadata = true;
};

// The method of the dialog's choice (its radio buttons: 0 full, 1 fast, 2 Monte-Carlo).
inline Method MethodOfChoice(int choice)
{
    return choice == 1 ? Method::Fast : choice == 2 ? Method::MonteCarlo : Method::Full;
}
