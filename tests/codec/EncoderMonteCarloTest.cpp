// The Monte-Carlo search: T random positions drawn with replacement from the classic
// generator, each a full trial over the range blocks of its class.

#include "EncoderTestSupport.h"
#include "codec/search/Random.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using namespace enctest;

const Path kPaths[] = {Path::Reference, Path::Engine};

// The positions a run seeded with `seed` tries, in drawing order: x from the first value,
// y from the second, each scaled by (size - 16) / 32767 in integer arithmetic.
std::vector<std::pair<int, int>> Draws(const Image& image, uint32_t seed, int64_t trials)
{
    RandomState random{seed};
    std::vector<std::pair<int, int>> draws;
    for (int64_t t = 0; t < trials; ++t) {
        const int x = random.Next() * (image.width - 16) / 32767;
        const int y = random.Next() * (image.height - 16) / 32767;
        draws.emplace_back(x, y);
    }
    return draws;
}

// The state that makes the next value of the generator `value`.
uint32_t StateBefore(uint32_t next)
{
    uint32_t inverse = 214013u;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 214013u * inverse;
    return (next - 2531011u) * inverse;
}

TEST(EncodeMonteCarlo, TrialCount)
{
    struct Case {
        uint16_t w, h;
        int percent;
        int64_t trials;
    } cases[] = {
        {256, 256, 10, 5808},
        {256, 256, 100, 58081},
        {16, 16, 10, 0},
        {16, 16, 99, 0},
        {16, 16, 100, 1},
        {131, 97, 10, 951},
        {131, 97, 100, 9512},
        {20, 20, 50, 12},
        {15, 100, 100, 0},
        {100, 15, 100, 0},
        {0, 0, 100, 0},
        // Beyond 32-bit arithmetic: still exact.
        {65535, 65535, 100, 4292870400LL},
        {65535, 65535, 10, 429287040LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFractalCodec::MonteCarloTrials(c.w, c.h, c.percent), c.trials)
            << c.w << "x" << c.h << " " << c.percent << "%";
}

TEST(EncodeMonteCarlo, GeneratorIsTheClassicOne)
{
    RandomState random{1};
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358})
        EXPECT_EQ(random.Next(), expected);
    RandomState top{StateBefore(0x7fff0000u)};
    EXPECT_EQ(top.Next(), 32767);
}

TEST(EncodeMonteCarlo, TriesTheDrawnPositionsInDrawingOrder)
{
    struct Case {
        const char* name;
        Image image;
        int percent;
        uint32_t seed;
        int contrastBits, brightnessBits;
    } cases[] = {
        {"40x30 all positions' worth", Synthetic(40, 30, 7), 100, 7, 5, 7},
        {"40x30 10%", Synthetic(40, 30, 8), 10, 123456789, 6, 8},
        {"23x51 50%", Synthetic(23, 51, 9), 50, 42, 5, 8},
        {"tiled 41x33",
         Image(41, 33, [](int x, int y) { return ((x % 8) * 20 + (y % 8) * 9) % 256; }), 100, 3, 5,
         7},
        {"16x16 one trial", Synthetic(16, 16, 10), 100, 99, 5, 7},
    };
    for (const auto& c : cases) {
        const int64_t trials =
            CFractalCodec::MonteCarloTrials(c.image.width, c.image.height, c.percent);
        const Code expected = SearchOver(c.image, Draws(c.image, c.seed, trials), true,
                                         c.contrastBits, c.brightnessBits);
        for (Path path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + " " + Name(path));
            CFractalCodec codec;
            Code code(c.image.width, c.image.height);
            ASSERT_EQ(Encode(codec, Method::MonteCarlo, path, c.image, code, c.contrastBits,
                             c.brightnessBits, c.percent, c.seed),
                      1);
            EXPECT_TRUE(SameCode(code, expected));
            EXPECT_EQ(codec.m_nProgress, 100);
            EXPECT_EQ(codec.m_nImageError,
                      ImageErrorOf(c.image, expected, c.contrastBits, c.brightnessBits));
        }
    }
}

TEST(EncodeMonteCarlo, FirstDrawGivesXThenYAndReachesTheFarEdges)
{
    // On a uniform image every candidate ties, so every block keeps the first draw.
    const Image image = Uniform(70, 40, 90);
    struct Case {
        const char* what;
        uint32_t seed;
    } cases[] = {
        {"seed 1", 1},
        {"x at its maximum", StateBefore(0x7fff0000u)},
        {"y at its maximum", StateBefore(StateBefore(0x7fff0000u))},
    };
    for (const auto& c : cases) {
        const auto first = Draws(image, c.seed, 1)[0];
        for (Path path : kPaths) {
            SCOPED_TRACE(std::string(c.what) + " " + Name(path));
            CFractalCodec codec;
            Code code(image.width, image.height);
            ASSERT_EQ(Encode(codec, Method::MonteCarlo, path, image, code, 5, 7, 10, c.seed), 1);
            for (size_t i = 0; i < code.Size(); ++i)
                ASSERT_EQ(code.At(i), (Map{first.first, first.second, 0, 0, 45})) << i;
        }
    }
    EXPECT_EQ(Draws(image, StateBefore(0x7fff0000u), 1)[0].first, 70 - 16);
    EXPECT_EQ(Draws(image, StateBefore(StateBefore(0x7fff0000u)), 1)[0].second, 40 - 16);
}

TEST(EncodeMonteCarlo, NoTrialWritesNothingAndStillMeasuresTheError)
{
    // 16 x 16 at 50%: T = 0. The stop request is never looked at; the fresh code (all maps
    // brightness 0 from domain (0, 0)) decodes to black, so the error is the mean square.
    const Image image = Synthetic(16, 16, 12);
    int64_t squares = 0;
    for (uint8_t p : image.pixels)
        squares += p * p;
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        codec.m_bStop = 1;
        codec.m_nProgress = 40;
        Code code(16, 16);
        EXPECT_EQ(Encode(codec, Method::MonteCarlo, path, image, code, 5, 7, 50), 1);
        EXPECT_TRUE(SameCode(code, Code(16, 16)));
        EXPECT_EQ(codec.m_nProgress, 0);
        EXPECT_EQ(codec.m_nImageError, static_cast<int32_t>(squares / 256));
    }
}

TEST(EncodeMonteCarlo, BlockWhoseClassNoDrawHasKeepsItsEntries)
{
    // Checkerboard blocks (class 1) next to uniform ones; every averaged domain is a flat
    // 127 of class 0, so the checkerboard blocks are never compared.
    const Image image(32, 24, [](int x, int y) { return x < 16 ? ((x + y) % 2) * 254 : 127; });
    const Image board(32, 24, [](int x, int y) { return ((x + y) % 2) * 254; });
    const Map before{7, 3, 5, -2, 9};
    const auto first = Draws(image, 77, 1)[0];
    const Map drawn{first.first, first.second, 0, 0, 64};
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        Code code(image.width, image.height, before);
        ASSERT_EQ(Encode(codec, Method::MonteCarlo, path, image, code, 5, 7, 100, 77), 1);
        const auto origins = RangeOrigins(image);
        for (size_t i = 0; i < origins.size(); ++i)
            EXPECT_EQ(code.At(i), origins[i].first < 16 ? before : drawn) << "block " << i;
        EXPECT_EQ(codec.m_nProgress, 100);

        // With no class-matching pair at all the stop request is never looked at.
        CFractalCodec unstoppable;
        unstoppable.m_bStop = 1;
        Code untouched(board.width, board.height, before);
        ASSERT_EQ(Encode(unstoppable, Method::MonteCarlo, path, board, untouched, 5, 7, 100), 1);
        EXPECT_TRUE(SameCode(untouched, Code(board.width, board.height, before)));
        EXPECT_EQ(unstoppable.m_nProgress, 100);
    }
}

// The format picks the seed before the run and names it in the figures.
TEST(EncodeMonteCarlo, SeedIsTheCalendarTimeUnlessGiven)
{
    CGrayImage image;
    image.Allocate(32, 32);
    std::memset(image.m_pPixels, 90, 32 * 32);
    EncodeRequest request;
    request.format = EncodeRequest::Format::Fixed;
    request.method = Method::MonteCarlo;
    CRunContext run;
    EncodeFigures figures;
    const auto before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(EncodeImage(image, request, run, figures));
    EXPECT_GE(static_cast<int64_t>(figures.seed), before);
    EXPECT_LE(static_cast<int64_t>(figures.seed), before + 2);
    request.seeded = true;
    request.seed = 4242;
    ASSERT_TRUE(EncodeImage(image, request, run, figures));
    EXPECT_EQ(figures.seed, 4242u);
}

}  // namespace
