#pragma once
// The table of what the stored TYX files of tests/data/conformance (and conformance-v3) decode
// to: one row a file, scale and pass count,
//     FILE SCALE PASSES WIDTH HEIGHT HASH
// HASH the 64-bit FNV-1a of the decoded pixels, row by row (of a colour code its RGB bytes),
// in 16 hex digits; of a whole picture (version 4: alpha, a depth other than 8, a lossless
// code or metadata) the FNV-1a of DecodePicture's samples, every channel (alpha last) as two
// bytes little-endian, then of its metadata's bytes (ICC, EXIF, XMP). Lines that
// begin with '#' and empty lines are comments. The test and the tool that made the files
// share these few definitions.

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace conformance {

inline uint64_t Fnv1a64(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

struct Row {
    std::string file;
    double scale = 1;
    int passes = 0;
    int width = 0, height = 0;
    uint64_t hash = 0;
};

// The scales a file is decoded at (those the code does not offer are left out).
inline const double kScales[] = {0.5, 1, 2, 4};

// 1, 2, the default and five past it: the first passes, the picture the encoder measured,
// and passes that go on from it.
inline std::vector<int> PassCounts(int defaultPasses)
{
    std::vector<int> counts = {1, 2, defaultPasses, defaultPasses + 5};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

inline uint64_t Fnv1a64(const std::vector<uint8_t>& bytes, uint64_t hash)
{
    for (const uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Whether a code is a whole picture's, hashed at its depth with its alpha and metadata.
inline bool WholePicture(const CCode& code)
{
    return code.Depth() != 8 || code.HasAlpha() || code.Lossless() || code.Metadata();
}

// The row of a decode through the public call; false when the code refuses it.
inline bool Measure(const CCode& code, const std::string& file, double scale, int passes, Row& row)
{
    row.file = file;
    row.scale = scale;
    row.passes = passes;
    if (WholePicture(code)) {
        CPicture picture;
        if (!DecodePicture(code, scale, passes, picture))
            return false;
        row.width = static_cast<int>(picture.width);
        row.height = static_cast<int>(picture.height);
        std::vector<uint8_t> bytes(picture.samples.size() * 2);
        for (size_t i = 0; i < picture.samples.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(picture.samples[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(picture.samples[i] >> 8);
        }
        uint64_t hash = Fnv1a64(bytes.data(), bytes.size());
        for (const auto* box :
             {&picture.metadata.icc, &picture.metadata.exif, &picture.metadata.xmp})
            hash = Fnv1a64(*box, hash);
        row.hash = hash;
        return true;
    }
    if (code.Channels() == 3) {
        CColorImage picture;
        if (!DecodeCode(code, scale, passes, picture))
            return false;
        row.width = picture.Width();
        row.height = picture.Height();
        row.hash = Fnv1a64(picture.Pixels(), static_cast<size_t>(row.width) * row.height * 3);
        return true;
    }
    CGrayImage picture;
    if (!DecodeCode(code, scale, passes, picture))
        return false;
    row.width = picture.m_nWidth;
    row.height = picture.m_nHeight;
    row.hash = Fnv1a64(picture.m_pPixels, static_cast<size_t>(row.width) * row.height);
    return true;
}

inline std::string FormatScale(double scale)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

inline std::string FormatRow(const Row& row)
{
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, row.hash);
    return row.file + " " + FormatScale(row.scale) + " " + std::to_string(row.passes) + " " +
           std::to_string(row.width) + " " + std::to_string(row.height) + " " + hash;
}

// A table line as a row; false for a comment, an empty line or a malformed one (`malformed`
// tells which).
inline bool ParseRow(const std::string& line, Row& row, bool& malformed)
{
    malformed = false;
    if (line.empty() || line[0] == '#')
        return false;
    std::istringstream in(line);
    std::string hash, rest;
    in >> row.file >> row.scale >> row.passes >> row.width >> row.height >> hash;
    malformed = !in || hash.size() != 16 || (in >> rest);
    if (malformed)
        return false;
    size_t used = 0;
    try {
        row.hash = std::stoull(hash, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    malformed = used != 16;
    return !malformed;
}

}  // namespace conformance
