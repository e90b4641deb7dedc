// The search engine: the plain encoders' candidates, fit and tie rule, arranged so that the
// machine does as little as the exactness contract allows.
//
// Each range block's result depends only on the order of its own candidates, so the engine
// cuts the range blocks into groups of eight (one block per vector lane), and a thread takes
// one group at a time and walks all its domain positions in the plain order: no merge is
// needed, and every block sees its candidates in exactly the plain order. Threads take the
// groups from a shared counter, largest first, so that they finish together. A prefilter
// (Kernel.h) rejects, with a proven margin, the candidates that cannot pass the acceptance test
// against the block's current best; the rest go through CFractalCodec::FitMap and AcceptMap.

#include "codec/search/SearchEngine.h"

#include "codec/FractalCode.h"
#include "codec/Random.h"
#include "codec/search/BlockClass.h"
#include "codec/search/Domains.h"
#include "codec/search/Kernel.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>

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
// Monte-Carlo trials scanned between two looks at the stop request, and kept candidates
// fitted together.
constexpr size_t kTrialChunk = 256;
constexpr size_t kQueue = 512;


// Runs job(0 .. count - 1), job 0 on the calling thread and each other on a thread of its
// own at the given priority. A job whose thread cannot be started runs on the caller.
template <class Job>
void RunJobs(int count, int priority, const Job& job)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count > 1 ? count - 1 : 0));
    int next = 1;
    for (; next < count; ++next) {
        try {
            threads.emplace_back([&job, next, priority] {
                SetCurrentThreadPriority(priority);
                job(next);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    job(0);
    for (int j = next; j < count; ++j)
        job(j);
    for (std::thread& t : threads)
        t.join();
}

// Up to eight range blocks of one class, searched together.
struct GroupPlan {
    int cls = 0;
    int count = 0;
    int32_t blocks[8] = {};
    int64_t cost = 0;  // domain positions (or trials) of the group's class
};

// The search state of the eight blocks of a group: private to the thread that searches them,
// and written to the code arrays when the group is done or the run stops.
struct GroupState {
    int32_t best[8];
    uint8_t flatDone[8];
    uint8_t accepted[8];
    int8_t contrast[8];
    uint8_t brightness[8];
    uint8_t isometry[8];
    uint16_t x[8], y[8];
};

// Per-thread buffers, allocated once before the search loops.
struct Scratch {
    RangeGroup group;
    GroupState state;
    std::vector<uint32_t> row;
    std::vector<Survivor> queue;
    std::vector<int32_t> sr, srr, sd, sdd, srd;
    std::vector<double> error;
    std::vector<uint8_t> inRange;
    int64_t fits = 0, scans = 0;
};

class Search {
public:
    Search(CFractalCodec& codec, Method method, const uint8_t* pixels, uint16_t width,
           uint16_t height, int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
           uint16_t* domainX, uint16_t* domainY, int contrastBits, int brightnessBits,
           int percent)
        : m_codec(codec), m_method(method), m_pixels(pixels), m_width(width), m_height(height),
          m_contrast(contrast), m_brightness(brightness), m_isometry(isometry),
          m_domainX(domainX), m_domainY(domainY),
          m_cs(CFractalCodec::ContrastScale(contrastBits)),
          m_bs(CFractalCodec::BrightnessScale(brightnessBits)), m_percent(percent)
    {
    }

    int Run(RunStats* stats);

private:
    void RangeSums();
    void DrawTrials();
    void PrepareDomains(int threads);
    void PlanGroups();
    void SearchThread(int j);
    bool SearchGroup(const GroupPlan& plan, Scratch& scratch);
    void BuildGroup(const GroupPlan& plan, RangeGroup& group, GroupState& state) const;
    void WriteBack(const RangeGroup& group, const GroupState& state);
    void ScanList(const uint32_t* list, size_t n, Scratch& scratch);
    void Flush(const uint32_t* list, size_t count, Scratch& scratch);
    void ExamineFlat(uint32_t xy, Scratch& scratch);
    void Accept(Scratch& scratch, int lane, const MapFit& fit, uint32_t xy, int k);
    bool StopRequested();
    void Advance(int64_t units);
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
    uint8_t m_from[8][64];           // pixel p of isometry k comes from pixel m_from[k][p]
    std::vector<uint32_t> m_trials;  // Monte-Carlo positions, x | y << 16
    std::vector<uint8_t> m_domainClass;
    std::vector<uint32_t> m_trialsOfClass[kClasses];
    std::unique_ptr<Domains> m_domains;
    DomainView m_view{};
    std::vector<GroupPlan> m_plan;
    std::vector<const GroupPlan*> m_order;  // the order in which threads take the groups
    std::atomic<size_t> m_next{0};
    ScanFn m_scan = ScanPortable;
    FitFn m_fit = FitPortable;

    int64_t m_steps = 0;  // rows of domain positions (full, fast) or trials (Monte-Carlo)
    int64_t m_totalUnits = 0;
    std::atomic<int64_t> m_doneUnits{0};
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
    // Where isometry k takes each pixel: TransformBlock of the pixel numbers.
    uint8_t index[64];
    std::iota(index, index + 64, 0);
    for (int k = 0; k < 8; ++k)
        CFractalCodec::TransformBlock(index, m_from[k], 8, k);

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

    const int threads = std::max(1, m_codec.m_options.nThreads > 0 ? m_codec.m_options.nThreads
                                                                   : HardwareThreadCount());
    int searchThreads = 0;
    double seconds = 0;
    if (positions && m_steps > 0 && !m_sr.empty()) {
        PrepareDomains(threads);
        if (!m_stopped)
            PlanGroups();
        searchThreads = m_order.empty() ? 0 : std::min(threads, static_cast<int>(m_order.size()));
        m_threadSeconds.assign(static_cast<size_t>(searchThreads), 0.0);
        const auto start = std::chrono::steady_clock::now();
        if (searchThreads > 0)
            RunJobs(searchThreads, m_codec.m_options.nPriority,
                    [this](int j) { SearchThread(j); });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (stats != nullptr) {
        stats->candidates = 0;
        for (const GroupPlan& g : m_plan)
            stats->candidates += g.cost * 8 * g.count;
        stats->fits = m_fits;
        stats->scans = m_scans;
        stats->threads = searchThreads;
        stats->searchSeconds = seconds;
        if (!m_threadSeconds.empty()) {
            stats->busiestSeconds = *std::max_element(m_threadSeconds.begin(), m_threadSeconds.end());
            stats->idlestSeconds = *std::min_element(m_threadSeconds.begin(), m_threadSeconds.end());
        }
    }
    if (m_stopped)
        return 0;
    if (m_steps > 0)
        m_codec.m_nProgress = ProgressAt(m_steps);
    m_codec.MeasureImageError(m_pixels, static_cast<uint16_t>(m_width),
                              static_cast<uint16_t>(m_height), m_contrast, m_brightness,
                              m_isometry, m_domainX, m_domainY, m_cs, m_bs);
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

// The half-resolution images, the sums of every domain position and the classes of the
// positions, from the same averaged block as the plain run's: every position for the fast
// search, the drawn ones for the Monte-Carlo search. Rows are dealt out to the threads, so
// no entry is written by two threads.
//
// The plain run looks at the stop request only at the first pair of equal classes, after
// the classification. Its result is the same when the engine stops here, provided such a
// pair exists: so a request is honoured here once some position of a class that some range
// block has was met.
void Search::PrepareDomains(int threads)
{
    m_domains = std::make_unique<Domains>(m_pixels, m_width, m_height);
    m_view = m_domains->View();
    const size_t across = m_view.across;
    const size_t down = static_cast<size_t>(m_height - 15);
    const bool all = m_method == Method::Fast;
    if (m_method != Method::Full)
        m_domainClass.assign(across * down, all ? 0 : 0xff);
    bool rangeHas[kClasses] = {};
    for (uint8_t c : m_rangeClass)
        rangeHas[c] = true;
    std::atomic<bool> pairExists{false};
    const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), down));
    RunJobs(jobs, m_codec.m_options.nPriority, [&](int j) {
        m_domains->SumRows(j, jobs);
        if (m_method == Method::Full)
            return;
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
            const int c = BlockClass(m_view.Window(xy), m_view.stride);
            found = found || rangeHas[c];
            return static_cast<uint8_t>(c);
        };
        if (all) {
            for (size_t y = static_cast<size_t>(j); y < down; y += static_cast<size_t>(jobs)) {
                if (stop())
                    return;
                for (size_t x = 0; x < across; ++x)
                    m_domainClass[y * across + x] =
                        classify(static_cast<uint32_t>(x | y << 16));
            }
            return;
        }
        size_t count = 0;
        for (uint32_t t : m_trials) {
            uint8_t& cls = m_domainClass[DomainView::Y(t) * across + DomainView::X(t)];
            if (DomainView::Y(t) % static_cast<size_t>(jobs) == static_cast<size_t>(j) &&
                cls == 0xff)
                cls = classify(t);
            if (++count % 1024 == 0 && stop())
                return;
        }
        stop();
    });
    if (m_method == Method::MonteCarlo && !m_stopped)
        for (uint32_t t : m_trials)
            m_trialsOfClass[m_domainClass[DomainView::Y(t) * across + DomainView::X(t)]]
                .push_back(t);
}

// Groups of eight blocks of one class, in the order in which the threads take them: most
// work first, so that the last ones to be taken are short.
void Search::PlanGroups()
{
    int64_t perClass[kClasses] = {};
    if (m_method == Method::Full)
        perClass[0] = static_cast<int64_t>(m_view.across) * (m_height - 15);
    else if (m_method == Method::Fast)
        for (uint8_t c : m_domainClass)
            ++perClass[c];
    else
        for (int c = 0; c < kClasses; ++c)
            perClass[c] = static_cast<int64_t>(m_trialsOfClass[c].size());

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
    m_order.clear();
    m_totalUnits = 0;
    for (const GroupPlan& g : m_plan) {
        m_order.push_back(&g);
        m_totalUnits += g.cost;
    }
    std::stable_sort(m_order.begin(), m_order.end(), [](const GroupPlan* a, const GroupPlan* b) {
        return a->cost * a->count > b->cost * b->count;
    });
}

// Turned copies, sums and thresholds of the blocks of one group (empty lanes reject all).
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
        uint8_t r[64];
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                r[a * 8 + b] = m_pixels[(ry + a) * static_cast<size_t>(m_width) + rx + b];
        // Srd of isometry k is the sum of r[p] * d[from[k][p]]: the turned copy holds r[p]
        // at from[k][p].
        for (int k = 0; k < 8; ++k) {
            int16_t turned[64];
            for (int p = 0; p < 64; ++p)
                turned[m_from[k][p]] = r[p];
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 4; ++b) {
                    int16_t* pair = group.pairs[(a * 4 + b) * 8 + k] + 2 * l;
                    pair[0] = turned[a * 8 + 2 * b];
                    pair[1] = turned[a * 8 + 2 * b + 1];
                }
        }
        const int32_t sr = m_sr[static_cast<size_t>(i)];
        group.block[l] = i;
        group.sr[l] = sr;
        group.srr[l] = m_srr[static_cast<size_t>(i)];
        group.rv[l] = 64 * group.srr[l] - sr * sr;
        state.best[l] = CFractalCodec::kInitialBestError;
        group.qm[l] = Threshold(group.rv[l], state.best[l]);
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

void Search::SearchThread(int j)
{
    const auto start = std::chrono::steady_clock::now();
    auto scratch = std::make_unique<Scratch>();
    scratch->row.resize(m_view.across);
    scratch->queue.resize(kQueue);
    for (std::vector<int32_t>* v : {&scratch->sr, &scratch->srr, &scratch->sd, &scratch->sdd,
                                    &scratch->srd})
        v->resize(kQueue + 4);
    scratch->error.resize(kQueue + 4);
    scratch->inRange.resize(kQueue + 4);
    for (;;) {
        const size_t g = m_next.fetch_add(1, std::memory_order_relaxed);
        if (g >= m_order.size() || !SearchGroup(*m_order[g], *scratch))
            break;
    }
    m_fits += scratch->fits;
    m_scans += scratch->scans;
    m_threadSeconds[static_cast<size_t>(j)] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Search::StopRequested()
{
    if (m_codec.m_bStop.load(std::memory_order_relaxed) != 0)
        m_stopped = true;
    return m_stopped.load(std::memory_order_relaxed);
}

// All candidates of one group's blocks, in the plain order of each block; the accepted maps
// go to the code at the end, also when the run stops (then false).
bool Search::SearchGroup(const GroupPlan& plan, Scratch& scratch)
{
    BuildGroup(plan, scratch.group, scratch.state);
    bool done = true;
    if (m_method == Method::MonteCarlo) {
        const std::vector<uint32_t>& trials = m_trialsOfClass[plan.cls];
        for (size_t first = 0; first < trials.size() && done; first += kTrialChunk) {
            const size_t n = std::min(kTrialChunk, trials.size() - first);
            done = !StopRequested();
            if (done) {
                ScanList(trials.data() + first, n, scratch);
                Advance(static_cast<int64_t>(n));
            }
        }
    } else {
        const size_t across = m_view.across;
        for (size_t y = 0; y + 16 <= static_cast<size_t>(m_height) && done; ++y) {
            size_t n = 0;
            const uint8_t* cls = m_method == Method::Fast ? m_domainClass.data() + y * across
                                                          : nullptr;
            for (size_t x = 0; x < across; ++x)
                if (cls == nullptr || cls[x] == plan.cls)
                    scratch.row[n++] = static_cast<uint32_t>(x | y << 16);
            if (n == 0)
                continue;
            done = !StopRequested();
            if (done) {
                ScanList(scratch.row.data(), n, scratch);
                Advance(static_cast<int64_t>(n));
            }
        }
    }
    WriteBack(scratch.group, scratch.state);
    return done;
}

// Scans a list for the group; kept candidates go through the fit in the list's order, so each
// block meets them in the plain order. Flat positions are taken in their place.
void Search::ScanList(const uint32_t* list, size_t n, Scratch& scratch)
{
    size_t p = 0;
    while (p < n) {
        size_t count = 0;
        const size_t next =
            m_scan(scratch.group, m_view, list, p, n, scratch.queue.data(), count, kQueue);
        scratch.scans += static_cast<int64_t>(next - p);
        p = next;
        if (count != 0)
            Flush(list, count, scratch);
        if (p < n && Den(m_view.Sums(list[p])) == 0)
            ExamineFlat(list[p++], scratch);
    }
}

// Fits the queued candidates (all at once, as they do not depend on each other), then tests
// them in order against the current best errors; the few that pass go through the codec's
// own fit and acceptance, which decide.
void Search::Flush(const uint32_t* list, size_t count, Scratch& scratch)
{
    const RangeGroup& group = scratch.group;
    for (size_t j = 0; j < count; ++j) {
        const Survivor& s = scratch.queue[j];
        const int lane = static_cast<int>(s.where & 7);
        const DomainSums& sums = m_view.Sums(list[s.where >> 6]);
        scratch.sr[j] = group.sr[lane];
        scratch.srr[j] = group.srr[lane];
        scratch.sd[j] = sums.sd;
        scratch.sdd[j] = sums.sdd;
        scratch.srd[j] = s.srd;
    }
    for (size_t j = count; j % 4 != 0; ++j) {  // fill the last vector with a real entry
        scratch.sr[j] = scratch.sr[0];
        scratch.srr[j] = scratch.srr[0];
        scratch.sd[j] = scratch.sd[0];
        scratch.sdd[j] = scratch.sdd[0];
        scratch.srd[j] = scratch.srd[0];
    }
    const FitBatch batch{scratch.sr.data(),  scratch.srr.data(), scratch.sd.data(),
                         scratch.sdd.data(), scratch.srd.data(), scratch.error.data(),
                         scratch.inRange.data()};
    m_fit(batch, count, m_cs, m_bs);
    scratch.fits += static_cast<int64_t>(count);
    for (size_t j = 0; j < count; ++j) {
        if (scratch.inRange[j] == 0)
            continue;
        const Survivor& s = scratch.queue[j];
        const int lane = static_cast<int>(s.where & 7);
        if (!(scratch.error[j] < scratch.state.best[lane]))
            continue;
        const uint32_t xy = list[s.where >> 6];
        const DomainSums& sums = m_view.Sums(xy);
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], sums.sd,
                                                 sums.sdd, s.srd, m_cs, m_bs);
        if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, scratch.state.best[lane]))
            Accept(scratch, lane, fit, xy, static_cast<int>(s.where >> 3 & 7));
    }
}

// A flat domain block (all 64 values equal, Den = 0) gets the same fit from every position
// and isometry: contrast 0, brightness from Sr alone, and the error
// Srr + 0 * (...) + bq (64 bq - 2 Sr), an exact whole number >= 0. After a block's first flat
// candidate its best is at most that error, so no later flat candidate can pass E < best.
void Search::ExamineFlat(uint32_t xy, Scratch& scratch)
{
    const RangeGroup& group = scratch.group;
    GroupState& state = scratch.state;
    const DomainSums& sums = m_view.Sums(xy);
    const int32_t value = sums.sd / 64;
    for (int lane = 0; lane < 8; ++lane) {
        if (group.block[lane] < 0 || state.flatDone[lane] != 0)
            continue;
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], sums.sd,
                                                 sums.sdd, value * group.sr[lane], m_cs, m_bs);
        for (int k = 0; k < 8; ++k)
            if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, state.best[lane]))
                Accept(scratch, lane, fit, xy, k);
        state.flatDone[lane] = fit.dError >= 0 ? 1 : 0;
    }
}

void Search::Accept(Scratch& scratch, int lane, const MapFit& fit, uint32_t xy, int k)
{
    GroupState& state = scratch.state;
    state.accepted[lane] = 1;
    state.x[lane] = static_cast<uint16_t>(DomainView::X(xy));
    state.y[lane] = static_cast<uint16_t>(DomainView::Y(xy));
    state.isometry[lane] = static_cast<uint8_t>(k);
    state.contrast[lane] = static_cast<int8_t>(fit.nContrast);
    state.brightness[lane] = static_cast<uint8_t>(fit.nBrightness);
    scratch.group.qm[lane] = Threshold(scratch.group.rv[lane], state.best[lane]);
}

// Progress: the share of all work done, shown as the plain run's value after that many rows
// (or trials). It reaches the final value only when every thread is done.
void Search::Advance(int64_t units)
{
    if (units == 0)
        return;
    const int64_t done = m_doneUnits.fetch_add(units, std::memory_order_relaxed) + units;
    const int64_t steps = done * m_steps / m_totalUnits;
    if (steps == 0)
        return;
    const int value = ProgressAt(steps);
    int32_t current = m_codec.m_nProgress.load(std::memory_order_relaxed);
    while (current < value &&
           !m_codec.m_nProgress.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

int Search::ProgressAt(int64_t steps) const
{
    if (m_method == Method::MonteCarlo)
        return CFractalCodec::RoundToInt(steps * 100.0 / m_steps);
    return CFractalCodec::RoundToInt(100.0 * static_cast<int>(steps) / (m_height - 15));
}

}  // namespace

int Run(CFractalCodec& codec, Method method, const uint8_t* pixels, uint16_t width,
        uint16_t height, int8_t* contrast, uint8_t* brightness, uint8_t* isometry,
        uint16_t* domainX, uint16_t* domainY, int contrastBits, int brightnessBits, int percent,
        RunStats* stats)
{
    Search search(codec, method, pixels, width, height, contrast, brightness, isometry, domainX,
                  domainY, contrastBits, brightnessBits, percent);
    return search.Run(stats);
}

void ForcePortable(bool force) { g_forcePortable = force; }

bool UsesAvx2() { return !g_forcePortable && !EnvironmentForbidsAvx2() && CpuHasAvx2(); }

}  // namespace search
