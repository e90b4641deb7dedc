// The block class from the shape of a block's 64-bin grey-level histogram.

#include "codec/fixed/FractalCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// A block made of runs of (grey value, pixel count); the counts add up to 64.
std::vector<uint8_t> BlockOf(std::initializer_list<std::pair<int, int>> runs)
{
    std::vector<uint8_t> block;
    for (const auto& [value, count] : runs)
        block.insert(block.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
    return block;
}

TEST(ClassifyBlock, ClassOfTheHistogramShape)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        int cls;
    } cases[] = {
        {"uniform", BlockOf({{77, 64}}), 0},
        {"black", BlockOf({{0, 64}}), 0},
        {"white", BlockOf({{255, 64}}), 0},
        {"32 of 0, 32 of 255", BlockOf({{0, 32}, {255, 32}}), 1},
        {"60 and 4: quotient 15", BlockOf({{0, 60}, {255, 4}}), 2},
        {"57 and 7: quotient 8", BlockOf({{0, 57}, {255, 7}}), 1},
        {"58 and 6: quotient 9", BlockOf({{0, 58}, {255, 6}}), 2},
        {"100 and 104 lie in adjacent bins", BlockOf({{100, 32}, {104, 32}}), 0},
        {"100 and 108 have an empty bin between", BlockOf({{100, 32}, {108, 32}}), 1},
        {"one bin holds 0..3", BlockOf({{0, 16}, {1, 16}, {2, 16}, {3, 16}}), 0},
        // Bins 10, 11, 12 holding 20, 4, 40: bin 11 is a strict valley and is dropped; the
        // groups are 20 and 40 and its 4 pixels belong to none.
        {"valley dropped", BlockOf({{40, 20}, {44, 4}, {48, 40}}), 1},
        // Bins 10..13 holding 20, 4, 4, 36: equal neighbours make no valley.
        {"flat bottom kept", BlockOf({{40, 20}, {44, 4}, {48, 4}, {52, 36}}), 0},
        // A valley in a dominant run: groups 59 and 3 (59 / 3 = 19) -> class 2.
        {"valley splits off a small group", BlockOf({{40, 59}, {44, 2}, {48, 3}}), 2},
        // Three groups: only the two largest count (30 / 20 = 1).
        {"three groups", BlockOf({{0, 30}, {100, 20}, {200, 14}}), 1},
        // 2 pixels in bin 0 next to 40 in bin 1: an end bin is kept whenever it is not empty.
        {"end bin with a small count", BlockOf({{0, 2}, {4, 40}, {8, 22}}), 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.block.size(), 64u) << c.what;
        EXPECT_EQ(CFractalCodec::ClassifyBlock(c.block.data()), c.cls) << c.what;
    }
}

TEST(ClassifyBlock, PixelOrderDoesNotMatter)
{
    std::vector<uint8_t> block = BlockOf({{0, 58}, {255, 6}});
    for (int turn = 0; turn < 8; ++turn) {
        std::rotate(block.begin(), block.begin() + 7, block.end());
        EXPECT_EQ(CFractalCodec::ClassifyBlock(block.data()), 2);
    }
}

TEST(ClassifyBlock, CombAndSpread)
{
    // Every other bin empty: 32 groups of 2 pixels each, so G1 / G2 = 1.
    std::vector<uint8_t> comb;
    for (int j = 0; j < 64; j += 2)
        comb.insert(comb.end(), 2, static_cast<uint8_t>(j * 4));
    EXPECT_EQ(CFractalCodec::ClassifyBlock(comb.data()), 1);

    std::vector<uint8_t> spread;
    for (int j = 0; j < 64; ++j)
        spread.push_back(static_cast<uint8_t>(j * 4 + (j % 4)));
    // One pixel in every bin: equal neighbours, no valley, one group.
    EXPECT_EQ(CFractalCodec::ClassifyBlock(spread.data()), 0);
}

}  // namespace
