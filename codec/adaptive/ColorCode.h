#pragma once
// The adaptive fractal code in colour (TYX version 2): the picture's Y, Cb and Cr planes
// (ColorPlanes.h: the conversion, the chroma layout and the upsampling the decoder applies),
// each coded as the grey code of TYX version 1 codes a picture (AdaptiveCode.h), one after the
// other. Version 3 (AdaptiveCode.h) keeps this head and this layout with sliced planes.
//
// File (numbers little-endian):
//   offset 0   3 bytes  "TYX"
//          3   1 byte   version, 2
//          4   u16      width W (1..), 6 u16 height H (1..), W x H <= 2^28
//          8   1 byte   chroma layout: 0 4:2:0 (chroma planes ceil(W / 2) x ceil(H / 2)),
//                       1 4:4:4 (W x H)
//          9   1 byte   planes, 3
//         10   u16      CRC-16 (CCITT) of the whole file but these two bytes
//         12   u16      encoding time in whole seconds
//         14   u16      0
//         16   per plane, Y, Cb, Cr (the container's records, AdaptiveContainer.h):
//              4 bytes  the plane's settings as bytes 8-11 of version 1
//              u32      body length L (at most what is left of the file)
//              L bytes  the plane's body, as the body of version 1 for a picture of the
//                       plane's size
// A decode runs every plane from mid-grey (128, neutral chroma) pass by pass at the same
// scale; the picture joins them after each pass.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/ColorPlanes.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CColorCode : public CCode {
public:
    static constexpr size_t kHeadSize = adaptive::kContainerHeadSize;
    static constexpr size_t kPlaneHeadSize = adaptive::kPlaneRecordSize;
    static constexpr int kPlanes = 3;

    const CCodeFormat& Format() const override;
    uint16_t Width() const override { return m_nWidth; }
    uint16_t Height() const override { return m_nHeight; }
    uint16_t EncodingTime() const override { return m_nEncodingTime; }
    void SetEncodingTime(uint16_t seconds) override { m_nEncodingTime = seconds; }
    int Channels() const override { return 3; }
    bool FullChroma() const override { return m_layout == adaptive::ChromaLayout::Full; }
    bool Write(CFile& file) override;
    std::unique_ptr<CCode> Clone() const override;
    std::vector<std::string> Describe() const override;
    std::vector<BlockMap> Maps() const override;
    std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads = 0) const override;
    int DefaultPasses() const override;
    bool OffersScale(double scale) const override;

    // The code of a file's bytes, or nullptr when they are refused.
    static std::unique_ptr<CColorCode> FromBytes(const uint8_t* data, size_t size,
                                                 CodeFault* fault = nullptr, int threads = 0);
    // The code of the three plane records that the container read (AdaptiveContainer.h).
    static std::unique_ptr<CColorCode> FromRecords(const adaptive::ContainerHead& head,
                                                   const adaptive::RecordWalk& walk,
                                                   CodeFault* fault = nullptr, int threads = 0);
    std::vector<uint8_t> Bytes() const;
    size_t FileSize() const;

    uint16_t m_nWidth = 0, m_nHeight = 0;
    uint16_t m_nEncodingTime = 0;
    adaptive::ChromaLayout m_layout = adaptive::ChromaLayout::Half;
    int m_version = CAdaptiveCode::kSliced;       // 2 or 3, as its planes are
    std::array<CAdaptiveCode, kPlanes> m_planes;  // Y, Cb, Cr, each of its own size
};
