#pragma once
// The decoder of the adaptive code.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveLeaf.h"
#include "codec/adaptive/AdaptiveRestore.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CAdaptiveCode;

// Decodes pass by pass at 2^scaleLog times the size (scaleLog -3 to 2), from a grey start, in
// fixed point
// (sixteenths of a grey level), so that every machine gives the same picture, on at most
// `threads` threads (0: every hardware thread), which never changes a pixel. At a quarter of
// the size the smallest leaves are a pixel; an eighth is the quarter picture shown, averaged
// 2 x 2 (a leaf of 4 x 4 pixels has no whole pixel of its own there).
//
// A map whose domain did not change in the last pass gives what it gave before, so a pass
// computes only the maps whose domain touches a cell (4 x 4 pixels of the code) that changed;
// the others keep their pixels. The picture shown is made when it is asked for.
class CAdaptiveDecoder : public CCodeDecoder {
public:
    // `white`: the largest sample of the passes, in sixteenths (4080 the 8-bit code's; the
    // 12-bit code's 4095, AdaptiveWide.h).
    static constexpr int kWhite = 4080;
    CAdaptiveDecoder(const CAdaptiveCode& code, int scaleLog, int threads = 0, int white = kWhite);
    void Pass() override;
    int Passes() const override { return m_nPasses; }
    const CGrayImage& Picture() const override;
    // The picture shown in sixteenths of a grey level, unrounded (the wide code's,
    // AdaptiveWide.h), row by row at Picture()'s size: the passes' samples moved by what the
    // deblocking and restoration filters change in the picture shown (whole grey levels); at
    // an eighth of the size the quarter's averaged 2 x 2. From -8 to 8160.
    void WidePicture(std::vector<int32_t>& out) const;

private:
    void MakeOffsets(const CAdaptiveCode& code);
    void FirstPass(size_t first, size_t last);
    // Leaves [first, last) of the code's, or of `indices` when given.
    void PassLeaves(const uint32_t* indices, size_t first, size_t last);
    // The ordinal among the maps of the first map at or after a leaf.
    size_t FirstMap(size_t leaf) const;
    bool DomainChanged(const adaptive::Leaf& l) const;
    void KeepCells(const adaptive::Leaf& l);
    void MakePicture() const;
    const std::vector<adaptive::Leaf>& m_leaves;  // the code's: it outlives its decoder
    adaptive::Params m_params;
    adaptive::RestoreParams m_restore;  // after the deblocking filter
    int m_scaleLog;                     // of the passes: at least -2
    int m_threads;
    int m_white;
    bool m_halve;                            // the picture shown is m_quarter averaged 2 x 2
    mutable CGrayImage m_quarter;            // of an eighth: the picture at a quarter
    std::unique_ptr<int32_t[]> m_mapOffset;  // the maps' mean and residual of every pixel,
                                             // in sixteenths, leaf by leaf
    // Of each map in m_mapOffset, map by map, in units of 4^scale pixels when enlarged (a
    // map's pixels are a multiple of 16 times that): below 2^32, as the padded picture at the
    // code's size has fewer pixels (65567^2 at most).
    std::vector<uint32_t> m_mapStart;
    int MapUnitLog() const { return 2 * std::max(m_scaleLog, 0); }
    int32_t* MapOffset(size_t map) const
    {
        return &m_mapOffset[size_t{m_mapStart[map]} << MapUnitLog()];
    }
    std::vector<uint32_t> m_maps;  // the indices of the maps among the leaves
    int m_width, m_height;         // padded, scaled
    std::unique_ptr<int16_t[]> m_state, m_next;
    int m_cell;                         // side of a cell at the scale
    int m_cellsX, m_cellsY;             // cells of the padded picture
    std::vector<uint8_t> m_changed;     // cells changed by the last pass
    std::vector<uint8_t> m_changedNow;  // by the pass under way
    int m_nPasses = 0;
    mutable CGrayImage m_picture;
    mutable int m_nPicturePasses = -1;  // the passes m_picture shows
    mutable std::mutex m_pictureLock;
};
