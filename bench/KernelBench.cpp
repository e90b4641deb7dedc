// The inner loop alone: range groups against a step of domain positions, on the portable and
// the AVX2 path, with thresholds that keep no candidate (most candidates of a real search are
// dropped). Counters give the rate in multiply-adds of the plain definition (64 per candidate;
// the kernel does a quarter of them, see Kernel.h) and its share of one core's 16-bit
// multiply-add peak (86 G MAC/s on the development machine).

#include "codec/search/Kernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPeakMacPerCore = 86e9;
constexpr int kRowLength = 256;

void Scan(benchmark::State& state, search::ScanFn scan)
{
    const int groupCount = static_cast<int>(state.range(0));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pixel(0, 255);
    std::vector<search::RangeGroup> groups(static_cast<size_t>(groupCount));
    for (search::RangeGroup& g : groups) {
        std::memset(&g, 0, sizeof g);
        for (auto& pair : g.pairs)
            for (int16_t& v : pair)
                v = static_cast<int16_t>(pixel(random) * 4 - 510);
        for (int l = 0; l < 8; ++l) {
            g.sr[l] = 8000;
            g.qm[l] = search::kEmptyLaneQm;
            g.block[l] = l;
        }
    }
    // A step of positions as the engine prepares it.
    std::vector<int16_t> image(static_cast<size_t>(kRowLength) * 8);
    for (int16_t& v : image)
        v = static_cast<int16_t>(pixel(random));
    std::vector<search::PositionInfo> info;
    std::vector<int32_t> pairs(32 * kRowLength);
    std::vector<uint32_t> list;
    for (int u = 0; u + 8 <= kRowLength; ++u) {
        info.push_back(search::PositionInfo{static_cast<uint32_t>(u), 8000, 1100000, 6400000});
        search::BlockCoefficients(image.data() + u, kRowLength, pairs.data() + 32 * u);
        list.push_back(static_cast<uint32_t>(u));
    }
    const search::Step step{info.data(), pairs.data()};
    search::SurvivorBuffer buffer(512);
    search::Survivors& queue = buffer.queue;
    size_t survivors = 0;
    for (auto _ : state) {
        for (const search::RangeGroup& g : groups) {
            queue.count = 0;
            scan(g, step, list.data(), 0, list.size(), queue);
            survivors += queue.count;
        }
        benchmark::DoNotOptimize(survivors);
    }
    // Rates in multiply-adds of the plain definition: 64 per candidate.
    const double macs = 64.0 * 64 * groupCount * static_cast<double>(list.size());
    state.counters["MAC/s"] =
        benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pairs/s"] =
        benchmark::Counter(macs / 64, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak"] =
        benchmark::Counter(macs / kPeakMacPerCore, benchmark::Counter::kIsIterationInvariantRate);
}

void Portable(benchmark::State& state)
{
    Scan(state, search::ScanPortable);
}
void Avx2(benchmark::State& state)
{
    if (!cpu::HasAvx2()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    Scan(state, search::ScanAvx2);
}

}  // namespace

BENCHMARK(Portable)->Arg(1);
BENCHMARK(Avx2)->Arg(1)->Arg(16);
BENCHMARK_MAIN();
