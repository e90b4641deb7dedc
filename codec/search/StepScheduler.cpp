/*
 * Walks a pass's domain positions in steps, each shared by the threads in two phases. First they
 * take chunks of positions and fill in their sums and coefficients; then they take whole groups
 * and scan each against the positions of its class. A barrier ends each phase, and its completion
 * function sets up the counters, lists and bounds of the next while every thread waits. No step
 * starts before the previous one ends, so each group meets its candidates in the plain order, on
 * which its result depends.
 */
#include "codec/search/StepScheduler.h"

#include "codec/Parallel.h"

#include <algorithm>
#include <chrono>

namespace search {

namespace {

// Positions per step: enough work per step for the threads to finish together and few
// barriers, measured best; their coefficients (1 MB) stay in the shared cache.
constexpr size_t kStepPositions = 8192;
// Positions filled per take.
constexpr size_t kFillChunk = 64;

}  // namespace

int ProgressAfter(Method method, int64_t done, int64_t steps, int height)
{
    if (method == Method::MonteCarlo)
        return GridMath::RoundToInt(done * 100.0 / steps);
    // With height 215 there are 200 rows, so 96 done give 48; steps counts for trials only.
    return GridMath::RoundToInt(100.0 * static_cast<int>(done) / (height - 15));
}

// Serves a single pass: Run leaves m_finished set and does not clear it, so the engine builds
// another scheduler after seeding.
StepScheduler::StepScheduler(CRunContext& run, const StepSource& source, const Plan& plan,
                             std::vector<GroupSearch>& groups, const FitSettings& settings)
    : m_run(run), m_source(source), m_plan(plan), m_groups(groups), m_settings(settings)
{
}

bool StepScheduler::Run(int threads)
{
    const size_t across = static_cast<size_t>(m_source.width - 15);
    const bool trials = m_source.method == Method::MonteCarlo || m_source.seeding;
    // Rows are taken whole: at width 100, across is 85 and a step is 8192 / 85 = 96 rows, or 8160
    // positions. A row longer than kStepPositions still makes a step of one row.
    m_stepSize = trials ? static_cast<int64_t>(kStepPositions)
                        : std::max<int64_t>(1, static_cast<int64_t>(kStepPositions / across));
    const size_t capacity = static_cast<size_t>(m_stepSize) * (trials ? 1 : across);
    m_info.resize(capacity);
    m_pairs.resize(32 * capacity);
    for (std::vector<uint32_t>& list : m_lists)
        list.resize(capacity);
    m_threadSeconds.assign(static_cast<size_t>(threads), 0.0);

    m_stepFirst = 0;
    m_stepLast = std::min(m_source.steps, m_stepSize);
    m_stepCount = static_cast<size_t>(m_stepLast) * (trials ? 1 : across);
    bool filling = true;
    StepBarrier barrier(threads, [this, &filling]() noexcept {
        if (filling)
            EndOfFill();
        else
            EndOfStep();
        filling = !filling;
    });
    parallel::Together(
        threads, m_run.m_nPriority, [this, &barrier](int j) { Thread(j, barrier); },
        [&barrier](int missing) {
            // Withdraws the absent threads from the barrier; otherwise those present would wait
            // for them forever.
            for (int i = 0; i < missing; ++i)
                barrier.arrive_and_drop();
        });
    return !m_stopped;
}

void StepScheduler::Thread(int j, StepBarrier& barrier)
{
    const auto start = std::chrono::steady_clock::now();
    Scratch scratch;
    const Step step{m_info.data(), m_pairs.data()};
    // Changes only in EndOfStep, while all threads wait, so they leave in the same round and none
    // is left alone at a barrier.
    while (!m_finished.load(std::memory_order_relaxed)) {
        for (;;) {
            const size_t first = m_nextFill.fetch_add(kFillChunk, std::memory_order_relaxed);
            if (first >= m_stepCount)
                break;
            Fill(first, std::min(m_stepCount, first + kFillChunk));
        }
        barrier.arrive_and_wait();
        while (!m_stopped.load(std::memory_order_relaxed)) {
            const size_t next = m_nextGroup.fetch_add(1, std::memory_order_relaxed);
            if (next >= m_plan.order.size())
                break;
            // The counter hands each group to one thread per step, so no two threads scan it at
            // once.
            const size_t g = m_plan.order[next];
            const int c = m_plan.groups[g].cls;
            if (m_listSize[c] == 0)
                continue;
            if (StopRequested())
                break;
            m_groups[g].Scan(step, m_lists[c].data(), m_listSize[c], m_settings, scratch);
        }
        // A stopped thread comes through here too: leaving early would keep the others waiting.
        barrier.arrive_and_wait();
    }
    m_fits += scratch.fits;
    m_scans += scratch.scans;
    m_skipped += scratch.skipped;
    m_threadSeconds[static_cast<size_t>(j)] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sums and coefficients of the step's positions first .. last - 1.
void StepScheduler::Fill(size_t first, size_t last)
{
    const Domains& domains = m_source.domains;
    if (m_source.method == Method::MonteCarlo || m_source.seeding) {
        for (size_t i = first; i < last; ++i)
            domains.Fill(m_source.trials[static_cast<size_t>(m_stepFirst) + i], m_info[i],
                         m_pairs.data() + 32 * i);
        return;
    }
    const size_t across = static_cast<size_t>(m_source.width - 15);
    for (size_t i = first; i < last; ++i) {
        // With width 100, m_stepFirst 96 and i 172, y = 96 + 172 / 85 = 98 and x = 2.
        const size_t y = static_cast<size_t>(m_stepFirst) + i / across, x = i % across;
        domains.Fill(static_cast<uint32_t>(x | y << 16), m_info[i], m_pairs.data() + 32 * i);
    }
}

// After the fill: the step's positions by class, in the plain order.
void StepScheduler::EndOfFill()
{
    for (size_t& n : m_listSize)
        n = 0;
    const size_t across = static_cast<size_t>(m_source.width - 15);
    const bool full = m_source.method == Method::Full;
    for (size_t i = 0; i < m_stepCount; ++i) {
        const uint32_t xy = m_info[i].xy;
        // The full search classifies no domains and its domainClass is empty, so list 0 takes
        // every position.
        const int c = full ? 0 : m_source.domainClass[(xy >> 16) * across + (xy & 0xffff)];
        m_lists[c][m_listSize[c]++] = static_cast<uint32_t>(i);
    }
    m_nextGroup = 0;
}

// After the search of a step: the plain run's progress after that many rows or trials, and
// the next step.
void StepScheduler::EndOfStep()
{
    const int64_t steps = m_source.steps;
    // Seeding positions are not rows of the plain run, so they leave the progress alone.
    if (!m_stopped && !m_source.seeding)
        m_run.m_nProgress = ProgressAfter(m_source.method, m_stepLast, steps, m_source.height);
    m_stepFirst = m_stepLast;
    m_stepLast = std::min(steps, m_stepFirst + m_stepSize);
    if (m_stopped || m_stepFirst >= steps) {
        m_finished = true;
        m_stepCount = 0;
    } else {
        const size_t span = static_cast<size_t>(m_stepLast - m_stepFirst);
        m_stepCount = m_source.method == Method::MonteCarlo || m_source.seeding
                          ? span
                          : span * static_cast<size_t>(m_source.width - 15);
    }
    m_nextFill = 0;
}

bool StepScheduler::StopRequested()
{
    // Latched in m_stopped, which ends the other threads' scanning too and makes Run return false.
    if (m_run.m_bStop.load(std::memory_order_relaxed) != 0)
        m_stopped = true;
    return m_stopped.load(std::memory_order_relaxed);
}

}  // namespace search
