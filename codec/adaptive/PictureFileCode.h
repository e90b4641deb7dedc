#pragma once
// The code of a TYX version 4 file (PictureContainer.h): a whole picture, its colour or grey
// samples by the adaptive code (version 3 planes, 8 bits or wide) or by the lossless code, an
// alpha plane by either, its depth and its metadata.
//
// Decoding pass by pass: the colour code's passes as its own decoder makes them, the alpha
// plane's beside them; a lossless picture shows mid-grey until its first pass, which gives the
// exact picture, and a lossless alpha plane is exact from the start. The decoder's pictures are
// the 8-bit ones that are shown, each the rounding of the samples DecodeSamples gives at the
// code's depth (of a wide code its wide decode's, made again from the start for each pass
// count shown).

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/ColorPlanes.h"
#include "codec/adaptive/PictureContainer.h"

#include <memory>
#include <string>
#include <vector>

class CPictureCode : public CCode {
public:
    const CCodeFormat& Format() const override;
    uint16_t Width() const override { return m_nWidth; }
    uint16_t Height() const override { return m_nHeight; }
    uint16_t EncodingTime() const override { return m_nEncodingTime; }
    void SetEncodingTime(uint16_t seconds) override { m_nEncodingTime = seconds; }
    int Channels() const override { return m_planes; }
    bool FullChroma() const override { return m_colour && m_colour->FullChroma(); }
    int Depth() const override { return m_depth; }
    bool HasAlpha() const override { return m_alpha; }
    bool Lossless() const override { return m_lossless; }
    const PictureMetadata* Metadata() const override
    {
        return m_metadata.Empty() ? nullptr : &m_metadata;
    }
    bool Write(CFile& file) override;
    std::unique_ptr<CCode> Clone() const override;
    std::vector<std::string> Describe() const override;
    // The colour code's blocks (alpha's are not shown).
    std::vector<BlockMap> Maps() const override;
    std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads = 0) const override;
    int DefaultPasses() const override;
    bool OffersScale(double scale) const override;

    // The code of a version 4 file's bytes, or nullptr when they are refused (*fault: why).
    static std::unique_ptr<CPictureCode> FromBytes(const uint8_t* data, size_t size,
                                                   CodeFault* fault = nullptr, int threads = 0);
    std::vector<uint8_t> Bytes() const;
    size_t FileSize() const;

    // Decodes `passes` passes (< 0: DefaultPasses()) at a scale into `out`: every channel
    // (alpha last) at the code's depth, and the metadata. False, leaving `out` as it was, when
    // the scale is not offered or the size does not fit 16 bits a side.
    bool DecodeSamples(double scale, int passes, CPicture& out, int threads = 0) const;

    // The colour samples of a lossless picture, the alpha samples of a lossless alpha plane
    // (width x height x channels at the depth), as their streams decode.
    using Samples = std::shared_ptr<const std::vector<uint16_t>>;

    uint16_t m_nWidth = 0, m_nHeight = 0;
    uint16_t m_nEncodingTime = 0;
    int m_planes = 1;  // colour planes: 1 grey, 3 colour
    int m_depth = 8;
    bool m_lossless = false;
    PictureMetadata m_metadata;
    // The colour: a lossy picture's code (CAdaptiveCode for grey, CColorCode for colour, of
    // version 3 planes), or a lossless picture's stream and samples.
    std::unique_ptr<CCode> m_colour;
    std::vector<uint8_t> m_colourStream;
    Samples m_colourSamples;
    // The alpha plane: by the adaptive code (m_alphaCode) or lossless (stream and samples).
    bool m_alpha = false;
    std::unique_ptr<CAdaptiveCode> m_alphaCode;
    std::vector<uint8_t> m_alphaStream;
    Samples m_alphaSamples;
};

namespace adaptive {

// Samples of `channels` interleaved at `depth` at 2^scaleLog times the size (scaleLog -3..2):
// smaller by averaging, larger as the adaptive code enlarges: at most 8 bits by the 8-bit
// decoder's enlargement (Zoom), deeper by the wide code's (EnlargeWide). `ow` x `oh` the scaled
// size (truncated).
std::vector<uint16_t> ScaledSamples(const uint16_t* in, int w, int h, int channels, int depth,
                                    int scaleLog, int ow, int oh, int threads = 0);

// A sample of `depth` bits to 8, rounded, and back.
inline uint8_t To8Bits(uint32_t v, int depth)
{
    const uint32_t max = (1u << depth) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}
inline uint16_t FromBits(uint32_t v, int from, int to)
{
    if (from == to)
        return static_cast<uint16_t>(v);
    const uint32_t fromMax = (1u << from) - 1, toMax = (1u << to) - 1;
    return static_cast<uint16_t>((uint64_t{v} * toMax + fromMax / 2) / fromMax);
}

}  // namespace adaptive
