#pragma once
// The fractal code of one W x H image: one affine map per 8 x 8 range block, and its file.
//
// TYX file (all numbers little-endian):
//   offset 0   3 bytes  "TYX"
//          3   1 byte   version, 0
//          4   u16      width W
//          6   u16      height H
//          8   1 byte   (Bc - 5) | (Bb - 7) << 4      contrast / brightness bit counts
//          9   1 byte   reserved, 0
//         10   u16      encoding time in whole seconds
//         12   L bytes  body
// Body: N = RangeBlockCount(W, H) records, packed MSB first with no alignment, each
//   domain x (DomainCoordBits(W)) | domain y (DomainCoordBits(H)) | isometry (3) |
//   contrast + 2^(Bc-1) (Bc) | brightness (Bb)
// so F = bx + by + 3 + Bc + Bb bits a record and L = (N * F + 7) / 8.

#include "codec/CodeFault.h"
#include "codec/fixed/FractalCodec.h"
#include "platform/File.h"

#include <cstdint>
#include <vector>

class CFractalCode {
public:
    CFractalCode();
    virtual ~CFractalCode();
    CFractalCode(const CFractalCode&) = delete;
    CFractalCode& operator=(const CFractalCode&) = delete;

    static int32_t RangeBlockCount(uint16_t width, uint16_t height);
    static int DomainCoordBits(uint32_t n);

    // Sets the size and gives the code its five zero-filled arrays (once per code).
    void Allocate(uint16_t width, uint16_t height);

    // true when the file is a valid TYX file and was read; otherwise *fault (when given) says why
    bool ReadCode(CFile& file, CodeFault* fault = nullptr);
    // false on a wrong magic, bad bit counts or a short file (and *fault says which)
    bool LoadCode(CFile& file, CodeFault* fault = nullptr);
    bool WriteCode(CFile& file);  // always true; file errors throw CFileException

    // Runs the decoder on these maps into a width x height raster at codec.m_dScale: from the
    // grey start (CFractalCodec::Decode), or on the raster as it is when fromGrey is false
    // (CFractalCodec::DecodePasses).
    int RunDecoder(CFractalCodec& codec, int passes, uint8_t* raster, uint16_t width,
                   uint16_t height, bool fromGrey = true) const;

    // The size of the file WriteCode gives.
    uint64_t FileSize() const;

    // Sets the bit counts and the two scales that follow from them.
    void SetBits(int contrastBits, int brightnessBits);
    // Zero-fills the five arrays, as Allocate leaves them.
    void ClearMaps();
    // Copies the maps, bit counts and scales of a code of the same size (allocating this one
    // when it has no arrays yet); false, copying nothing, when the sizes differ.
    bool CopyMaps(const CFractalCode& from);

    // The code as values, to compare codes in tests and to keep one beside a run.
    struct Snapshot {
        uint16_t width = 0, height = 0;
        int contrastBits = 0, brightnessBits = 0;
        std::vector<int8_t> contrast;
        std::vector<uint8_t> brightness, isometry;
        std::vector<uint16_t> domainX, domainY;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot TakeSnapshot() const;
    // Sets the maps and bit counts of a snapshot of a code of this size; false, changing
    // nothing, when the sizes differ.
    bool Restore(const Snapshot& snapshot);

    uint16_t m_nWidth = 0;
    uint16_t m_nHeight = 0;
    int8_t* m_pContrast = nullptr;
    uint8_t* m_pBrightness = nullptr;
    uint8_t* m_pIsometry = nullptr;
    uint16_t* m_pDomainX = nullptr;
    uint16_t* m_pDomainY = nullptr;
    uint16_t m_nEncodingTime = 0;
    int32_t m_nBrightnessBits = 7;
    int32_t m_nContrastBits = 5;
    double m_dContrastScale = 0.0;
    double m_dBrightnessScale = 0.0;
    int32_t m_bAllocated = 0;
};
