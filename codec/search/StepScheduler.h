#pragma once
// The step scheduler: walks the domain positions in the plain order, in steps (bands of rows,
// or chunks of Monte-Carlo trials), on all threads together. In each step the threads first
// prepare the step's positions (sums and coefficients, shared out in chunks), then take the
// groups from a shared counter in the plan's order; a group is searched by one thread at a
// time, step after step, so every block sees its candidates in exactly the plain order and no
// merge is needed. A barrier follows each half, and its completion, on one thread while the
// others wait, prepares the next half and sets the plain run's progress after each step.

#include "codec/RunContext.h"
#include "codec/search/Domains.h"
#include "codec/search/GridMath.h"
#include "codec/search/GroupPlan.h"
#include "codec/search/GroupSearch.h"
#include "codec/search/Kernel.h"

#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <vector>

namespace search {

// The plain run's progress after `done` of its `steps` rows or trials.
int ProgressAfter(Method method, int64_t done, int64_t steps, int height);

// What the steps walk over.
struct StepSource {
    Method method;
    const Domains& domains;
    const std::vector<uint32_t>& trials;      // Monte-Carlo positions, or the seeding lattice
    const std::vector<uint8_t>& domainClass;  // fast and Monte-Carlo
    int width, height;
    int64_t steps;  // rows of positions, or trials
    // The full search's seeding pass: its positions are `trials`, and it sets no progress.
    bool seeding = false;
};

class StepScheduler {
public:
    StepScheduler(CRunContext& run, const StepSource& source, const Plan& plan,
                  std::vector<GroupSearch>& groups, const FitSettings& settings);

    // Searches every step on `threads` threads, the caller's among them. False when stopped.
    bool Run(int threads);

    int64_t Fits() const { return m_fits; }
    int64_t Scans() const { return m_scans; }
    int64_t Skipped() const { return m_skipped; }
    const std::vector<double>& ThreadSeconds() const { return m_threadSeconds; }

private:
    using StepBarrier = std::barrier<std::function<void()>>;

    void Thread(int j, StepBarrier& barrier);
    void Fill(size_t first, size_t last);
    void EndOfFill();
    void EndOfStep();
    bool StopRequested();

    CRunContext& m_run;
    const StepSource m_source;
    const Plan& m_plan;
    std::vector<GroupSearch>& m_groups;
    const FitSettings m_settings;

    // The current step covers [m_stepFirst, m_stepLast) and has m_stepCount positions, with
    // their sums and coefficients and the lists of them by class.
    int64_t m_stepSize = 0;
    int64_t m_stepFirst = 0, m_stepLast = 0;
    size_t m_stepCount = 0;
    std::vector<PositionInfo> m_info;
    std::vector<int32_t> m_pairs;
    std::vector<uint32_t> m_lists[kClasses];
    size_t m_listSize[kClasses] = {};
    std::atomic<size_t> m_nextFill{0}, m_nextGroup{0};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<int64_t> m_fits{0}, m_scans{0}, m_skipped{0};
    std::vector<double> m_threadSeconds;
};

}  // namespace search
