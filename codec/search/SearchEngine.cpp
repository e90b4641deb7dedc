// The search engine: the plain encoders' candidates, fit and tie rule, arranged so that the
// machine does as little as the exactness contract allows.
//
// Each range block's result depends only on the order of its own candidates. The engine plans
// groups of eight range blocks of one class (GroupPlan.h), walks the domain positions in the
// plain order a step at a time on all threads (StepScheduler.h), and lets each group decide on
// its candidates (GroupSearch.h), on the inner loops that Kernel.h chooses.

#include "codec/search/SearchEngine.h"

#include "codec/search/Domains.h"
#include "codec/search/GroupPlan.h"
#include "codec/search/GroupSearch.h"
#include "codec/search/Kernel.h"
#include "codec/search/StepScheduler.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace search {

namespace {

std::atomic<bool> g_fullSearchBound{true};

// Spacing of the seeding lattice: one position in 8 across and down, 1/64 of the search.
constexpr int kSeedSpacing = 8;

std::vector<uint32_t> SeedLattice(int width, int height)
{
    std::vector<uint32_t> lattice;
    for (int y = 0; y <= height - 16; y += kSeedSpacing)
        for (int x = 0; x <= width - 16; x += kSeedSpacing)
            lattice.push_back(static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16);
    return lattice;
}

}  // namespace

void UseFullSearchBound(bool use)
{
    g_fullSearchBound = use;
}

bool FullSearchBoundUsed()
{
    return g_fullSearchBound;
}

int Run(CRunContext& run, Method method, const uint8_t* pixels, uint16_t width, uint16_t height,
        int8_t* contrast, uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
        uint16_t* domainY, int contrastBits, int brightnessBits, int percent, uint32_t seed,
        RunStats* stats)
{
    run.m_nProgress = 0;
    const FitSettings settings{ChooseKernel(), GridMath::ContrastScale(contrastBits),
                               GridMath::BrightnessScale(brightnessBits)};
    const RangeBlocks blocks(pixels, width, height, method != Method::Full);

    const bool positions = width >= 16 && height >= 16;
    int64_t steps = 0;
    std::vector<uint32_t> trials;
    if (method == Method::MonteCarlo) {
        steps = GridMath::MonteCarloTrials(width, height, percent);
        trials = DrawTrials(seed, width, height, steps);
    } else if (method == Method::Full) {
        // The full search counts its rows even when no domain block fits across the image.
        steps = height >= 16 ? height - 15 : 0;
    } else {
        steps = positions ? height - 15 : 0;
    }

    const int threads = std::max(1, run.m_nThreads > 0 ? run.m_nThreads : HardwareThreadCount());
    bool stopped = false;
    Plan plan;
    double seconds = 0;
    int64_t fits = 0, scans = 0, seedScans = 0, skipped = 0;
    std::vector<double> threadSeconds;
    const bool bound = method == Method::Full && g_fullSearchBound;
    if (positions && steps > 0 && blocks.Count() != 0) {
        const Domains domains(pixels, width, height);
        std::vector<uint8_t> domainClass;
        if (method != Method::Full)
            stopped = !ClassifyDomains(run, method, domains, blocks, trials, width, height, threads,
                                       domainClass);
        if (!stopped)
            plan = PlanGroups(method, blocks, domainClass, trials, width, height, bound);
        const auto start = std::chrono::steady_clock::now();
        if (!plan.order.empty()) {
            std::vector<GroupSearch> groups(plan.groups.size());
            for (size_t g = 0; g < groups.size(); ++g) {
                groups[g].Start(plan.groups[g], blocks, pixels, width);
                if (bound)
                    groups[g].UseBound(settings.cs, settings.bs);
            }
            const int searchThreads = std::min(threads, static_cast<int>(plan.order.size()));
            if (bound) {
                const std::vector<uint32_t> lattice = SeedLattice(width, height);
                StepSource seeds{method,
                                 domains,
                                 lattice,
                                 domainClass,
                                 width,
                                 height,
                                 static_cast<int64_t>(lattice.size())};
                seeds.seeding = true;
                StepScheduler scheduler(run, seeds, plan, groups, settings);
                stopped = !scheduler.Run(searchThreads);
                fits += scheduler.Fits();
                seedScans = scheduler.Scans();
                skipped += scheduler.Skipped();
                if (!stopped)
                    for (GroupSearch& group : groups)
                        group.Reseed();
            }
            if (!stopped) {
                const StepSource source{method, domains, trials, domainClass, width, height, steps};
                StepScheduler scheduler(run, source, plan, groups, settings);
                stopped = !scheduler.Run(searchThreads);
                fits += scheduler.Fits();
                scans = scheduler.Scans();
                skipped += scheduler.Skipped();
                threadSeconds = scheduler.ThreadSeconds();
            }
            const CodeArrays code{contrast, brightness, isometry, domainX, domainY};
            for (const GroupSearch& group : groups)
                group.WriteBack(code);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (stats != nullptr) {
        stats->candidates = plan.Candidates();
        stats->fits = fits;
        stats->scans = scans + seedScans;
        stats->seedScans = seedScans;
        stats->skipped = skipped;
        stats->threads = static_cast<int>(threadSeconds.size());
        stats->searchSeconds = seconds;
        if (!threadSeconds.empty()) {
            stats->busiestSeconds = *std::max_element(threadSeconds.begin(), threadSeconds.end());
            stats->idlestSeconds = *std::min_element(threadSeconds.begin(), threadSeconds.end());
        }
    }
    if (stopped)
        return 0;
    if (steps > 0)
        run.m_nProgress = ProgressAfter(method, steps, steps, height);
    return 1;
}

}  // namespace search
