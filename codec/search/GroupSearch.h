#pragma once
// The candidate decisions of one group of range blocks: the group meets the candidates of a
// list of domain positions in the list's order. The prefilter drops, with a proven margin,
// those that cannot pass the acceptance test against the block's current best; the rest go
// through the fit, and the few that can be accepted through CFractalCodec::FitMap and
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
    int64_t fits = 0, scans = 0;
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

private:
    void Flush(const Step& step, const uint32_t* list, const FitSettings& settings,
               Scratch& scratch);
    void ExamineFlat(const PositionInfo& info, const FitSettings& settings);
    void Accept(int lane, const MapFit& fit, uint32_t xy, int k);

    RangeGroup m_group;
    // The state of the eight blocks, written to the code arrays at the end of the run, also
    // when it stops.
    uint8_t m_flatDone[8] = {};
    uint8_t m_accepted[8] = {};
    int8_t m_contrast[8] = {};
    uint8_t m_brightness[8] = {};
    uint8_t m_isometry[8] = {};
    uint16_t m_x[8] = {}, m_y[8] = {};
};

}  // namespace search
