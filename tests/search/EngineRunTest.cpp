// What a run shows while it goes: progress that rises through the plain run's values, a stop
// request that ends it at once with valid maps in the code, the threads' priority, and the
// choice of inner loop.

#include "SearchTestImages.h"

#include "codec/fixed/FixedFormat.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace searchtest {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the engine's encoder on its own thread so that the test can watch and stop it.
class BackgroundRun {
public:
    // Keeps only a reference to the image, which must therefore outlive the run. The thread starts
    // last, when the code, the settings and the copy for comparison are all in place.
    BackgroundRun(const Image& image, Method method, int threads, int priority = 0)
        : m_image(image), m_method(method)
    {
        m_code.Allocate(image.width, image.height);
        m_code.SetBits(5, 7);
        Prefill(m_code);
        m_before.Allocate(image.width, image.height);
        // The same fill as in m_code, so that entries the run never wrote can be told from those
        // it did.
        Prefill(m_before);
        m_codec.m_nThreads = threads;
        m_codec.m_nPriority = priority;
        // A marker: a stopped run must leave it as it is, which StopRequest checks.
        m_codec.m_nImageError = -7;
        m_thread = std::thread([this] {
            m_result = EncodeMaps(m_codec, m_method, m_image.pixels.data(), m_code,
                                  m_method == Method::MonteCarlo ? 100 : 0, 3);
            m_finished = Clock::now();
            // Set last, so once Done() is true the result and the finishing time have been
            // written.
            m_done = true;
        });
    }
    // A failed ASSERT leaves the test while the search still runs. The stop request keeps the wait
    // short, and the join is needed because destroying a joinable std::thread ends the program.
    ~BackgroundRun()
    {
        m_codec.m_bStop = 1;
        if (m_thread.joinable())
            m_thread.join();
    }

    void Join() { m_thread.join(); }
    bool Done() const { return m_done; }

    CFractalCodec m_codec;
    CFractalCode m_code, m_before;
    std::atomic<int> m_result{-1};
    std::atomic<bool> m_done{false};
    // Not atomic: read it only after Join().
    Clock::time_point m_finished;

private:
    const Image& m_image;
    Method m_method;
    std::thread m_thread;
};

// Every entry is either the one from before the run or a map that the fit and acceptance
// would give for the pixels it names.
void ExpectValidMaps(const Image& image, const CFractalCode& code, const CFractalCode& before)
{
    // The bit counts must be those BackgroundRun gives to SetBits, or the fit below is made on
    // other scales.
    const double cs = CFractalCodec::ContrastScale(5), bs = CFractalCodec::BrightnessScale(7);
    const CFractalCode::Snapshot now = code.TakeSnapshot(), old = before.TakeSnapshot();
    const auto columns = CFractalCodec::GridOrigins(image.width, 8);
    const auto rows = CFractalCodec::GridOrigins(image.height, 8);
    int changed = 0;
    for (size_t i = 0; i < columns.size() * rows.size(); ++i) {
        if (now.contrast[i] == old.contrast[i] && now.brightness[i] == old.brightness[i] &&
            now.isometry[i] == old.isometry[i] && now.domainX[i] == old.domainX[i] &&
            now.domainY[i] == old.domainY[i])
            continue;
        ++changed;
        const uint16_t dx = code.m_pDomainX[i], dy = code.m_pDomainY[i];
        // A domain block is 16 pixels wide and high and must lie wholly inside the image: at a
        // width of 512 the last valid x is 496.
        ASSERT_LE(dx, image.width - 16) << "block " << i;
        ASSERT_LE(dy, image.height - 16) << "block " << i;
        ASSERT_LE(code.m_pIsometry[i], 7) << "block " << i;
        uint8_t averaged[64], turned[64];
        CFractalCodec::Downsample(image.pixels.data(), averaged, image.width, 16, dx, dy);
        CFractalCodec::TransformBlock(averaged, turned, 8, code.m_pIsometry[i]);
        // Entries run row by row: with 64 columns, entry 130 is column 2 of row 2.
        const size_t rx = columns[i % columns.size()], ry = rows[i / columns.size()];
        // 32 bits are enough: 64 products of at most 255 * 255 add up to no more than 4161600.
        int32_t sr = 0, srr = 0, sdd = 0, srd = 0;
        double sd = 0;
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                const int r = image.pixels[(ry + a) * image.width + rx + b];
                const int d = turned[a * 8 + b];
                sr += r;
                srr += r * r;
                sd += d;
                sdd += d * d;
                srd += r * d;
            }
        const MapFit fit = CFractalCodec::FitMap(sr, srr, sd, sdd, srd, cs, bs);
        EXPECT_EQ(fit.nContrast, code.m_pContrast[i]) << "block " << i;
        EXPECT_EQ(fit.nBrightness, code.m_pBrightness[i]) << "block " << i;
        // Starting from the initial error asks only whether the map is acceptable at all, not
        // whether it is the best; a stopped search need not have reached the best one.
        int32_t best = CFractalCodec::kInitialBestError;
        EXPECT_TRUE(CFractalCodec::AcceptMap(fit, cs, bs, best)) << "block " << i;
    }
    // If no entry had changed, the loop would have checked nothing.
    EXPECT_GT(changed, 0);
}

class StopRequest : public ::testing::TestWithParam<Method> {};

TEST_P(StopRequest, EndsTheRunAtOnceAndLeavesValidMaps)
{
    const Image image = Load("camera512.bmp");
    ASSERT_FALSE(image.pixels.empty());
    BackgroundRun run(image, GetParam(), 2);
    // Stop once the search is under way (and maps have been accepted).
    const Clock::time_point start = Clock::now();
    // Progress above 0 shows that the search is under way. The time limit keeps a run that never
    // reports any from blocking the test here.
    while (run.m_codec.m_nProgress == 0 && !run.Done() &&
           Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(run.Done()) << "the run ended before the stop request";
    // Taken before the request is stored, so the measured time covers the whole reaction to it.
    const Clock::time_point stop = Clock::now();
    run.m_codec.m_bStop = 1;
    run.Join();
    // Generous: the engine looks at the request every few microseconds.
    EXPECT_LT(std::chrono::duration<double>(run.m_finished - stop).count(), 2.0);
    // 0 is the result of a stopped run, 1 that of a completed one.
    EXPECT_EQ(run.m_result, 0);
    EXPECT_EQ(run.m_codec.m_nImageError, -7);
    EXPECT_LT(run.m_codec.m_nProgress, 100);
    ExpectValidMaps(image, run.m_code, run.m_before);
}

INSTANTIATE_TEST_SUITE_P(Methods, StopRequest,
                         ::testing::Values(Method::Full, Method::Fast, Method::MonteCarlo),
                         [](const auto& info) { return std::string(MethodName(info.param)); });

TEST(Progress, RisesThroughThePlainRunsValuesToTheEnd)
{
    const Image image = Load("camera256.bmp");
    ASSERT_FALSE(image.pixels.empty());
    // At a height of 256 there are 241 rows of domain positions; row 120 gives 100 * 120 / 241 =
    // 49.79 before rounding.
    std::set<int> plain;  // the values the plain full search shows after each row
    for (int row = 1; row <= image.height - 15; ++row)
        plain.insert(CFractalCodec::RoundToInt(100.0 * row / (image.height - 15)));
    BackgroundRun run(image, Method::Full, 2);
    std::vector<int> seen;
    while (!run.Done()) {
        // Read once into p, since the engine may change the value between the comparison and the
        // push.
        const int p = run.m_codec.m_nProgress;
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.Join();
    // The loop can end without having sampled the final value, so it is read again after the join.
    // A repeated value does no harm, as is_sorted accepts equal neighbours.
    seen.push_back(run.m_codec.m_nProgress);
    EXPECT_EQ(run.m_result, 1);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    int between = 0;
    for (int p : seen) {
        between += p > 0 && p < 100;
        EXPECT_TRUE(p == 0 || plain.count(p) == 1) << p;
    }
    EXPECT_GT(between, 0) << "no value between 0 and 100 was shown";
}

// Nice values of this process's threads, from /proc.
std::vector<int> ThreadNiceValues()
{
    std::vector<int> values;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return values;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread's name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. A thread that ended meanwhile gives an empty line
        // and is skipped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        // The text after the name begins with field 3, the state; the nice value is field 19.
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                values.push_back(std::stoi(field));
    }
    closedir(dir);
    return values;
}

TEST(Priority, EngineThreadsRunBelowNormal)
{
    const int base = GetCurrentThreadNice();
    // Nice values end at 19: from 14 the expected step of 5 just fits, from 15 it could not be
    // seen.
    if (base > 14)
        GTEST_SKIP() << "already at nice " << base;
    const Image image = Load("camera512.bmp");
    ASSERT_FALSE(image.pixels.empty());
    BackgroundRun run(image, Method::Full, 3, THREAD_PRIORITY_BELOW_NORMAL);
    // Once the first rows are done, the search threads are running.
    const Clock::time_point start = Clock::now();
    while (run.m_codec.m_nProgress == 0 && !run.Done() &&
           Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(run.Done());
    // Must be read before the stop request, while the search threads still exist.
    const std::vector<int> nice = ThreadNiceValues();
    run.m_codec.m_bStop = 1;
    run.Join();
    EXPECT_GE(std::count(nice.begin(), nice.end(), base + 5), 2);
    EXPECT_EQ(GetCurrentThreadNice(), base);  // the test's own thread is left alone
}

TEST(InnerLoop, PortableCanBeForcedByCallOrEnvironment)
{
    search::ForcePortable(false);
    ::unsetenv("TYX_NO_AVX2");
    // On a processor without AVX2 every expectation below is false, and the test then shows only
    // that AVX2 is never chosen.
    const bool cpu = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(search::UsesAvx2(), cpu);
    search::ForcePortable(true);
    EXPECT_FALSE(search::UsesAvx2());
    search::ForcePortable(false);
    ::setenv("TYX_NO_AVX2", "1", 1);
    // The variable has to count even though UsesAvx2() was called before it was set, so an answer
    // kept from the first call would fail here.
    EXPECT_FALSE(search::UsesAvx2());
    ::setenv("TYX_NO_AVX2", "0", 1);
    // A value of 0 counts as not set.
    EXPECT_EQ(search::UsesAvx2(), cpu);
    ::unsetenv("TYX_NO_AVX2");
}

}  // namespace
}  // namespace searchtest
