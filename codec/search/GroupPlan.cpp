/*
 * Prepares the work of a block search. RangeBlocks cuts the picture into 8 x 8 blocks with a
 * variance measure and, if asked, a class; DrawTrials picks random domain positions, and
 * ClassifyDomains labels the positions in a table of width - 15 entries a row. PlanGroups then
 * counts the domains of each class and packs the range blocks of that class into groups of up to
 * eight. It reads the finished class table, so classification comes first.
 */
#include "codec/search/GroupPlan.h"

#include "codec/Parallel.h"
#include "codec/search/BlockClass.h"
#include "codec/search/Random.h"

#include <algorithm>

namespace search {

RangeBlocks::RangeBlocks(const uint8_t* pixels, int width, int height, bool classify)
    : columns(GridMath::GridOrigins(static_cast<uint32_t>(width), 8)),
      rows(GridMath::GridOrigins(static_cast<uint32_t>(height), 8))
{
    const size_t n = columns.size() * rows.size();
    cls.assign(n, 0);
    rv.assign(n, 0);
    uint8_t block[64];
    for (size_t i = 0; i < n; ++i) {
        Pixels(pixels, width, i, block);
        int32_t sr = 0, srr = 0;
        for (int p = 0; p < 64; ++p) {
            sr += block[p];
            srr += block[p] * block[p];
        }
        // This is 4096 times the variance, kept in integers. The larger term is at most 64 * 64 *
        // 255 * 255 = 266342400, which fits 32 bits.
        rv[i] = 64 * srr - sr * sr;
        if (classify)
            cls[i] = static_cast<uint8_t>(BlockClass(block));
    }
}

void RangeBlocks::Pixels(const uint8_t* pixels, int width, size_t i, uint8_t* block) const
{
    // Blocks are numbered row by row: with 3 columns, block 4 is column 1 of row 1.
    const size_t rx = columns[i % columns.size()];
    const size_t ry = rows[i / columns.size()];
    for (size_t a = 0; a < 8; ++a)
        for (size_t b = 0; b < 8; ++b)
            block[a * 8 + b] = pixels[(ry + a) * static_cast<size_t>(width) + rx + b];
}

// The plain run seeds after the range sums and draws on the calling thread, so its generator
// ends where the plain run's ends.
std::vector<uint32_t> DrawTrials(uint32_t seed, int width, int height, int64_t count)
{
    SeedRandom(seed);
    std::vector<uint32_t> trials(static_cast<size_t>(count));
    for (uint32_t& t : trials) {
        // x is drawn before y in its own statement; swapping the two would give other positions
        // for the same seed.
        const uint32_t x = static_cast<uint32_t>((NextRandom() * (width - 16)) / kRandomMax);
        const uint32_t y = static_cast<uint32_t>((NextRandom() * (height - 16)) / kRandomMax);
        t = x | y << 16;
    }
    return trials;
}

bool ClassifyDomains(const CRunContext& run, Method method, const Domains& domains,
                     const RangeBlocks& blocks, const std::vector<uint32_t>& trials, int width,
                     int height, int threads, std::vector<uint8_t>& classes)
{
    const size_t across = static_cast<size_t>(width - 15);
    const size_t down = static_cast<size_t>(height - 15);
    const bool all = method == Method::Fast;
    // 0xff marks a position not classified yet, which lets repeated trials be classified once.
    classes.assign(across * down, all ? 0 : 0xff);
    bool rangeHas[kClasses] = {};
    for (uint8_t c : blocks.cls)
        rangeHas[c] = true;
    std::atomic<bool> pairExists{false}, stopped{false};
    const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), down));
    const ptrdiff_t stride = domains.Stride();
    parallel::Jobs(jobs, run.m_nPriority, [&](int j) {
        bool found = false;
        // A stop request is obeyed only once some classified domain shares a class with a range
        // block. Until then the jobs carry on, so a stopped run still has at least one pair to
        // compare. Each job publishes its own find here, which lets the others stop too.
        auto stop = [&] {
            if (found)
                pairExists.store(true, std::memory_order_relaxed);
            if (run.m_bStop.load(std::memory_order_relaxed) == 0 ||
                !pairExists.load(std::memory_order_relaxed))
                return false;
            stopped = true;
            return true;
        };
        auto classify = [&](uint32_t xy) {
            const int c = BlockClass(domains.Window(xy), stride);
            found = found || rangeHas[c];
            return static_cast<uint8_t>(c);
        };
        if (all) {
            // Rows are dealt out in turn: with 3 jobs, job 1 takes rows 1, 4, 7 and so on. No two
            // jobs write the same entry, so the table needs no lock.
            for (size_t y = static_cast<size_t>(j); y < down; y += static_cast<size_t>(jobs)) {
                if (stop())
                    return;
                for (size_t x = 0; x < across; ++x)
                    classes[y * across + x] = classify(static_cast<uint32_t>(x | y << 16));
            }
            return;
        }
        size_t count = 0;
        for (uint32_t t : trials) {
            const size_t x = t & 0xffff, y = t >> 16;
            uint8_t& cls = classes[y * across + x];
            // The row test must come before the read of cls, because an entry of another job's row
            // may be being written at that moment.
            if (y % static_cast<size_t>(jobs) == static_cast<size_t>(j) && cls == 0xff)
                cls = classify(t);
            // Counts the trials passed over as well as this job's own, so the stop check comes at
            // the same spacing whatever the number of jobs.
            if (++count % 1024 == 0 && stop())
                return;
        }
        // Publishes a find made since the last check, and reports a stop that arrived meanwhile.
        stop();
    });
    return !stopped;
}

int64_t Plan::Candidates() const
{
    int64_t candidates = 0;
    for (const GroupPlan& g : groups)
        candidates += g.cost * 8 * g.count;
    return candidates;
}

Plan PlanGroups(Method method, const RangeBlocks& blocks, const std::vector<uint8_t>& domainClass,
                const std::vector<uint32_t>& trials, int width, int height, bool byVariance)
{
    const size_t across = static_cast<size_t>(width - 15);
    int64_t perClass[kClasses] = {};
    // All positions count as class 0 here, so the range blocks must have been left unclassified: a
    // block of another class would find a cost of 0 and join no group.
    if (method == Method::Full)
        perClass[0] = static_cast<int64_t>(across) * (height - 15);
    else if (method == Method::Fast)
        for (uint8_t c : domainClass)
            ++perClass[c];
    else
        for (uint32_t t : trials)
            ++perClass[domainClass[(t >> 16) * across + (t & 0xffff)]];

    std::vector<size_t> byOrder(blocks.Count());
    for (size_t i = 0; i < byOrder.size(); ++i)
        byOrder[i] = i;
    // Puts blocks of similar variance into the same group; the stable sort leaves equal ones in
    // grid order.
    if (byVariance)
        std::stable_sort(byOrder.begin(), byOrder.end(),
                         [&blocks](size_t a, size_t b) { return blocks.rv[a] < blocks.rv[b]; });
    Plan plan;
    // Enough for every group, since each class leaves at most one that is not full.
    plan.groups.reserve(blocks.Count() / 8 + kClasses);
    for (int c = 0; c < kClasses; ++c) {
        // Range blocks of a class without domains get no group at all.
        if (perClass[c] == 0)
            continue;
        GroupPlan group;
        group.cls = c;
        group.cost = perClass[c];
        for (size_t i : byOrder) {
            if (blocks.cls[i] != c)
                continue;
            group.blocks[group.count++] = static_cast<int32_t>(i);
            if (group.count == 8) {
                plan.groups.push_back(group);
                // Only the count is reset, so a last, partial group still holds old indices beyond
                // it; only the first count entries are valid. 19 blocks give groups of 8, 8 and 3.
                group.count = 0;
            }
        }
        if (group.count > 0)
            plan.groups.push_back(group);
    }
    const std::vector<GroupPlan>& groups = plan.groups;
    plan.order.resize(groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
        plan.order[g] = g;
    // Costliest groups come first: 100 domains for 8 blocks (800) precede 300 for 2 (600). Only
    // the indices in order move, the groups stay in class order.
    std::stable_sort(plan.order.begin(), plan.order.end(), [&groups](size_t a, size_t b) {
        return groups[a].cost * groups[a].count > groups[b].cost * groups[b].count;
    });
    return plan;
}

}  // namespace search
