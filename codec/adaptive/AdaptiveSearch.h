#pragma once
// The domain search of the adaptive code: for every rectangle that a partition may use, and for
// every contrast code, the domain and isometry of least collage error. It does not depend on the
// rate-distortion trade-off, so one search serves every decision and rate-control step. Threads
// split the rectangles; each rectangle sees its candidates in one fixed order, and the plain
// reference path computes the very same integers literally, so results never depend on either.

#include "codec/RunContext.h"
#include "codec/adaptive/AdaptiveGeometry.h"

#include <cstdint>
#include <vector>

namespace adaptive {

// A candidate packs into 13 bits (offsets below 31), so that the tables keep it with its gain
// in 3 bytes.
constexpr uint16_t kNoCandidate = 0x1FFF;

inline uint32_t PackCandidate(int isometry, int offsetX, int offsetY)
{
    return static_cast<uint32_t>(isometry | (offsetX << 3) | (offsetY << 8));
}
inline int CandidateIsometry(uint32_t c)
{
    return c & 7;
}
inline int CandidateOffsetX(uint32_t c)
{
    return (c >> 3) & 31;
}
inline int CandidateOffsetY(uint32_t c)
{
    return (c >> 8) & 31;
}

class Search {
public:
    // `padded` is the picture padded to whole roots (width x height bytes).
    // Blocks of 2^kLargeArea pixels or more search only `largeRadius` lattice steps around
    // their middle (the code may hold any lattice position).
    static constexpr int kLargeArea = 7;
    // Without `rectangles`, only square blocks are searched.
    // With `domainSpreads`, DomainSpread can be asked (its sums take 8 bytes a pixel).
    Search(const uint8_t* padded, int width, int height, int contrastBits, int radius,
           int stepShift, int largeRadius, bool rectangles = true, bool domainSpreads = false);

    // false when stopped. Progress rises from `from` to `to`, on the run's path and threads.
    bool Run(CRunContext& run, int from, int to);

    // Contrast codes -L..-1, 1..L as level indices 0..2L-1.
    int Levels() const { return 2 * m_limit; }
    int Contrast(int level) const
    {
        return level < m_limit ? level - m_limit : level - m_limit + 1;
    }

    // Per rectangle and level, 3 bytes: the candidate (13 bits) and its gain (11 bits), the
    // change of the error as a share of the rectangle's variance (the most a map can gain).
    static constexpr int kGainSteps = 2047;
    struct Shape {
        int columns = 0, rows = 0, levels = 0;
        std::vector<uint8_t> maps;
        uint32_t Candidate(size_t index, int level) const
        {
            const uint8_t* m = &maps[(index * levels + level) * 3];
            return (m[0] | (m[1] << 8)) & 0x1FFF;
        }
        // The change of the error (at most 0) of the level's candidate, for the rectangle's
        // Spread.
        double Gain(size_t index, int level, double spread) const
        {
            const uint8_t* m = &maps[(index * levels + level) * 3];
            return -((m[1] >> 5) | (m[2] << 3)) * spread / kGainSteps;
        }
    };
    // The squared error of a block's own mean (sums Sr, Srr of 2^log pixels): no map lowers
    // the error by more.
    static double Spread(int64_t sr, int64_t srr, int log)
    {
        return static_cast<double>((srr << log) - sr * sr) / static_cast<double>(int64_t{1} << log);
    }
    // The pixel sums of the 2^lw x 2^lh block at (x, y) (a multiple of 4 each), from its cells.
    void Moments(int x, int y, int lw, int lh, int64_t& sr, int64_t& srr) const
    {
        sr = srr = 0;
        for (int cy = y / kCell; cy < (y + (1 << lh)) / kCell; ++cy)
            for (int cx = x / kCell; cx < (x + (1 << lw)) / kCell; ++cx) {
                const size_t c = static_cast<size_t>(cy) * m_cellColumns + cx;
                sr += m_cellSum[c];
                srr += m_cellSquares[c];
            }
    }
    // The 4 x 4 cells row by row.
    size_t Cells() const { return m_cellSum.size(); }
    void Cell(size_t c, int64_t& sr, int64_t& srr) const
    {
        sr = m_cellSum[c];
        srr = m_cellSquares[c];
    }
    const Shape& At(int lw, int lh) const { return m_shapes[ShapeIndex(lw, lh)]; }
    // The squared deviation from their mean of the domain's 2 x 2 means (what a map of
    // contrast 1 puts into the 2^lw x 2^lh block), for the domain at (dx, dy) inside the
    // picture; exact in integers but the last division. Only with `domainSpreads`.
    double DomainSpread(int dx, int dy, int lw, int lh) const;
    bool HasDomainSpreads() const { return !m_domainSums[0].empty(); }
    const Lattice& Grid() const { return m_lattice; }

private:
    void SearchRow(int lw, int lh, int row, bool reference);

    const uint8_t* m_pixels;
    int m_largeRadius;
    bool m_rectangles;
    int m_width, m_height, m_contrastBits, m_limit;
    Lattice m_lattice;
    std::vector<uint16_t> m_planes[4];  // 2 x 2 sums at each parity, half size
    int m_planeWidth, m_planeHeight;
    Shape m_shapes[kShapes];
    int m_cellColumns;
    std::vector<uint16_t> m_cellSum;  // of the 4 x 4 cells: the sums of every block
    std::vector<uint32_t> m_cellSquares;
    // Summed from the top left, (plane width + 1) x (plane height + 1), of each parity's 2 x 2
    // sums and of their squares, modulo 2^32: a domain's sums (at most 64 x 64 of them, each
    // at most 1020) stay below 2^32, so the differences are exact.
    std::vector<uint32_t> m_domainSums[4], m_domainSquares[4];
};

}  // namespace adaptive
