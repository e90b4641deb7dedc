#pragma once
// The candidate decisions of one group of range blocks: the group meets the candidates of a
// list of domain positions in the list's order. The prefilter drops, with a proven margin,
// those that cannot pass the acceptance test against the block's current best; the rest go
// through the fit, and the few that can be accepted through GridMath::FitMap and
// AcceptMap themselves, which decide.

#include "codec/search/GroupPlan.h"
#include "codec/search/Kernel.h"

#include <cstdint>
#include <vector>

namespace search {

// The five code arrays that a run fills, indexed by range block.
struct CodeArrays {
    int8_t* contrast;
    uint8_t* brightness;
    uint8_t* isometry;
    uint16_t* domainX;
    uint16_t* domainY;
};

// What the decisions of a run share: the inner loops and the quantiser scales.
struct FitSettings {
    Kernel kernel;
    double cs, bs;
};

// Per-thread buffers, allocated once before the search loops.
struct Scratch {
    // Kept candidates fitted together.
    static constexpr size_t kQueue = 512;

    SurvivorBuffer survivors{kQueue};
    std::vector<uint8_t> candidate = std::vector<uint8_t>(kQueue + 3);
    std::vector<double> error = std::vector<double>(kQueue + 3);
    // The positions of a step inside a group's Den window.
    std::vector<uint32_t> inWindow;
    int64_t fits = 0, scans = 0, skipped = 0;
};

class GroupSearch {
public:
    // The group's lanes from its plan, with the initial best error (empty lanes reject all).
    void Start(const GroupPlan& plan, const RangeBlocks& blocks, const uint8_t* pixels, int width);
    // The candidates of the step's positions list[0 .. n - 1], in the list's order; flat
    // positions are taken in their place.
    void Scan(const Step& step, const uint32_t* list, size_t n, const FitSettings& settings,
              Scratch& scratch);
    // Writes the maps accepted so far (a block that accepted none keeps its entries).
    void WriteBack(const CodeArrays& code) const;

    // After a seeding pass over some of the candidates: each block that accepted a map there,
    // with error E and best error W = E truncated, starts again from nothing accepted and the
    // best error W + 1. That changes no block's final map: the plain run accepts its final
    // map when it meets the first candidate with E < W + 1 or later (the seed is one such
    // candidate), and from that candidate on both runs go alike; only earlier candidates,
    // which the final map replaces anyway, are no longer accepted.
    void Reseed();
    // The full search's norm bound, kept up to date from here on: each lane's window of Den
    // (64^2 times the squared norm of the mean-free domain block) outside which none of its
    // candidates can be accepted, the group's window their union. For a block of mean-free
    // norm rho and best error B, a domain of norm delta and a map of contrast c, |c| <= 1:
    //  - delta <= rho - sqrt(B + 1): the error is at least (rho - |c| delta)^2 >= B + 1;
    //  - c = 0 gives at least E0, the error of the block's mean rounded to the brightness
    //    grid, and the fit computes such errors exactly; when E0 >= B, only |c| >= cs
    //    remains, and for cs delta >= rho + sqrt(B + 1) the error is at least
    //    (|c| delta - rho)^2 >= B + 1.
    // E >= B + 1 (less the fit's rounding, below 1e-7) cannot pass E < B.
    void UseBound(double cs, double bs);

private:
    void Flush(const Step& step, const uint32_t* list, const FitSettings& settings,
               Scratch& scratch);
    void ExamineFlat(const PositionInfo& info, const FitSettings& settings);
    void Accept(int lane, const MapFit& fit, uint32_t xy, int k);
    void UpdateWindow();

    RangeGroup m_group;
    // The state of the eight blocks, written to the code arrays at the end of the run, also
    // when it stops.
    uint8_t m_flatDone[8] = {};
    uint8_t m_accepted[8] = {};
    int8_t m_contrast[8] = {};
    uint8_t m_brightness[8] = {};
    uint8_t m_isometry[8] = {};
    uint16_t m_x[8] = {}, m_y[8] = {};
    // The norm bound: on, the smallest contrast step, and each lane's E0.
    bool m_bound = false;
    double m_cs = 0;
    double m_flatError[8] = {};
};

}  // namespace search
