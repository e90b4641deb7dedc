// The engine gives what the plain path gives: the same five arrays, image error, result, final
// progress and (after a completed run) generator state, for every image, setting and method here,
// on 1, 2, 3 and 8 threads, on the portable and on the AVX2 inner loop.

#include "SearchTestImages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace searchtest {
namespace {

using search::Method;

// Many cases use the same picture, so they share one read-only copy of it.
struct Case {
    std::shared_ptr<const Image> image;
    RunSettings settings;
};

// GoogleTest needs names that are unique within the suite and made of letters, digits and
// underscores. Percent and seed are added only for Monte Carlo, where they vary. The suffix for a
// stopped run is needed because the same image and settings also occur without a stop.
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const RunSettings& s = info.param.settings;
    std::string name = info.param.image->name + "_" + MethodName(s.method) + "_" +
                       std::to_string(s.contrastBits) + std::to_string(s.brightnessBits);
    if (s.method == Method::MonteCarlo)
        name += "_p" + std::to_string(s.percent) + "_seed" + std::to_string(s.seed);
    if (s.stopFirst)
        name += "_stopped";
    return name;
}

std::vector<Case> Cases()
{
    auto share = [](Image image) { return std::make_shared<const Image>(std::move(image)); };
    // A domain is 16 x 16 and a range block 8 x 8. The list therefore holds sizes that are no
    // multiple of 8, one with a single domain position (16 x 16), some too narrow or too low for
    // any domain (12 x 40, 40 x 12, 8 x 8) and one too small even for a range block (7 x 7). The
    // stopped cases below pick entries 4 and 11 by index, so new images belong at the end.
    const std::vector<std::shared_ptr<const Image>> small = {
        share(Uniform(24, 24, 77)), share(Uniform(16, 16, 255)), share(ExactCopies()),
        share(NegativeErrors()),    share(Noise(40, 37, 1)),     share(Noise(17, 23, 2)),
        share(Noise(33, 16, 3)),    share(Noise(16, 40, 4)),     share(Gradient(31, 29)),
        share(TwoLevel(40, 40, 5)), share(TwoLevel(27, 19, 6)),  share(Noise(12, 40, 7)),
        share(Noise(40, 12, 8)),    share(Noise(8, 8, 9)),       share(Noise(7, 7, 10)),
    };
    std::vector<Case> cases;
    // Each pair is contrast bits, then brightness bits. The 15 images, 4 pairs and 4 runs per pair
    // make 240 cases.
    const int bits[][2] = {{5, 7}, {6, 8}, {5, 8}, {6, 7}};
    for (const auto& image : small)
        for (const auto& b : bits) {
            for (Method m : {Method::Full, Method::Fast})
                cases.push_back({image, {m, b[0], b[1], 0, 0, false}});
            // The seed follows from the settings, for example 10 + 7 = 17, so that it differs
            // between the cases of one image and still repeats from run to run.
            for (int percent : {10, 100})
                cases.push_back({image,
                                 {Method::MonteCarlo, b[0], b[1], percent,
                                  static_cast<uint32_t>(percent + b[1]), false}});
        }
    // A stop requested before the start: honoured at the first pair looked at, if any.
    for (const auto& image : {small[4], small[11]})
        for (Method m : {Method::Full, Method::Fast, Method::MonteCarlo})
            cases.push_back({image, {m, 5, 7, 100, 3, true}});

    // This runs while the tests are being registered, outside any test body, so a picture that
    // could not be loaded is reported later by the assertion at the start of the test.
    const auto camera128 = share(Load("camera128.bmp"));
    const auto camera131 = share(Load("camera131x97.bmp"));
    cases.push_back({camera128, {Method::Full, 5, 7, 0, 0, false}});
    cases.push_back({camera128, {Method::Fast, 6, 8, 0, 0, false}});
    cases.push_back({camera128, {Method::MonteCarlo, 5, 7, 30, 1, false}});
    cases.push_back({camera131, {Method::Full, 6, 8, 0, 0, false}});
    cases.push_back({camera131, {Method::Fast, 5, 7, 0, 0, false}});
    cases.push_back({camera131, {Method::MonteCarlo, 6, 8, 100, 42, false}});
    return cases;
}

class EngineEquality : public ::testing::TestWithParam<Case> {};

TEST_P(EngineEquality, SameOutcomeAsReferenceOnEveryPathAndThreadCount)
{
    const Case& c = GetParam();
    ASSERT_FALSE(c.image->pixels.empty()) << "test image missing";
    // One plain run on one thread serves as the yardstick for every combination of inner loop and
    // thread count below.
    const Outcome reference = Encode(*c.image, c.settings, true, 1);
    std::vector<bool> paths = {true};
    // The override has to be lifted before the question, since UsesAvx2 answers false while the
    // portable loop is forced. Without AVX2 only the portable path is compared.
    search::ForcePortable(false);
    if (search::UsesAvx2())
        paths.push_back(false);
    for (bool portable : paths) {
        search::ForcePortable(portable);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(portable ? "portable" : "AVX2") + ", " +
                         std::to_string(threads) + " threads");
            const Outcome engine = Encode(*c.image, c.settings, false, threads);
            EXPECT_EQ(engine.returned, reference.returned);
            EXPECT_EQ(engine.imageError, reference.imageError);
            EXPECT_EQ(engine.progress, reference.progress);
            if (reference.returned == 1) {  // a stopped run drew fewer: not part of the contract
                EXPECT_EQ(engine.nextRandom, reference.nextRandom);
            }
            EXPECT_EQ(engine.contrast, reference.contrast);
            EXPECT_EQ(engine.brightness, reference.brightness);
            EXPECT_EQ(engine.isometry, reference.isometry);
            EXPECT_EQ(engine.domainX, reference.domainX);
            EXPECT_EQ(engine.domainY, reference.domainY);
        }
    }
    // The choice of loop is shared by the whole process; tests that run later must not inherit it.
    search::ForcePortable(false);
}

INSTANTIATE_TEST_SUITE_P(Images, EngineEquality, ::testing::ValuesIn(Cases()), CaseName);

// The fixtures above do what they are there for.
TEST(EngineFixtures, NegativeErrorsMakeTheLaterExactDomainWin)
{
    // This checks the test picture on the plain path, not the engine. If the picture lost this
    // property, the equality test would still pass but would no longer cover a later domain
    // replacing an earlier one.
    const Outcome plain = Encode(NegativeErrors(), {Method::Full, 6, 7, 0, 0, false}, true, 1);
    for (size_t i : {4u, 5u, 10u, 11u}) {
        EXPECT_EQ(plain.domainX[i], 16) << "block " << i;
        EXPECT_EQ(plain.contrast[i], -18) << "block " << i;
    }
}

TEST(EngineFixtures, ExactCopiesAreFoundWithoutError)
{
    // Again the plain path alone: the listed blocks must choose the domain column at 0 with the
    // same contrast step, or the picture no longer stands for exact copies.
    const Outcome plain = Encode(ExactCopies(), {Method::Full, 5, 7, 0, 0, false}, true, 1);
    for (size_t i : {2u, 3u, 4u, 5u, 8u, 9u, 10u, 11u}) {
        EXPECT_EQ(plain.domainX[i], 0) << "block " << i;
        EXPECT_EQ(plain.contrast[i], 7) << "block " << i;
    }
}

}  // namespace
}  // namespace searchtest
