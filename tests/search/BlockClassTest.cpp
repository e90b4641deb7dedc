// The engine's classifier gives ClassifyBlock's class for every block.

#include "codec/fixed/FractalCodec.h"
#include "codec/search/BlockClass.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(BlockClass, EqualsClassifyBlock)
{
    // The standard fixes this generator's output, so the seed gives the same blocks in each run
    // and a reported trial number can be reproduced.
    std::mt19937 random(17);
    int seen[3] = {};
    for (int trial = 0; trial < 200000; ++trial) {
        // A few grey levels with random spreads and counts: single runs of bins, valleys,
        // dominant groups, bins at both ends.
        uint8_t block[64];
        const int levels = 1 + static_cast<int>(random() % 5);
        int centre[5], spread[5];
        for (int l = 0; l < levels; ++l) {
            centre[l] = static_cast<int>(random() % 256);
            spread[l] = static_cast<int>(random() % (trial % 3 == 0 ? 3 : 24));
        }
        const int weight = 1 + static_cast<int>(random() % 16);
        for (uint8_t& v : block) {
            // Level 0 takes most pixels when weight is large: with weight 16 about one pixel in 16
            // draws its level at random, with weight 1 every pixel does.
            const int l = random() % weight == 0 ? static_cast<int>(random() % levels) : 0;
            const int value =
                centre[l] + static_cast<int>(random() % (spread[l] + 1)) - spread[l] / 2;
            v = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
        // Rows lie 11 apart but only 8 columns are written, so pixel 9 goes to index 12; the spare
        // columns stay unset and must not affect the class.
        int16_t wide[8 * 11];
        for (int p = 0; p < 64; ++p)
            wide[p / 8 * 11 + p % 8] = block[p];
        const int expected = CFractalCodec::ClassifyBlock(block);
        ASSERT_EQ(search::BlockClass(block), expected) << "trial " << trial;
        ASSERT_EQ(search::BlockClass(wide, 11), expected) << "trial " << trial;
        ++seen[expected];
    }
    // Without this floor the comparison could pass while hardly meeting one of the classes.
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(seen[c], 1000) << "class " << c;
}

TEST(BlockClass, DefiningExamples)
{
    auto classOf = [](std::initializer_list<std::pair<int, int>> counts) {
        uint8_t block[64];
        int p = 0;
        for (const auto& [value, count] : counts)
            for (int i = 0; i < count; ++i)
                block[p++] = static_cast<uint8_t>(value);
        EXPECT_EQ(p, 64);
        return search::BlockClass(block);
    };
    EXPECT_EQ(classOf({{90, 64}}), 0);
    EXPECT_EQ(classOf({{0, 32}, {255, 32}}), 1);
    EXPECT_EQ(classOf({{0, 60}, {255, 4}}), 2);
    // 57 and 58 of 64 pixels at one level stand on either side of the step from class 1 to class
    // 2.
    EXPECT_EQ(classOf({{0, 57}, {255, 7}}), 1);
    EXPECT_EQ(classOf({{0, 58}, {255, 6}}), 2);
    EXPECT_EQ(classOf({{100, 32}, {104, 32}}), 0);
    EXPECT_EQ(classOf({{40, 20}, {44, 4}, {48, 40}}), 1);           // bins 10, 11, 12
    EXPECT_EQ(classOf({{40, 20}, {44, 4}, {48, 4}, {52, 36}}), 0);  // no valley
}

}  // namespace
