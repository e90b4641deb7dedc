// The fast search: the full search restricted, block by block, to the domain positions of the
// range block's class.

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace enctest;

const Path kPaths[] = {Path::Reference, Path::Engine};

TEST(EncodeFast, EachBlockKeepsWhatTheFullSearchOfItsClassKeeps)
{
    struct Case {
        const char* name;
        Image image;
        int contrastBits, brightnessBits;
    } cases[] = {
        {"camera128", LoadImage("camera128.bmp"), 5, 7},
        {"camera131x97", LoadImage("camera131x97.tif"), 6, 8},
        {"synthetic 24x17", Synthetic(24, 17, 2), 5, 7},
        {"synthetic 40x33", Synthetic(40, 33, 5), 6, 7},
        {"synthetic 16x45", Synthetic(16, 45, 6), 5, 8},
    };
    for (const auto& c : cases) {
        const Code expected =
            SearchOver(c.image, AllPositions(c.image), true, c.contrastBits, c.brightnessBits);
        for (Path path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + " " + Name(path));
            CFractalCodec codec;
            Code code(c.image.width, c.image.height);
            ASSERT_EQ(
                Encode(codec, Method::Fast, path, c.image, code, c.contrastBits, c.brightnessBits),
                1);
            EXPECT_TRUE(SameCode(code, expected));
            EXPECT_EQ(codec.m_nProgress, 100);
            EXPECT_EQ(codec.m_nImageError,
                      ImageErrorOf(c.image, expected, c.contrastBits, c.brightnessBits));
        }
    }
}

// Left half a pixel checkerboard of 0 and 254 (range blocks of class 1), right half uniform
// 127. Every 2 x 2 average is 127, so every domain block is flat and of class 0.
Image HalfCheckerboard()
{
    return Image(32, 24, [](int x, int y) { return x < 16 ? ((x + y) % 2) * 254 : 127; });
}

TEST(EncodeFast, BlockWhoseClassNoDomainHasKeepsItsEntries)
{
    const Image image = HalfCheckerboard();
    const Map before{7, 3, 5, -2, 9};
    const Map flat{0, 0, 0, 0, 64};  // 127 / 2 = 63.5 rounds to 64
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        Code code(image.width, image.height, before);
        ASSERT_EQ(Encode(codec, Method::Fast, path, image, code), 1);
        const auto origins = RangeOrigins(image);
        for (size_t i = 0; i < origins.size(); ++i)
            EXPECT_EQ(code.At(i), origins[i].first < 16 ? before : flat) << "block " << i;
        EXPECT_EQ(codec.m_nProgress, 100);

        // A whole checkerboard has no pair of the same class, so the stop request is never
        // looked at and the run completes with every entry as it was.
        const Image board(32, 24, [](int x, int y) { return ((x + y) % 2) * 254; });
        CFractalCodec unstoppable;
        unstoppable.m_bStop = 1;
        Code untouched(board.width, board.height, before);
        ASSERT_EQ(Encode(unstoppable, Method::Fast, path, board, untouched), 1);
        EXPECT_TRUE(SameCode(untouched, Code(board.width, board.height, before)));
        EXPECT_EQ(unstoppable.m_nProgress, 100);
        EXPECT_EQ(unstoppable.m_nImageError, ImageErrorOf(board, untouched, 5, 7));

        // The full search gives every block a map.
        CFractalCodec full;
        Code all(image.width, image.height, before);
        ASSERT_EQ(Encode(full, Method::Full, path, image, all), 1);
        for (size_t i = 0; i < all.Size(); ++i)
            EXPECT_EQ(all.At(i), flat) << "block " << i;
    }
}

// 24 x 17 with uniform rows: 0 on even rows, 200 on odd rows, 255 on the last row. All range
// blocks are of class 1; the averaged domains of row 0 are a flat 100 (class 0), those of
// row 1 hold 56 pixels of 100 and 8 of 227 (class 1).
Image RowsOfTwoClasses()
{
    return Image(24, 17, [](int, int y) { return y == 16 ? 255 : y % 2 ? 200 : 0; });
}

TEST(EncodeFast, StopRequestWaitsForTheFirstPairOfTheSameClass)
{
    const Image image = RowsOfTwoClasses();
    for (const auto& [rx, ry] : RangeOrigins(image))
        ASSERT_EQ(CFractalCodec::ClassifyBlock(RangeBlock(image, rx, ry).data()), 1);
    for (int x = 0; x <= 8; ++x) {
        ASSERT_EQ(CFractalCodec::ClassifyBlock(AveragedDomain(image, x, 0).data()), 0);
        ASSERT_EQ(CFractalCodec::ClassifyBlock(AveragedDomain(image, x, 1).data()), 1);
    }
    const Map before{1, 1, 1, 1, 1};

    // Requested before the call: row 0 is searched without a look (progress 50 after it),
    // and the first pair of row 1 ends the run before any fit. The exact point of a stop is
    // the plain path's; the engine only promises to stop.
    CFractalCodec stopped;
    stopped.m_bStop = 1;
    stopped.m_nImageError = 321;
    Code code(image.width, image.height, before);
    EXPECT_EQ(Encode(stopped, Method::Fast, Path::Reference, image, code), 0);
    EXPECT_EQ(stopped.m_nProgress, 50);
    EXPECT_TRUE(SameCode(code, Code(image.width, image.height, before)));
    EXPECT_EQ(stopped.m_nImageError, 321);

    // Left to run, every block takes a map from row 1.
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        Code done(image.width, image.height, before);
        ASSERT_EQ(Encode(codec, Method::Fast, path, image, done), 1);
        EXPECT_EQ(codec.m_nProgress, 100);
        for (size_t i = 0; i < done.Size(); ++i)
            EXPECT_EQ(done.domainY[i], 1) << "block " << i;
    }
}

}  // namespace
