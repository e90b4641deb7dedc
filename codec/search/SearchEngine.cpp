// The search engine: the plain encoders' candidates, fit and tie rule, arranged so that the
// machine does as little as the exactness contract allows.
//
// Each range block's result depends only on the order of its own candidates. The engine cuts
// the range blocks into groups of eight (one block per vector lane) and walks the domain
// positions in the plain order, in steps (bands of rows, or chunks of Monte-Carlo trials).
// In each step all threads first prepare the step's positions together (sums and the
// coefficients of Kernel.h), then take the groups from a shared counter, largest first; a
// group is searched by one thread at a time, step after step, so every block sees its
// candidates in exactly the plain order and no merge is needed. A prefilter rejects, with a
// proven margin, the candidates that cannot pass the acceptance test against the block's
// current best; the rest go through the fit, and the few that can be accepted through
// CFractalCodec::FitMap and AcceptMap themselves.

#include "codec/search/SearchEngine.h"

#include "codec/Random.h"
#include "codec/search/BlockClass.h"
#include "codec/search/Domains.h"
#include "codec/search/Jobs.h"
#include "codec/search/Kernel.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace search {
namespace {

std::atomic<bool> g_forcePortable{false};

bool EnvironmentForbidsAvx2()
{
    const char* value = std::getenv("TYX_NO_AVX2");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

bool CpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

constexpr int kClasses = 3;
// Positions per step: enough work per step for the threads to finish together and few
// barriers, measured best; their coefficients (1 MB) stay in the shared cache.
constexpr size_t kStepPositions = 8192;
// Kept candidates fitted together, and positions filled per take.
constexpr size_t kQueue = 512;
constexpr size_t kFillChunk = 64;

// Up to eight range blocks of one class, searched together.
struct GroupPlan {
    int cls = 0;
    int count = 0;
    int32_t blocks[8] = {};
    int64_t cost = 0;  // domain positions (or trials) of the group's class
};

// The search state of the eight blocks of a group, written to the code arrays at the end of
// the run, also when it stops.
struct GroupState {
    uint8_t flatDone[8];
    uint8_t accepted[8];
    int8_t contrast[8];
    uint8_t brightness[8];
    uint8_t isometry[8];
    uint16_t x[8], y[8];
};

// Per-thread buffers, allocated once before the search loops.
struct Scratch {
    std::vector<int32_t> srd, sr, srr, sd, sdd, best;
    std::vector<uint32_t> where;
    std::vector<uint8_t> candidate;
    std::vector<double> error;
    Survivors queue{};
    int64_t fits = 0, scans = 0;

    Scratch()
        : srd(kQueue + 3),
          sr(kQueue + 3),
          srr(kQueue + 3),
          sd(kQueue + 3),
          sdd(kQueue + 3),
          best(kQueue + 3),
          where(kQueue + 3),
          candidate(kQueue + 3),
          error(kQueue + 3)
    {
        queue = Survivors{srd.data(),  sr.data(),    srr.data(), sd.data(), sdd.data(),
                          best.data(), where.data(), 0,          kQueue};
    }
};

using StepBarrier = std::barrier<std::function<void()>>;

class Search {
public:
    Search(CFractalCodec& codec, Method method, const uint8_t* pixels, uint16_t width,
           uint16_t height, int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
           uint16_t* domainX, uint16_t* domainY, int contrastBits, int brightnessBits, int percent)
        : m_codec(codec),
          m_method(method),
          m_pixels(pixels),
          m_width(width),
          m_height(height),
          m_contrast(contrast),
          m_brightness(brightness),
          m_isometry(isometry),
          m_domainX(domainX),
          m_domainY(domainY),
          m_cs(CFractalCodec::ContrastScale(contrastBits)),
          m_bs(CFractalCodec::BrightnessScale(brightnessBits)),
          m_percent(percent)
    {
    }

    int Run(RunStats* stats);

private:
    void RangeSums();
    void DrawTrials();
    void ClassifyDomains(int threads);
    void PlanGroups();
    void SearchSteps(int threads);
    void SearchThread(int j, StepBarrier& barrier);
    void FillStep(size_t first, size_t last);
    void EndOfFill();
    void EndOfStep();
    bool SearchGroup(size_t g, Scratch& scratch);
    void BuildGroup(const GroupPlan& plan, RangeGroup& group, GroupState& state) const;
    void WriteBack(const RangeGroup& group, const GroupState& state);
    void ScanList(RangeGroup& group, GroupState& state, const uint32_t* list, size_t n,
                  Scratch& scratch);
    void Flush(RangeGroup& group, GroupState& state, const uint32_t* list, Scratch& scratch);
    void ExamineFlat(RangeGroup& group, GroupState& state, const PositionInfo& info);
    static void Accept(RangeGroup& group, GroupState& state, int lane, const MapFit& fit,
                       uint32_t xy, int k);
    bool StopRequested();
    int ProgressAt(int64_t steps) const;

    CFractalCodec& m_codec;
    const Method m_method;
    const uint8_t* const m_pixels;
    const int m_width, m_height;
    int8_t* const m_contrast;
    uint8_t* const m_brightness;
    uint8_t* const m_isometry;
    uint16_t* const m_domainX;
    uint16_t* const m_domainY;
    const double m_cs, m_bs;
    const int m_percent;

    std::vector<uint16_t> m_columns, m_rows;  // range-block grid
    std::vector<int32_t> m_sr, m_srr;
    std::vector<uint8_t> m_rangeClass;
    std::vector<uint32_t> m_trials;  // Monte-Carlo positions, x | y << 16
    std::vector<uint8_t> m_domainClass;
    std::unique_ptr<Domains> m_domains;
    std::vector<GroupPlan> m_plan;
    std::vector<size_t> m_order;  // the order in which threads take the groups
    std::vector<RangeGroup> m_groups;
    std::vector<GroupState> m_states;

    // The steps: rows of domain positions (full, fast) or trials (Monte-Carlo), m_stepSize at
    // a time. The current one covers [m_stepFirst, m_stepLast) and has m_stepCount positions,
    // with their sums and coefficients and the lists of them by class.
    int64_t m_steps = 0;
    int64_t m_stepSize = 0;
    int64_t m_stepFirst = 0, m_stepLast = 0;
    size_t m_stepCount = 0;
    std::vector<PositionInfo> m_info;
    std::vector<int32_t> m_pairs;
    std::vector<uint32_t> m_lists[kClasses];
    size_t m_listSize[kClasses] = {};
    std::atomic<size_t> m_nextFill{0}, m_nextGroup{0};
    std::atomic<bool> m_finished{false};

    ScanFn m_scan = ScanPortable;
    FitFn m_fit = FitPortable;
    std::atomic<bool> m_stopped{false};
    std::atomic<int64_t> m_fits{0}, m_scans{0};
    std::vector<double> m_threadSeconds;
};

int Search::Run(RunStats* stats)
{
    m_codec.m_dScale = 1.0;
    m_codec.m_nProgress = 0;
    const bool avx2 = UsesAvx2();
    m_scan = avx2 ? ScanAvx2 : ScanPortable;
    m_fit = avx2 ? FitAvx2 : FitPortable;
    RangeSums();

    const bool positions = m_width >= 16 && m_height >= 16;
    if (m_method == Method::MonteCarlo) {
        m_steps = CFractalCodec::MonteCarloTrials(static_cast<uint16_t>(m_width),
                                                  static_cast<uint16_t>(m_height), m_percent);
        DrawTrials();
    } else if (m_method == Method::Full) {
        // The full search counts its rows even when no domain block fits across the image.
        m_steps = m_height >= 16 ? m_height - 15 : 0;
    } else {
        m_steps = positions ? m_height - 15 : 0;
    }

    const int threads = std::max(
        1, m_codec.m_options.nThreads > 0 ? m_codec.m_options.nThreads : HardwareThreadCount());
    double seconds = 0;
    if (positions && m_steps > 0 && !m_sr.empty()) {
        m_domains = std::make_unique<Domains>(m_pixels, m_width, m_height);
        if (m_method != Method::Full)
            ClassifyDomains(threads);
        if (!m_stopped)
            PlanGroups();
        const auto start = std::chrono::steady_clock::now();
        if (!m_order.empty())
            SearchSteps(std::min(threads, static_cast<int>(m_order.size())));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (stats != nullptr) {
        stats->candidates = 0;
        for (const GroupPlan& g : m_plan)
            stats->candidates += g.cost * 8 * g.count;
        stats->fits = m_fits;
        stats->scans = m_scans;
        stats->threads = static_cast<int>(m_threadSeconds.size());
        stats->searchSeconds = seconds;
        if (!m_threadSeconds.empty()) {
            stats->busiestSeconds =
                *std::max_element(m_threadSeconds.begin(), m_threadSeconds.end());
            stats->idlestSeconds =
                *std::min_element(m_threadSeconds.begin(), m_threadSeconds.end());
        }
    }
    if (m_stopped)
        return 0;
    if (m_steps > 0)
        m_codec.m_nProgress = ProgressAt(m_steps);
    m_codec.MeasureImageError(m_pixels, static_cast<uint16_t>(m_width),
                              static_cast<uint16_t>(m_height), m_contrast, m_brightness, m_isometry,
                              m_domainX, m_domainY, m_cs, m_bs);
    return 1;
}

void Search::RangeSums()
{
    m_columns = CFractalCodec::GridOrigins(static_cast<uint32_t>(m_width), 8);
    m_rows = CFractalCodec::GridOrigins(static_cast<uint32_t>(m_height), 8);
    const size_t n = m_columns.size() * m_rows.size();
    m_sr.assign(n, 0);
    m_srr.assign(n, 0);
    m_rangeClass.assign(n, 0);
    const bool classes = m_method != Method::Full;
    size_t i = 0;
    uint8_t block[64];
    for (uint16_t ry : m_rows)
        for (uint16_t rx : m_columns) {
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 8; ++b) {
                    const int p = m_pixels[(ry + a) * static_cast<size_t>(m_width) + rx + b];
                    block[a * 8 + b] = static_cast<uint8_t>(p);
                    m_sr[i] += p;
                    m_srr[i] += p * p;
                }
            if (classes)
                m_rangeClass[i] = static_cast<uint8_t>(BlockClass(block));
            ++i;
        }
}

// The plain run seeds after the range sums and draws x, then y, per trial; the positions are
// drawn here on the calling thread, in that order, so its generator ends where the plain
// run's ends.
void Search::DrawTrials()
{
    SeedRandom(m_codec.MonteCarloSeed());
    m_trials.resize(static_cast<size_t>(m_steps));
    for (uint32_t& t : m_trials) {
        const uint32_t x = static_cast<uint32_t>((NextRandom() * (m_width - 16)) / kRandomMax);
        const uint32_t y = static_cast<uint32_t>((NextRandom() * (m_height - 16)) / kRandomMax);
        t = x | y << 16;
    }
}

// Classes of the domain positions, from the same averaged block as the plain run's: every
// position for the fast search, the drawn ones for the Monte-Carlo search. Rows are dealt
// out to the threads, so no entry is written by two threads.
//
// The plain run looks at the stop request only at the first pair of equal classes, after
// the classification. Its result is the same when the engine stops here, provided such a
// pair exists: so a request is honoured here once some position of a class that some range
// block has was met.
void Search::ClassifyDomains(int threads)
{
    const size_t across = static_cast<size_t>(m_width - 15);
    const size_t down = static_cast<size_t>(m_height - 15);
    const bool all = m_method == Method::Fast;
    m_domainClass.assign(across * down, all ? 0 : 0xff);
    bool rangeHas[kClasses] = {};
    for (uint8_t c : m_rangeClass)
        rangeHas[c] = true;
    std::atomic<bool> pairExists{false};
    const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), down));
    const ptrdiff_t stride = m_domains->Stride();
    RunJobs(jobs, m_codec.m_options.nPriority, [&](int j) {
        bool found = false;
        auto stop = [&] {
            if (found)
                pairExists.store(true, std::memory_order_relaxed);
            if (m_codec.m_bStop.load(std::memory_order_relaxed) == 0 ||
                !pairExists.load(std::memory_order_relaxed))
                return false;
            m_stopped = true;
            return true;
        };
        auto classify = [&](uint32_t xy) {
            const int c = BlockClass(m_domains->Window(xy), stride);
            found = found || rangeHas[c];
            return static_cast<uint8_t>(c);
        };
        if (all) {
            for (size_t y = static_cast<size_t>(j); y < down; y += static_cast<size_t>(jobs)) {
                if (stop())
                    return;
                for (size_t x = 0; x < across; ++x)
                    m_domainClass[y * across + x] = classify(static_cast<uint32_t>(x | y << 16));
            }
            return;
        }
        size_t count = 0;
        for (uint32_t t : m_trials) {
            const size_t x = t & 0xffff, y = t >> 16;
            uint8_t& cls = m_domainClass[y * across + x];
            if (y % static_cast<size_t>(jobs) == static_cast<size_t>(j) && cls == 0xff)
                cls = classify(t);
            if (++count % 1024 == 0 && stop())
                return;
        }
        stop();
    });
}

// Groups of eight blocks of one class, in the order in which the threads take them: most
// work first, so that the last ones to be taken are short.
void Search::PlanGroups()
{
    const size_t across = static_cast<size_t>(m_width - 15);
    int64_t perClass[kClasses] = {};
    if (m_method == Method::Full)
        perClass[0] = static_cast<int64_t>(across) * (m_height - 15);
    else if (m_method == Method::Fast)
        for (uint8_t c : m_domainClass)
            ++perClass[c];
    else
        for (uint32_t t : m_trials)
            ++perClass[m_domainClass[(t >> 16) * across + (t & 0xffff)]];

    m_plan.clear();
    m_plan.reserve(m_sr.size() / 8 + kClasses);
    for (int c = 0; c < kClasses; ++c) {
        if (perClass[c] == 0)
            continue;  // no domain position of this class: its blocks meet no candidate
        GroupPlan group;
        group.cls = c;
        group.cost = perClass[c];
        for (size_t i = 0; i < m_sr.size(); ++i) {
            if (m_rangeClass[i] != c)
                continue;
            group.blocks[group.count++] = static_cast<int32_t>(i);
            if (group.count == 8) {
                m_plan.push_back(group);
                group.count = 0;
            }
        }
        if (group.count > 0)
            m_plan.push_back(group);
    }
    m_order.resize(m_plan.size());
    for (size_t g = 0; g < m_plan.size(); ++g)
        m_order[g] = g;
    std::stable_sort(m_order.begin(), m_order.end(), [this](size_t a, size_t b) {
        return m_plan[a].cost * m_plan[a].count > m_plan[b].cost * m_plan[b].count;
    });
}

// Coefficients, sums and thresholds of the blocks of one group (empty lanes reject all).
void Search::BuildGroup(const GroupPlan& plan, RangeGroup& group, GroupState& state) const
{
    std::memset(&group, 0, sizeof group);
    std::memset(&state, 0, sizeof state);
    for (int l = 0; l < 8; ++l) {
        group.block[l] = -1;
        group.qm[l] = kEmptyLaneQm;
    }
    const size_t across = m_columns.size();
    for (int l = 0; l < plan.count; ++l) {
        const int32_t i = plan.blocks[l];
        const size_t rx = m_columns[static_cast<size_t>(i) % across];
        const size_t ry = m_rows[static_cast<size_t>(i) / across];
        uint8_t r[64], transposed[64];
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                r[a * 8 + b] = m_pixels[(ry + a) * static_cast<size_t>(m_width) + rx + b];
                transposed[b * 8 + a] = r[a * 8 + b];
            }
        int16_t coefficients[64], transposedCoefficients[64];
        BlockCoefficients(r, coefficients);
        BlockCoefficients(transposed, transposedCoefficients);
        for (int q = 0; q < 32; ++q) {
            group.pairs[2 * q][2 * l] = coefficients[2 * q];
            group.pairs[2 * q][2 * l + 1] = coefficients[2 * q + 1];
            group.pairs[2 * q + 1][2 * l] = transposedCoefficients[2 * q];
            group.pairs[2 * q + 1][2 * l + 1] = transposedCoefficients[2 * q + 1];
        }
        const int32_t sr = m_sr[static_cast<size_t>(i)];
        group.block[l] = i;
        group.sr[l] = sr;
        group.srr[l] = m_srr[static_cast<size_t>(i)];
        group.rv[l] = 64 * group.srr[l] - sr * sr;
        group.best[l] = CFractalCodec::kInitialBestError;
        group.qm[l] = Threshold(group.rv[l], group.best[l]);
    }
}

void Search::WriteBack(const RangeGroup& group, const GroupState& state)
{
    for (int l = 0; l < 8; ++l) {
        if (state.accepted[l] == 0)
            continue;
        const size_t i = static_cast<size_t>(group.block[l]);
        m_domainX[i] = state.x[l];
        m_domainY[i] = state.y[l];
        m_isometry[i] = state.isometry[l];
        m_contrast[i] = state.contrast[l];
        m_brightness[i] = state.brightness[l];
    }
}

// The steps, on all threads together: fill the step's positions (shared out in chunks), then
// search them (groups taken one by one), with a barrier after each half; the barrier's
// completion, on one thread while the others wait, prepares the next half.
void Search::SearchSteps(int threads)
{
    const size_t across = static_cast<size_t>(m_width - 15);
    const bool trials = m_method == Method::MonteCarlo;
    m_stepSize = trials ? static_cast<int64_t>(kStepPositions)
                        : std::max<int64_t>(1, static_cast<int64_t>(kStepPositions / across));
    const size_t capacity = static_cast<size_t>(m_stepSize) * (trials ? 1 : across);
    m_info.resize(capacity);
    m_pairs.resize(32 * capacity);
    for (std::vector<uint32_t>& list : m_lists)
        list.resize(capacity);
    m_groups.resize(m_plan.size());
    m_states.resize(m_plan.size());
    for (size_t g = 0; g < m_plan.size(); ++g)
        BuildGroup(m_plan[g], m_groups[g], m_states[g]);
    m_threadSeconds.assign(static_cast<size_t>(threads), 0.0);

    m_stepFirst = 0;
    m_stepLast = std::min(m_steps, m_stepSize);
    m_stepCount = static_cast<size_t>(m_stepLast) * (trials ? 1 : across);
    bool filling = true;
    StepBarrier barrier(threads, [this, &filling]() noexcept {
        if (filling)
            EndOfFill();
        else
            EndOfStep();
        filling = !filling;
    });
    RunTogether(
        threads, m_codec.m_options.nPriority, [this, &barrier](int j) { SearchThread(j, barrier); },
        [&barrier](int missing) {
            for (int i = 0; i < missing; ++i)
                barrier.arrive_and_drop();
        });
    for (size_t g = 0; g < m_plan.size(); ++g)
        WriteBack(m_groups[g], m_states[g]);
}

void Search::SearchThread(int j, StepBarrier& barrier)
{
    const auto start = std::chrono::steady_clock::now();
    Scratch scratch;
    while (!m_finished.load(std::memory_order_relaxed)) {
        for (;;) {
            const size_t first = m_nextFill.fetch_add(kFillChunk, std::memory_order_relaxed);
            if (first >= m_stepCount)
                break;
            FillStep(first, std::min(m_stepCount, first + kFillChunk));
        }
        barrier.arrive_and_wait();
        while (!m_stopped.load(std::memory_order_relaxed)) {
            const size_t g = m_nextGroup.fetch_add(1, std::memory_order_relaxed);
            if (g >= m_order.size() || !SearchGroup(m_order[g], scratch))
                break;
        }
        barrier.arrive_and_wait();
    }
    m_fits += scratch.fits;
    m_scans += scratch.scans;
    m_threadSeconds[static_cast<size_t>(j)] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sums and coefficients of the step's positions first .. last - 1.
void Search::FillStep(size_t first, size_t last)
{
    if (m_method == Method::MonteCarlo) {
        for (size_t i = first; i < last; ++i)
            m_domains->Fill(m_trials[static_cast<size_t>(m_stepFirst) + i], m_info[i],
                            m_pairs.data() + 32 * i);
        return;
    }
    const size_t across = static_cast<size_t>(m_width - 15);
    for (size_t i = first; i < last; ++i) {
        const size_t y = static_cast<size_t>(m_stepFirst) + i / across, x = i % across;
        m_domains->Fill(static_cast<uint32_t>(x | y << 16), m_info[i], m_pairs.data() + 32 * i);
    }
}

// After the fill: the step's positions by class, in the plain order.
void Search::EndOfFill()
{
    for (size_t& n : m_listSize)
        n = 0;
    const size_t across = static_cast<size_t>(m_width - 15);
    for (size_t i = 0; i < m_stepCount; ++i) {
        const uint32_t xy = m_info[i].xy;
        const int c =
            m_method == Method::Full ? 0 : m_domainClass[(xy >> 16) * across + (xy & 0xffff)];
        m_lists[c][m_listSize[c]++] = static_cast<uint32_t>(i);
    }
    m_nextGroup = 0;
}

// After the search of a step: the plain run's progress after that many rows or trials, and
// the next step.
void Search::EndOfStep()
{
    if (!m_stopped)
        m_codec.m_nProgress = ProgressAt(m_stepLast);
    m_stepFirst = m_stepLast;
    m_stepLast = std::min(m_steps, m_stepFirst + m_stepSize);
    if (m_stopped || m_stepFirst >= m_steps) {
        m_finished = true;
        m_stepCount = 0;
    } else {
        const size_t span = static_cast<size_t>(m_stepLast - m_stepFirst);
        m_stepCount =
            m_method == Method::MonteCarlo ? span : span * static_cast<size_t>(m_width - 15);
    }
    m_nextFill = 0;
}

bool Search::StopRequested()
{
    if (m_codec.m_bStop.load(std::memory_order_relaxed) != 0)
        m_stopped = true;
    return m_stopped.load(std::memory_order_relaxed);
}

// The step's candidates of one group's blocks, in the plain order of each block. False when
// stopped.
bool Search::SearchGroup(size_t g, Scratch& scratch)
{
    const int c = m_plan[g].cls;
    const size_t n = m_listSize[c];
    if (n == 0)
        return true;
    if (StopRequested())
        return false;
    ScanList(m_groups[g], m_states[g], m_lists[c].data(), n, scratch);
    return true;
}

// Scans a list for a group; kept candidates go through the fit in the list's order, so each
// block meets them in the plain order. Flat positions are taken in their place.
void Search::ScanList(RangeGroup& group, GroupState& state, const uint32_t* list, size_t n,
                      Scratch& scratch)
{
    const Step step{m_info.data(), m_pairs.data()};
    size_t p = 0;
    while (p < n) {
        scratch.queue.count = 0;
        const size_t next = m_scan(group, step, list, p, n, scratch.queue);
        scratch.scans += static_cast<int64_t>(next - p);
        p = next;
        if (scratch.queue.count != 0)
            Flush(group, state, list, scratch);
        if (p < n && m_info[list[p]].den == 0)
            ExamineFlat(group, state, m_info[list[p++]]);
    }
}

// Fits the kept candidates (all at once, as they do not depend on each other); those that
// pass the acceptance test against the best errors of the moment, which can only have fallen
// since, go in order through the codec's own fit and acceptance, which decide.
void Search::Flush(RangeGroup& group, GroupState& state, const uint32_t* list, Scratch& scratch)
{
    Survivors& q = scratch.queue;
    for (size_t j = q.count; j % 4 != 0; ++j) {  // fill the last vector with a real entry
        q.srd[j] = q.srd[0];
        q.sr[j] = q.sr[0];
        q.srr[j] = q.srr[0];
        q.sd[j] = q.sd[0];
        q.sdd[j] = q.sdd[0];
        q.best[j] = q.best[0];
    }
    m_fit(q, scratch.candidate.data(), scratch.error.data(), m_cs, m_bs);
    scratch.fits += static_cast<int64_t>(q.count);
    for (size_t j = 0; j < q.count; ++j) {
        if (scratch.candidate[j] == 0)
            continue;
        const int lane = static_cast<int>(q.where[j] & 7);
        const PositionInfo& info = m_info[list[q.where[j] >> 6]];
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], info.sd, info.sdd,
                                                 q.srd[j], m_cs, m_bs);
        if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, group.best[lane]))
            Accept(group, state, lane, fit, info.xy, static_cast<int>(q.where[j] >> 3 & 7));
    }
}

// A flat domain block (all 64 values equal, Den = 0) gets the same fit from every position
// and isometry: contrast 0, brightness from Sr alone, and the error
// Srr + 0 * (...) + bq (64 bq - 2 Sr), an exact whole number >= 0. After a block's first flat
// candidate its best is at most that error, so no later flat candidate can pass E < best.
void Search::ExamineFlat(RangeGroup& group, GroupState& state, const PositionInfo& info)
{
    const int32_t value = info.sd / 64;
    for (int lane = 0; lane < 8; ++lane) {
        if (group.block[lane] < 0 || state.flatDone[lane] != 0)
            continue;
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], info.sd, info.sdd,
                                                 value * group.sr[lane], m_cs, m_bs);
        for (int k = 0; k < 8; ++k)
            if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, group.best[lane]))
                Accept(group, state, lane, fit, info.xy, k);
        state.flatDone[lane] = fit.dError >= 0 ? 1 : 0;
    }
}

void Search::Accept(RangeGroup& group, GroupState& state, int lane, const MapFit& fit, uint32_t xy,
                    int k)
{
    state.accepted[lane] = 1;
    state.x[lane] = static_cast<uint16_t>(xy & 0xffff);
    state.y[lane] = static_cast<uint16_t>(xy >> 16);
    state.isometry[lane] = static_cast<uint8_t>(k);
    state.contrast[lane] = static_cast<int8_t>(fit.nContrast);
    state.brightness[lane] = static_cast<uint8_t>(fit.nBrightness);
    group.qm[lane] = Threshold(group.rv[lane], group.best[lane]);
}

int Search::ProgressAt(int64_t steps) const
{
    if (m_method == Method::MonteCarlo)
        return CFractalCodec::RoundToInt(steps * 100.0 / m_steps);
    return CFractalCodec::RoundToInt(100.0 * static_cast<int>(steps) / (m_height - 15));
}

}  // namespace

int Run(CFractalCodec& codec, Method method, const uint8_t* pixels, uint16_t width, uint16_t height,
        int8_t* contrast, uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
        uint16_t* domainY, int contrastBits, int brightnessBits, int percent, RunStats* stats)
{
    Search search(codec, method, pixels, width, height, contrast, brightness, isometry, domainX,
                  domainY, contrastBits, brightnessBits, percent);
    return search.Run(stats);
}

void ForcePortable(bool force)
{
    g_forcePortable = force;
}

bool UsesAvx2()
{
    return !g_forcePortable && !EnvironmentForbidsAvx2() && CpuHasAvx2();
}

}  // namespace search
