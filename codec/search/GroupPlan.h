#pragma once
// Group planning: what a run searches and in which order. The range blocks are measured (and
// classed for the fast and Monte-Carlo methods), the Monte-Carlo positions drawn, the domain
// positions classed, and the blocks of each class cut into groups of eight, one block per
// vector lane, in the order in which the threads take them.

#include "codec/RunContext.h"
#include "codec/search/Domains.h"
#include "codec/search/GridMath.h"
#include "codec/search/SearchEngine.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace search {

constexpr int kClasses = 3;

// The range blocks of a run, row by row: their grid and classes (all 0 for the full search,
// which does not class). Their sums are taken where a group packs them into its lanes.
struct RangeBlocks {
    std::vector<uint16_t> columns, rows;
    std::vector<uint8_t> cls;
    std::vector<int32_t> rv;  // 64 Srr - Sr^2 of each block

    RangeBlocks(const uint8_t* pixels, int width, int height, bool classify);
    size_t Count() const { return cls.size(); }
    // The 64 pixels of block i, row by row.
    void Pixels(const uint8_t* pixels, int width, size_t i, uint8_t* block) const;
};

// The Monte-Carlo positions, x | y << 16, drawn as the plain run draws them: x, then y, per
// trial, from the run's seed.
std::vector<uint32_t> DrawTrials(uint32_t seed, int width, int height, int64_t count);

// Classes of the domain positions at (x, y), x + (width - 15) y: every position for the fast
// search, the drawn ones for the Monte-Carlo search (the others 0xff). Shared out to threads
// by rows. Returns false when a stop request was honoured: the plain run looks at it only at
// its first pair of equal classes, so it is honoured once a position of a class that some
// range block has was met.
bool ClassifyDomains(const CRunContext& run, Method method, const Domains& domains,
                     const RangeBlocks& blocks, const std::vector<uint32_t>& trials, int width,
                     int height, int threads, std::vector<uint8_t>& classes);

// Up to eight range blocks of one class, searched together.
struct GroupPlan {
    int cls = 0;
    int count = 0;
    int32_t blocks[8] = {};
    int64_t cost = 0;  // domain positions (or trials) of the group's class
};

struct Plan {
    std::vector<GroupPlan> groups;
    std::vector<size_t> order;  // the order in which threads take the groups

    // (domain position, isometry, range block) pairs of the method.
    int64_t Candidates() const;
};

// Groups of eight blocks of one class, most work first, so that the last ones to be taken are
// short. Blocks of a class that no domain position has meet no candidate and are left out.
// byVariance puts blocks of like variance together, lowest first (the norm bound skips least
// for them), so that the bound of a group, set by its lowest, skips about as much as each of
// its blocks alone would.
Plan PlanGroups(Method method, const RangeBlocks& blocks, const std::vector<uint8_t>& domainClass,
                const std::vector<uint32_t>& trials, int width, int height,
                bool byVariance = false);

}  // namespace search
