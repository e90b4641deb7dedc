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

// A candidate packs into 13 bits, so that the tables keep it in 16.
constexpr uint16_t kNoCandidate = 0xFFFF;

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
    Search(const uint8_t* padded, int width, int height, int contrastBits, int radius,
           int stepShift, int largeRadius, bool rectangles = true);

    // false when stopped. Progress rises from `from` to `to`, on the run's path and threads.
    bool Run(CRunContext& run, int from, int to);

    // Contrast codes -L..-1, 1..L as level indices 0..2L-1.
    int Levels() const { return 2 * m_limit; }
    int Contrast(int level) const
    {
        return level < m_limit ? level - m_limit : level - m_limit + 1;
    }

    struct Shape {
        int columns = 0, rows = 0;
        std::vector<uint32_t> sum, squares;  // range pixel sums
        std::vector<float> gain;             // per rectangle and level: change of the error
        std::vector<uint16_t> candidate;     // per rectangle and level
    };
    const Shape& At(int lw, int lh) const { return m_shapes[ShapeIndex(lw, lh)]; }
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
};

}  // namespace adaptive
