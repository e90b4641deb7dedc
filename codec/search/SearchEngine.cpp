// The search engine: the plain encoders' candidates, fit and tie rule, arranged so that the
// machine does as little as the exactness contract allows.
//
// Each range block's result depends only on the order of its own candidates, so the engine
// splits the range blocks (in groups of eight, one block per vector lane) between threads and
// lets every thread walk all domain positions in the plain order for its own blocks: no merge
// is needed, and a thread's blocks see their candidates in exactly the plain order. A prefilter
// (Kernel.h) rejects, with a proven margin, the candidates that cannot pass the acceptance test
// against the block's current best; the rest go through CFractalCodec::FitMap and AcceptMap.

#include "codec/search/SearchEngine.h"

#include "codec/FractalCode.h"
#include "codec/Random.h"
#include "codec/search/BlockClass.h"
#include "codec/search/HalfImages.h"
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

// Groups per tile: 16 groups of 8.3 KB stay in a core's 512 KB second-level cache; the one
// being scanned, its domain rows and its list stay in the first-level cache.
constexpr int kTileGroups = 16;
constexpr int kClasses = 3;
// Monte-Carlo trials per step, and kept candidates fitted together.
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

// A thread's share of the groups, in tiles of at most kTileGroups sorted by class:
// the groups of class c are groups[begin[c] .. begin[c + 1]).
struct Tile {
    std::vector<const GroupPlan*> groups;
    int begin[kClasses + 1] = {};
};

// The search state of the eight blocks of a group: private to the thread that owns them, and
// written to the code arrays when their tile is done or the run stops.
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
    std::vector<RangeGroup> groups;
    std::vector<GroupState> states;
    std::vector<Position> row;
    std::vector<Position> lists[kClasses];
    size_t listSize[kClasses] = {};
    std::vector<Survivor> queue;
    std::vector<int32_t> sr, srr, sd, sdd, srd;
    std::vector<double> error;
    std::vector<uint8_t> inRange;
    std::vector<int32_t> columns, squares;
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
    void ClassifyDomains(int threads);
    void PlanGroups(int threads);
    void SearchThread(int j);
    bool SearchTile(const Tile& tile, Scratch& scratch);
    bool SearchSteps(const Tile& tile, Scratch& scratch);
    void FillLists(const Tile& tile, Scratch& scratch, size_t firstTrial, size_t lastTrial);
    void BuildGroup(const GroupPlan& plan, RangeGroup& group, GroupState& state) const;
    void WriteBack(const RangeGroup& group, const GroupState& state);
    void ScanList(RangeGroup& group, GroupState& state, const Position* list, size_t n,
                  Scratch& scratch);
    void Flush(RangeGroup& group, GroupState& state, const Position* list, size_t count,
               Scratch& scratch);
    void ExamineFlat(RangeGroup& group, GroupState& state, const Position& pos);
    static void Accept(RangeGroup& group, GroupState& state, int lane, const MapFit& fit,
                       const Position& pos, int k);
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
    uint8_t m_from[8][64];  // pixel p of isometry k comes from pixel m_from[k][p]
    std::vector<uint32_t> m_trials;  // Monte-Carlo positions, x | y << 16
    std::vector<uint8_t> m_domainClass;
    std::unique_ptr<HalfImages> m_half;
    std::vector<GroupPlan> m_plan;
    std::vector<std::vector<Tile>> m_tiles;  // per search thread
    ScanFn m_scan = ScanPortable;
    FitFn m_fit = FitPortable;

    int64_t m_steps = 0;  // rows of domain positions (full, fast) or trials (Monte-Carlo)
    int64_t m_totalUnits = 0;
    std::atomic<int64_t> m_doneUnits{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<int64_t> m_fits{0}, m_scans{0};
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
        m_half = std::make_unique<HalfImages>(m_pixels, m_width, m_height);
        if (m_method != Method::Full)
            ClassifyDomains(threads);
        if (!m_stopped)
            PlanGroups(threads);
        searchThreads = static_cast<int>(m_tiles.size());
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

// Classes of the domain positions, from the same averaged block as the plain run's: every
// position for the fast search, the drawn ones for the Monte-Carlo search. Rows are dealt
// out to the threads, so no position is written by two threads.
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
    const ptrdiff_t stride = m_half->Stride();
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
        auto classify = [&](size_t x, size_t y) {
            const int c = BlockClass(m_half->Window(static_cast<int>(x), static_cast<int>(y)),
                                     stride);
            found = found || rangeHas[c];
            return static_cast<uint8_t>(c);
        };
        if (all) {
            for (size_t y = static_cast<size_t>(j); y < down; y += static_cast<size_t>(jobs)) {
                if (stop())
                    return;
                for (size_t x = 0; x < across; ++x)
                    m_domainClass[y * across + x] = classify(x, y);
            }
            return;
        }
        size_t count = 0;
        for (uint32_t t : m_trials) {
            const size_t x = t & 0xffff, y = t >> 16;
            uint8_t& cls = m_domainClass[y * across + x];
            if (y % static_cast<size_t>(jobs) == static_cast<size_t>(j) && cls == 0xff)
                cls = classify(x, y);
            if (++count % 1024 == 0 && stop())
                return;
        }
        stop();
    });
}

// Groups of eight blocks of one class, dealt to the threads by their work (largest first,
// each to the least loaded thread), then cut into tiles.
void Search::PlanGroups(int threads)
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

    const int searchThreads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads),
                                                                m_plan.size()));
    std::vector<std::vector<const GroupPlan*>> share(static_cast<size_t>(searchThreads));
    std::vector<int64_t> load(static_cast<size_t>(searchThreads), 0);
    std::vector<const GroupPlan*> order;
    for (const GroupPlan& g : m_plan)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(),
                     [](const GroupPlan* a, const GroupPlan* b) { return a->cost > b->cost; });
    for (const GroupPlan* g : order) {
        const size_t t =
            static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        share[t].push_back(g);
        load[t] += g->cost * g->count;
    }

    m_tiles.assign(static_cast<size_t>(searchThreads), {});
    m_totalUnits = 0;
    for (size_t t = 0; t < share.size(); ++t) {
        std::stable_sort(share[t].begin(), share[t].end(),
                         [](const GroupPlan* a, const GroupPlan* b) { return a->cls < b->cls; });
        for (size_t first = 0; first < share[t].size(); first += kTileGroups) {
            Tile tile;
            const size_t last = std::min(share[t].size(), first + kTileGroups);
            tile.groups.assign(share[t].begin() + static_cast<ptrdiff_t>(first),
                               share[t].begin() + static_cast<ptrdiff_t>(last));
            for (int c = 0; c <= kClasses; ++c)
                tile.begin[c] = static_cast<int>(
                    std::find_if(tile.groups.begin(), tile.groups.end(),
                                 [c](const GroupPlan* g) { return g->cls >= c; }) -
                    tile.groups.begin());
            m_totalUnits += static_cast<int64_t>(tile.groups.size()) * m_steps;
            m_tiles[t].push_back(std::move(tile));
        }
    }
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
    Scratch scratch;
    scratch.groups.resize(kTileGroups);
    scratch.states.resize(kTileGroups);
    scratch.row.resize(static_cast<size_t>(m_width));
    scratch.columns.resize(static_cast<size_t>(m_width / 2 + 1));
    scratch.squares.resize(scratch.columns.size());
    const size_t listCapacity = std::max<size_t>(static_cast<size_t>(m_width), kTrialChunk);
    for (std::vector<Position>& list : scratch.lists)
        list.resize(listCapacity);
    scratch.queue.resize(kQueue);
    for (std::vector<int32_t>* v : {&scratch.sr, &scratch.srr, &scratch.sd, &scratch.sdd,
                                    &scratch.srd})
        v->resize(kQueue + 4);
    scratch.error.resize(kQueue + 4);
    scratch.inRange.resize(kQueue + 4);
    for (const Tile& tile : m_tiles[static_cast<size_t>(j)])
        if (!SearchTile(tile, scratch))
            break;
    m_fits += scratch.fits;
    m_scans += scratch.scans;
}

bool Search::StopRequested()
{
    if (m_codec.m_bStop.load(std::memory_order_relaxed) != 0)
        m_stopped = true;
    return m_stopped.load(std::memory_order_relaxed);
}

// The positions of one step, by class: a row of domain positions in x order, or a chunk of
// trials in drawing order. Only the classes that the tile has groups of are filled.
void Search::FillLists(const Tile& tile, Scratch& scratch, size_t firstTrial, size_t lastTrial)
{
    for (int c = 0; c < kClasses; ++c)
        scratch.listSize[c] = 0;
    const size_t across = static_cast<size_t>(m_width - 15);
    auto add = [&](const Position& pos) {
        const int c = m_domainClass[static_cast<size_t>(pos.y) * across + pos.x];
        if (tile.begin[c] != tile.begin[c + 1])
            scratch.lists[c][scratch.listSize[c]++] = pos;
    };
    if (m_method == Method::MonteCarlo) {
        for (size_t t = firstTrial; t < lastTrial; ++t)
            add(m_half->At(static_cast<int>(m_trials[t] & 0xffff),
                           static_cast<int>(m_trials[t] >> 16)));
        return;
    }
    for (size_t x = 0; x < across; ++x)
        add(scratch.row[x]);
}

// All candidates of one tile's blocks, in the plain order of each block. False when stopped.
bool Search::SearchTile(const Tile& tile, Scratch& scratch)
{
    for (size_t g = 0; g < tile.groups.size(); ++g)
        BuildGroup(*tile.groups[g], scratch.groups[g], scratch.states[g]);
    const bool done = SearchSteps(tile, scratch);
    for (size_t g = 0; g < tile.groups.size(); ++g)
        WriteBack(scratch.groups[g], scratch.states[g]);
    return done;
}

bool Search::SearchSteps(const Tile& tile, Scratch& scratch)
{
    const int64_t units = static_cast<int64_t>(tile.groups.size());
    const size_t across = static_cast<size_t>(m_width - 15);
    auto scanStep = [&](const Position* full) {
        for (size_t g = 0; g < tile.groups.size(); ++g) {
            const int c = tile.groups[g]->cls;
            const Position* list = full != nullptr ? full : scratch.lists[c].data();
            const size_t n = full != nullptr ? across : scratch.listSize[c];
            if (n == 0)
                continue;
            if (StopRequested())
                return false;
            ScanList(scratch.groups[g], scratch.states[g], list, n, scratch);
        }
        return true;
    };

    if (m_method == Method::MonteCarlo) {
        for (size_t first = 0; first < m_trials.size(); first += kTrialChunk) {
            const size_t last = std::min(m_trials.size(), first + kTrialChunk);
            FillLists(tile, scratch, first, last);
            if (!scanStep(nullptr))
                return false;
            Advance(units * static_cast<int64_t>(last - first));
        }
        return true;
    }
    for (int y = 0; y + 16 <= m_height; ++y) {
        m_half->Row(y, scratch.row.data(), scratch.columns.data(), scratch.squares.data());
        if (m_method == Method::Fast)
            FillLists(tile, scratch, 0, 0);
        if (!scanStep(m_method == Method::Full ? scratch.row.data() : nullptr))
            return false;
        Advance(units);
    }
    return true;
}

// Scans a list for one group; kept candidates go through the fit in the list's order, so each
// block meets them in the plain order. Flat positions are taken in their place.
void Search::ScanList(RangeGroup& group, GroupState& state, const Position* list, size_t n,
                      Scratch& scratch)
{
    const ptrdiff_t stride = m_half->Stride();
    size_t p = 0;
    while (p < n) {
        size_t count = 0;
        const size_t next = m_scan(group, list, p, n, stride, scratch.queue.data(), count, kQueue);
        scratch.scans += static_cast<int64_t>(next - p);
        p = next;
        if (count != 0)
            Flush(group, state, list, count, scratch);
        if (p < n && list[p].den == 0)
            ExamineFlat(group, state, list[p++]);
    }
}

// Fits the queued candidates (all at once, as they do not depend on each other), then tests
// them in order against the current best errors; the few that pass go through the codec's
// own fit and acceptance, which decide.
void Search::Flush(RangeGroup& group, GroupState& state, const Position* list, size_t count,
                   Scratch& scratch)
{
    for (size_t j = 0; j < count; ++j) {
        const Survivor& s = scratch.queue[j];
        const int lane = static_cast<int>(s.where & 7);
        const Position& pos = list[s.where >> 6];
        scratch.sr[j] = group.sr[lane];
        scratch.srr[j] = group.srr[lane];
        scratch.sd[j] = pos.sd;
        scratch.sdd[j] = pos.sdd;
        scratch.srd[j] = s.srd;
    }
    for (size_t j = count; j % 4 != 0; ++j) {  // fill the last vector with a real entry
        scratch.sr[j] = scratch.sr[0];
        scratch.srr[j] = scratch.srr[0];
        scratch.sd[j] = scratch.sd[0];
        scratch.sdd[j] = scratch.sdd[0];
        scratch.srd[j] = scratch.srd[0];
    }
    const FitBatch batch{scratch.sr.data(),  scratch.srr.data(),   scratch.sd.data(),
                         scratch.sdd.data(), scratch.srd.data(),   scratch.error.data(),
                         scratch.inRange.data()};
    m_fit(batch, count, m_cs, m_bs);
    scratch.fits += static_cast<int64_t>(count);
    for (size_t j = 0; j < count; ++j) {
        if (scratch.inRange[j] == 0)
            continue;
        const Survivor& s = scratch.queue[j];
        const int lane = static_cast<int>(s.where & 7);
        if (!(scratch.error[j] < state.best[lane]))
            continue;
        const Position& pos = list[s.where >> 6];
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], pos.sd,
                                                 pos.sdd, s.srd, m_cs, m_bs);
        if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, state.best[lane]))
            Accept(group, state, lane, fit, pos, static_cast<int>(s.where >> 3 & 7));
    }
}

// A flat domain block (all 64 values equal, Den = 0) gets the same fit from every position
// and isometry: contrast 0, brightness from Sr alone, and the error
// Srr + 0 * (...) + bq (64 bq - 2 Sr), an exact whole number >= 0. After a block's first flat
// candidate its best is at most that error, so no later flat candidate can pass E < best.
void Search::ExamineFlat(RangeGroup& group, GroupState& state, const Position& pos)
{
    const int32_t value = pos.sd / 64;
    for (int lane = 0; lane < 8; ++lane) {
        if (group.block[lane] < 0 || state.flatDone[lane] != 0)
            continue;
        const MapFit fit = CFractalCodec::FitMap(group.sr[lane], group.srr[lane], pos.sd,
                                                 pos.sdd, value * group.sr[lane], m_cs, m_bs);
        for (int k = 0; k < 8; ++k)
            if (CFractalCodec::AcceptMap(fit, m_cs, m_bs, state.best[lane]))
                Accept(group, state, lane, fit, pos, k);
        state.flatDone[lane] = fit.dError >= 0 ? 1 : 0;
    }
}

void Search::Accept(RangeGroup& group, GroupState& state, int lane, const MapFit& fit,
                    const Position& pos, int k)
{
    state.accepted[lane] = 1;
    state.x[lane] = pos.x;
    state.y[lane] = pos.y;
    state.isometry[lane] = static_cast<uint8_t>(k);
    state.contrast[lane] = static_cast<int8_t>(fit.nContrast);
    state.brightness[lane] = static_cast<uint8_t>(fit.nBrightness);
    group.qm[lane] = Threshold(group.rv[lane], state.best[lane]);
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
