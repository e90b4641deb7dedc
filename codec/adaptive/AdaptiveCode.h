#pragma once
// The adaptive fractal code (TYX versions 1 and 3): range blocks of 4 to 32 pixels a side from
// binary horizontal/vertical splits of 32 x 32 roots, each a flat block or a map
// r = s (D - mean D) + offset, D the 2w x 2h domain averaged 2 x 2 and turned, |s| < 1. The
// offset is the block's mean plus an optional quantised DCT residual: it does not depend on
// the picture, so the map stays affine and contractive and the decoding converges in a few
// passes. The decoder works in integers (sixteenths of a grey level), the same everywhere.
//
// File (numbers little-endian):
//   offset 0   3 bytes  "TYX"
//          3   1 byte   version, 1
//          4   u16      width W (1..), 6 u16 height H (1..), W x H <= 2^28
//          8   1 byte   bit 0 deblocking filter; bits 1-2 lattice step shift; bits 3-5
//                       residual step shift t; bits 6-7 the filter's strength (0 unless bit 0)
//          9   1 byte   decoding passes of the encoder's picture, 1..64
//         10   1 byte   quantiser q: mean step of a 4 x 4 block 2^(q / 24) / 8 grey levels,
//                       larger blocks finer by the root of their area; residual step
//                       2^(q / 24) (8 + t) / 16 on the orthonormal DCT's scale
//         11   1 byte   contrast bits b (1..4) | domain radius r (1..15) << 4
//         12   u16      CRC-16 (CCITT) of the body
//         14   u16      encoding time in whole seconds
//         16   body: one range-coded stream (adaptive binary contexts for every symbol);
//              roots in raster order of the picture padded to multiples of 32, each root's
//              tree depth first (top or left half first); per node a split symbol (leaf,
//              cut across the height, cut across the width); per leaf its type, the mean as a
//              difference from the mean of the 4 x 4 cells just left of and above it, for a
//              map the contrast s = c / 2^b, the isometry (8 for squares, the 4 that keep
//              the shape otherwise) and the domain's lattice indices around the block (step
//              side >> shift, 2r + 1 positions an axis); then a residual flag and the levels
//              of the residual's AC coefficients in frequency order up to the last one.
//
// Version 3 (grey and colour, the head of version 2 with the planes counted) cuts each plane
// into slices, bands of whole root rows (SliceRows: a rule of the plane's size alone, so that
// a file never depends on a thread count), each its own range-coded stream whose contexts
// start afresh and whose means predict nothing from above the band, so that slices decode on
// threads of their own. Its contexts are the newer models (StartModels).
//   offset 0   3 bytes  "TYX"
//          3   1 byte   version, 3
//          4   u16      width W (1..), 6 u16 height H (1..), W x H <= 2^28
//          8   1 byte   chroma layout: 0 (and 0 for grey) 4:2:0, 1 4:4:4 (ColorCode.h)
//          9   1 byte   planes: 1 grey, 3 colour (Y, Cb, Cr)
//         10   u16      CRC-16 (CCITT) of the whole file but these two bytes
//         12   u16      encoding time in whole seconds
//         14   u16      0
//         16   per plane (the container's records, AdaptiveContainer.h):
//              4 bytes  the plane's settings as bytes 8-11 of version 1
//              u32      body length L (at most what is left of the file)
//              L bytes  the body: u16 byte length R of the restoration filter's stream,
//                       those R bytes (none: no filter), u32 byte lengths of every slice but
//                       the last (their sum at most what is left of L), then the slices'
//                       streams in order, the last one the rest; each stream codes its rows
//                       as a version 1 body does.
//              The restoration stream is one range-coded stream of CodeRestore
//              (AdaptiveRestore.h) for the plane's regions; the decoder applies it after
//              the deblocking filter.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveBins.h"
#include "codec/adaptive/AdaptiveContainer.h"
#include "codec/adaptive/AdaptiveLeaf.h"
#include "codec/adaptive/AdaptiveRestore.h"

#include <array>
#include <memory>
#include <vector>

namespace adaptive {

struct Models;

// The contexts a stream of a code of `version` starts from.
std::unique_ptr<Models> StartModels(int version);

// While one lives, the adaptive codes read on this thread (their slices on any thread) are read
// for a decode at `scale` alone, when that is a quarter of the size or less: no copy of their
// bodies is kept, and each leaf's residual is held as the means of its 4 x 4 cells that such a
// decode takes of it (InverseResidualMeans), never as its levels, which are given back root by
// root as they are read. Such a code decodes once, at a quarter or an eighth, exactly as one
// read whole, and cannot be written. (A scale above a quarter reads as ever.)
class SmallDecodeRead {
public:
    explicit SmallDecodeRead(double scale);
    ~SmallDecodeRead();
    SmallDecodeRead(const SmallDecodeRead&) = delete;
    SmallDecodeRead& operator=(const SmallDecodeRead&) = delete;
    // This thread's scale (1: none), to hand on to the threads a reading starts.
    static double Scale();

private:
    double m_previous;
};

}  // namespace adaptive

// The code of a picture: its settings, its partition and the body they are coded in.
class CAdaptiveCode : public CCode {
public:
    static constexpr size_t kHeadSize = adaptive::kContainerHeadSize;
    static constexpr size_t kPlaneHeadSize = adaptive::kPlaneRecordSize;  // versions 2 and 3
    static constexpr uint64_t kMaxPixels = adaptive::kContainerMaxPixels;
    static constexpr int kSliced = 3;  // the first version of slices

    const CCodeFormat& Format() const override;
    uint16_t Width() const override { return m_nWidth; }
    uint16_t Height() const override { return m_nHeight; }
    uint16_t EncodingTime() const override { return m_nEncodingTime; }
    void SetEncodingTime(uint16_t seconds) override { m_nEncodingTime = seconds; }
    bool Write(CFile& file) override;
    std::unique_ptr<CCode> Clone() const override;
    std::vector<std::string> Describe() const override;
    std::vector<BlockMap> Maps() const override;
    std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads = 0) const override;
    int DefaultPasses() const override { return m_params.passes; }
    bool OffersScale(double scale) const override;

    // The code of a file's bytes, or nullptr when they are refused (and *fault says why).
    static std::unique_ptr<CAdaptiveCode> FromBytes(const uint8_t* data, size_t size,
                                                    CodeFault* fault = nullptr, int threads = 0);
    std::vector<uint8_t> Bytes() const;
    // The code of a plane record that the container read (AdaptiveContainer.h), with the
    // head's size, version and encoding time; nullptr when refused, *fault saying why.
    static std::unique_ptr<CAdaptiveCode> FromRecord(const adaptive::ContainerHead& head,
                                                     const adaptive::PlaneRecord& plane,
                                                     bool checksumMatches,
                                                     CodeFault* fault = nullptr, int threads = 0);
    // A code of its size, its four bytes of settings (bytes 8-11 of the head above) and its
    // body (also a plane of a colour code); nullptr when refused, *fault saying why. A body
    // whose checksum failed is still read, only to tell a cut file from a changed one.
    // `version` is the code's (1 and 2 one stream, 3 slices). The slices are read on at most
    // `threads` threads (0: every hardware thread).
    static std::unique_ptr<CAdaptiveCode> FromPlane(int version, int width, int height,
                                                    const uint8_t* settings, const uint8_t* body,
                                                    size_t bodySize, bool checksumMatches,
                                                    CodeFault* fault = nullptr, int threads = 0);
    void SettingsBytes(uint8_t* out) const;
    // The plane as the container writes it: its settings and its body.
    adaptive::PlaneOut PlaneBytes() const;
    // The lines of Describe() on the settings, and on the blocks by size and bits by kind.
    void DescribeSettings(std::vector<std::string>& lines) const;
    void DescribeBlocks(std::vector<std::string>& lines) const;
    // The size of the file Bytes() makes.
    size_t FileSize() const { return adaptive::ContainerSize(m_version, 1, m_body.size()); }
    bool Sliced() const { return m_version >= kSliced; }

    // Root rows of a slice of a plane of this size: about a megapixel (so that smaller planes
    // keep one slice), at least one row.
    static int SliceRows(int width, int height);
    static int SliceCount(int width, int height);
    // Sets the body of a sliced code from its slices' streams (with no restoration filter).
    void SetSlices(const std::vector<std::vector<uint8_t>>& slices);
    // Sets the restoration filter of a sliced code: its stream in the body (RestoreStream;
    // empty: no filter). A stream too long for its length field is left out.
    void SetRestore(std::vector<uint8_t> stream);
    // The bytes of the body before the slices' table (version 3: the restoration's length and
    // stream).
    size_t RestoreBytes() const;
    // The restoration filter the body holds (off when none). The body's bytes are the one
    // record of it: a code read or made holds a stream that reads.
    adaptive::RestoreParams Restoration() const;

    int PaddedWidth() const
    {
        return (m_nWidth + adaptive::kRoot - 1) / adaptive::kRoot * adaptive::kRoot;
    }
    int PaddedHeight() const
    {
        return (m_nHeight + adaptive::kRoot - 1) / adaptive::kRoot * adaptive::kRoot;
    }

    uint16_t m_nWidth = 0, m_nHeight = 0;
    uint16_t m_nEncodingTime = 0;
    int m_version = kSliced;  // 1 or 3; a plane of a version 2 colour code is 1
    adaptive::Params m_params;
    std::vector<uint8_t> m_splits;  // one symbol per tree node, coding order
    std::vector<adaptive::Leaf> m_leaves;
    std::vector<int16_t> m_levels;  // residual levels of every leaf that has them
    // Read for a small decode (SmallDecodeRead): m_levels and m_splits are empty, each
    // residualStart points into m_means, the 4 x 4 cell means of the leaves' residuals, leaf by
    // leaf (kNoCellMeans: every one 0), and m_body holds the restoration's stream alone.
    // Such a code serves one decode: its first decoder takes the means once it has made its
    // offsets of them (TakeCellMeans), and from then on the code offers no scale.
    static constexpr uint32_t kNoCellMeans = 0xFFFFFFFFu;
    bool m_cellMeans = false;
    mutable bool m_meansTaken = false;
    mutable std::vector<int32_t> m_means;
    void TakeCellMeans() const
    {
        m_meansTaken = true;
        std::vector<int32_t>().swap(m_means);
    }
    std::vector<uint8_t> m_body;  // version 3: the restoration's stream, the slices' lengths first
    std::array<uint64_t, adaptive::kKinds> m_bits{};  // 1/256 bit by symbol kind
};
