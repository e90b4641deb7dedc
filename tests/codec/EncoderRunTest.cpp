// What the three encoders share in a run: the stop request, the progress percent, the image
// error at the end, and images too small for any domain block.

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace enctest;

const Method kMethods[] = {Method::Full, Method::Fast, Method::MonteCarlo};
const Path kPaths[] = {Path::Reference, Path::Engine};

// A gentle ramp: every range block and every averaged domain block is of class 0, so every
// pair of the fast and Monte-Carlo searches is compared.
Image Ramp(uint16_t w, uint16_t h)
{
    return Image(w, h, [](int x, int y) { return x + y; });
}

TEST(EncoderRun, StopRequestedBeforeTheCallEndsTheRunAtTheFirstLook)
{
    const Image image = Ramp(40, 40);
    for (const auto& [x, y] : AllPositions(image))
        ASSERT_EQ(CFractalCodec::ClassifyBlock(AveragedDomain(image, x, y).data()), 0);
    for (const auto& [rx, ry] : RangeOrigins(image))
        ASSERT_EQ(CFractalCodec::ClassifyBlock(RangeBlock(image, rx, ry).data()), 0);

    for (Method method : kMethods)
        for (Path path : kPaths) {
            SCOPED_TRACE(std::string(Name(method)) + " " + Name(path));
            CFractalCodec codec;
            codec.m_bStop = 1;
            codec.m_nImageError = 12345;
            codec.m_nProgress = 77;
            codec.m_dScale = 2.0;
            Code code(image.width, image.height);
            EXPECT_EQ(Encode(codec, method, path, image, code), 0);
            EXPECT_TRUE(SameCode(code, Code(image.width, image.height)));
            EXPECT_EQ(codec.m_nImageError, 12345);
            EXPECT_EQ(codec.m_nProgress, 0);
            EXPECT_EQ(codec.m_dScale, 1.0);
        }
}

TEST(EncoderRun, ImagesWithoutADomainPositionWriteNothingAndComplete)
{
    // Too narrow or too low for a 16 x 16 domain block: no entry is written, the stop request
    // is never looked at, and the image error of the unchanged code is still measured. Only
    // the full search counts the (empty) rows of an image that is merely too narrow.
    struct Size {
        uint16_t w, h;
    } sizes[] = {{8, 8},   {15, 40}, {40, 15}, {7, 30}, {30, 7},
                 {15, 15}, {5, 5},   {16, 15}, {15, 16}};
    const Map before{3, 4, 2, 1, 40};
    for (const auto& s : sizes) {
        const Image image = Synthetic(s.w, s.h, s.w * 100u + s.h);
        for (Method method : kMethods)
            for (Path path : kPaths) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + Name(method) +
                             " " + Name(path));
                CFractalCodec codec;
                codec.m_bStop = 1;
                codec.m_nImageError = -7;
                codec.m_nProgress = 55;
                Code code(image.width, image.height, before);
                EXPECT_EQ(Encode(codec, method, path, image, code, 5, 7, 100), 1);
                EXPECT_TRUE(SameCode(code, Code(image.width, image.height, before)));
                const bool rowsCounted = method == Method::Full && s.h >= 16;
                EXPECT_EQ(codec.m_nProgress, rowsCounted ? 100 : 0);
                EXPECT_EQ(codec.m_nImageError, ImageErrorOf(image, code, 5, 7));
            }
    }
}

TEST(EncoderRun, ImageErrorOfEveryMethodIsThatOfItsCode)
{
    const Image image = Synthetic(37, 29, 21);
    for (Method method : kMethods)
        for (Path path : kPaths) {
            SCOPED_TRACE(std::string(Name(method)) + " " + Name(path));
            CFractalCodec codec;
            Code code(image.width, image.height);
            ASSERT_EQ(Encode(codec, method, path, image, code, 6, 8, 50, 5), 1);
            EXPECT_EQ(codec.m_nImageError, ImageErrorOf(image, code, 6, 8));
            EXPECT_EQ(codec.m_nProgress, 100);
        }
}

TEST(EncoderRun, ProgressSeenFromAnotherThreadClimbsRowByRow)
{
    // 64 x 40 has 25 rows of domain positions: after row r the progress is
    // RoundToInt(100 r / 25). Whatever a watcher happens to see must be such a value, in
    // rising order, ending at 100.
    const Image image = Synthetic(64, 40, 31);
    std::set<int> allowed{0};
    for (int r = 1; r <= 25; ++r)
        allowed.insert(CFractalCodec::RoundToInt(100.0 * r / 25));

    for (Method method : {Method::Full, Method::Fast}) {
        SCOPED_TRACE(Name(method));
        CFractalCodec codec;
        codec.m_nProgress = 0;
        std::atomic<bool> done{false};
        std::vector<int> seen;
        std::thread watcher([&] {
            while (!done.load()) {
                const int p = codec.m_nProgress.load(std::memory_order_relaxed);
                if (seen.empty() || seen.back() != p)
                    seen.push_back(p);
            }
        });
        Code code(image.width, image.height);
        const int result = Encode(codec, method, Path::Reference, image, code);
        done = true;
        watcher.join();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(codec.m_nProgress, 100);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_TRUE(allowed.count(seen[i])) << seen[i];
            if (i > 0) {
                EXPECT_GT(seen[i], seen[i - 1]);
            }
        }
    }
}

}  // namespace
