// The lossless code: exact for every depth and channel count on small pictures of every shape,
// the same bytes on any number of threads, and refusals (never a read or write out of bounds)
// for cut, damaged or mismatched streams.

#include "codec/lossless/Lossless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class Pattern { Random, Flat, Gradient, Extremes, Sparse };

std::vector<uint16_t> Make(Pattern pattern, uint32_t w, uint32_t h, int channels, int depth,
                           uint32_t seed)
{
    const uint32_t max = (1u << depth) - 1;
    std::mt19937 random(seed);
    std::vector<uint16_t> s(size_t(w) * h * size_t(channels));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                uint32_t v = 0;
                switch (pattern) {
                case Pattern::Random:
                    v = random() & max;
                    break;
                case Pattern::Flat:
                    v = c == channels - 1 ? max : max / 3;
                    break;
                case Pattern::Gradient:
                    v = uint32_t((uint64_t{x} * 7 + y * 5 + uint64_t(c) * 11) * max /
                                 (w * 7 + h * 5 + 33));
                    break;
                case Pattern::Extremes:
                    v = ((x + y + uint32_t(c)) & 1) ? max : 0;
                    break;
                case Pattern::Sparse:
                    v = (random() % 17 == 0) ? random() & max : 0;
                    break;
                }
                s[(size_t(y) * w + x) * size_t(channels) + size_t(c)] = uint16_t(v);
            }
    return s;
}

void ExpectRoundTrip(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h, int channels,
                     int depth, int threads = 1)
{
    const std::vector<uint8_t> stream =
        lossless::Encode(samples.data(), w, h, channels, depth, 0, threads);
    std::vector<uint16_t> back(samples.size(), 0xABCD);
    ASSERT_EQ(
        lossless::Decode(stream.data(), stream.size(), w, h, channels, depth, back.data(), threads),
        CodeFault::None);
    ASSERT_EQ(back, samples);
}

TEST(Lossless, ExactForEveryDepthChannelCountShapeAndPattern)
{
    const struct {
        uint32_t w, h;
    } shapes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {13, 7}, {31, 17}};
    const Pattern patterns[] = {Pattern::Random, Pattern::Flat, Pattern::Gradient,
                                Pattern::Extremes, Pattern::Sparse};
    uint32_t seed = 1;
    for (int depth = 1; depth <= 16; ++depth)
        for (int channels = 1; channels <= 4; ++channels)
            for (const auto& shape : shapes)
                for (Pattern pattern : patterns) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", channels " +
                                 std::to_string(channels) + ", " + std::to_string(shape.w) + "x" +
                                 std::to_string(shape.h) + ", pattern " +
                                 std::to_string(int(pattern)));
                    const auto samples = Make(pattern, shape.w, shape.h, channels, depth, seed++);
                    ExpectRoundTrip(samples, shape.w, shape.h, channels, depth);
                    if (HasFatalFailure())
                        return;
                }
}

TEST(Lossless, EveryEffortDecodes)
{
    const auto samples = Make(Pattern::Gradient, 40, 30, 3, 8, 3);
    for (int effort = 1; effort <= 9; ++effort) {
        const auto stream = lossless::Encode(samples.data(), 40, 30, 3, 8, effort, 1);
        std::vector<uint16_t> back(samples.size());
        ASSERT_EQ(lossless::Decode(stream.data(), stream.size(), 40, 30, 3, 8, back.data()),
                  CodeFault::None);
        EXPECT_EQ(back, samples) << "effort " << effort;
    }
}

// Wide enough for three slices: each thread count writes the same bytes and decodes them.
TEST(Lossless, ThreadCountChangesNoByte)
{
    const uint32_t w = 16384, h = 130;  // three slices of grey and alpha
    auto samples = Make(Pattern::Gradient, w, h, 2, 10, 5);
    const auto noise = Make(Pattern::Sparse, w, h, 2, 4, 6);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t((samples[i] + noise[i]) & 1023);
    const auto one = lossless::Encode(samples.data(), w, h, 2, 10, 0, 1);
    for (int threads : {2, 3, 0}) {
        EXPECT_EQ(lossless::Encode(samples.data(), w, h, 2, 10, 0, threads), one)
            << threads << " threads";
        std::vector<uint16_t> back(samples.size());
        ASSERT_EQ(lossless::Decode(one.data(), one.size(), w, h, 2, 10, back.data(), threads),
                  CodeFault::None);
        EXPECT_EQ(back, samples) << threads << " threads";
    }
}

TEST(Lossless, FlatPicturesAndAlphaPlanesCodeSmall)
{
    const auto flat = Make(Pattern::Flat, 500, 400, 4, 8, 7);
    EXPECT_LT(lossless::Encode(flat.data(), 500, 400, 4, 8).size(), 600u);
    // A 16-bit mask of 0 and max with a soft edge between.
    std::vector<uint16_t> mask(300 * 200);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const int d = int(x) - 150;
            mask[y * 300 + x] = uint16_t(d < -4 ? 0 : (d > 4 ? 65535 : (d + 4) * 65535 / 8));
        }
    const auto stream = lossless::Encode(mask.data(), 300, 200, 1, 16);
    EXPECT_LT(stream.size(), 800u);
    ExpectRoundTrip(mask, 300, 200, 1, 16);
}

// Drawings (pixels that repeat a neighbour, told first) and channels that use few of their
// values (coded by rank): exact, and the drawing small.
TEST(Lossless, DrawingsAndSparseValuesRoundTrip)
{
    const uint32_t w = 200, h = 120;
    std::vector<uint16_t> drawing(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                drawing[(size_t(y) * w + x) * 3 + size_t(c)] =
                    uint16_t(((x / 13 + y / 7 + uint32_t(c)) % 5) * 60);
    const auto stream = lossless::Encode(drawing.data(), w, h, 3, 8);
    EXPECT_LT(stream.size(), 2500u);
    ExpectRoundTrip(drawing, w, h, 3, 8, 2);

    // 12 bits, every value a multiple of 16, with noise; and 8 bits of a few values, with alpha.
    auto wide = Make(Pattern::Random, 256, 256, 1, 8, 21);
    for (uint16_t& v : wide)
        v = uint16_t(v * 16);
    ExpectRoundTrip(wide, 256, 256, 1, 12);
    auto few = Make(Pattern::Random, 160, 100, 4, 8, 22);
    for (uint16_t& v : few)
        v = uint16_t((v % 3) * 100 + 7);
    ExpectRoundTrip(few, 160, 100, 4, 8);
}

// 8-bit samples widened to 16 bits (v * 257) code by rank: about the 8-bit stream and the map.
TEST(Lossless, WidenedSamplesCodeAsSmallAsNarrowOnes)
{
    const uint32_t w = 256, h = 192;
    auto narrow = Make(Pattern::Gradient, w, h, 3, 8, 31);
    const auto noise = Make(Pattern::Random, w, h, 3, 3, 32);
    for (size_t i = 0; i < narrow.size(); ++i)
        narrow[i] = uint16_t(std::min(255, narrow[i] + noise[i]));
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i)
        wide[i] = uint16_t(narrow[i] * 257);
    const size_t narrowBytes = lossless::Encode(narrow.data(), w, h, 3, 8).size();
    const size_t wideBytes = lossless::Encode(wide.data(), w, h, 3, 16).size();
    EXPECT_LT(wideBytes, narrowBytes + 3 * (8192 + 1) + 64);
    ExpectRoundTrip(wide, w, h, 3, 16);
}

// Stored streams: the pictures below keep decoding from them (a stream once written keeps
// decoding as it did), and the encoder's present choices keep writing them byte for byte
// (a file marked old was written by an earlier choice and is only decoded).
// TYX_LOSSLESS_STORE=DIR writes the present ones anew.
TEST(Lossless, StoredStreamsKeepTheirBytesAndPictures)
{
    const struct {
        const char* name;
        Pattern pattern;
        uint32_t w, h;
        int channels, depth;
        uint32_t seed;
        bool old;
    } cases[] = {
        {"rgb8-gradient", Pattern::Gradient, 61, 47, 3, 8, 100, false},
        {"grey16-random", Pattern::Random, 19, 23, 1, 16, 101, false},
        // before a sample decided whether packing values that lie apart pays
        {"rgba8-extremes-unpacked", Pattern::Extremes, 40, 30, 4, 8, 102, true},
        {"rgba8-extremes", Pattern::Extremes, 40, 30, 4, 8, 102, false},
        // before pixels that repeat no neighbour were looked up among the last few
        {"greyalpha4-sparse-norecent", Pattern::Sparse, 70, 60, 2, 4, 103, true},
        {"greyalpha4-sparse", Pattern::Sparse, 70, 60, 2, 4, 103, false},
        {"rgb10-random", Pattern::Random, 33, 9, 3, 10, 104, false},
        {"grey1-sparse", Pattern::Sparse, 50, 20, 1, 1, 105, false},
    };
    const char* store = std::getenv("TYX_LOSSLESS_STORE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Make(c.pattern, c.w, c.h, c.channels, c.depth, c.seed);
        const auto stream = lossless::Encode(samples.data(), c.w, c.h, c.channels, c.depth);
        const std::string path = std::string(TYX_TEST_DATA) + "/lossless/" + c.name + ".bin";
        if (store) {
            if (c.old)
                continue;
            std::ofstream(std::string(store) + "/" + c.name + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()),
                       std::streamsize(stream.size()));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        ASSERT_FALSE(stored.empty()) << path;
        if (!c.old) {
            EXPECT_EQ(stream, stored);
        }
        std::vector<uint16_t> back(samples.size());
        ASSERT_EQ(lossless::Decode(stored.data(), stored.size(), c.w, c.h, c.channels, c.depth,
                                   back.data()),
                  CodeFault::None);
        EXPECT_EQ(back, samples);
    }
}

// A stream cut anywhere, changed anywhere or read as another picture is refused or decodes to
// something, but never reads or writes out of its buffers (the sanitizer builds see that).
TEST(Lossless, DamagedStreamsAreRefusedSafely)
{
    const uint32_t w = 37, h = 23;
    const auto samples = Make(Pattern::Gradient, w, h, 3, 8, 9);
    const auto stream = lossless::Encode(samples.data(), w, h, 3, 8);
    std::vector<uint16_t> out(samples.size());
    // A drawing of few values too (repeated pixels told first, channels packed), with alpha.
    std::vector<uint16_t> drawing(size_t(64) * 48 * 4);
    for (size_t i = 0; i < drawing.size(); ++i)
        drawing[i] = uint16_t(((i / 4 % 64) / 9 + (i / 256) / 5 + i % 4) % 3 * 100);
    const struct {
        const std::vector<uint16_t>& samples;
        uint32_t w, h;
        int channels;
    } pictures[] = {{samples, w, h, 3}, {drawing, 64, 48, 4}};
    for (const auto& picture : pictures) {
        const auto coded =
            lossless::Encode(picture.samples.data(), picture.w, picture.h, picture.channels, 8);
        if (picture.channels == 4) {
            EXPECT_NE(coded[2], 0) << "the drawing's stream should use its flags' paths";
        }
        std::vector<uint16_t> any(picture.samples.size());
        for (size_t cut = 0; cut < coded.size(); ++cut)
            EXPECT_NE(lossless::Decode(coded.data(), cut, picture.w, picture.h, picture.channels, 8,
                                       any.data()),
                      CodeFault::None)
                << "cut at " << cut;
        std::mt19937 random(11);
        for (int trial = 0; trial < 400; ++trial) {
            auto changed = coded;
            // Every bit of the head, then bits anywhere.
            const size_t at =
                trial < 128 ? size_t(trial / 8) % changed.size() : random() % changed.size();
            changed[at] ^= uint8_t(1u << (trial < 128 ? trial % 8 : random() % 8));
            const CodeFault fault = lossless::Decode(changed.data(), changed.size(), picture.w,
                                                     picture.h, picture.channels, 8, any.data());
            if (fault == CodeFault::None) {
                for (uint16_t v : any)
                    ASSERT_LE(v, 255);
            }
        }
    }
    auto version = stream;
    version[0] = 9;
    EXPECT_EQ(lossless::Decode(version.data(), version.size(), w, h, 3, 8, out.data()),
              CodeFault::Damaged);
    auto transform = stream;
    transform[1] = 7;
    EXPECT_EQ(lossless::Decode(transform.data(), transform.size(), w, h, 3, 8, out.data()),
              CodeFault::Damaged);
    std::vector<uint16_t> grey(size_t(w) * h);
    EXPECT_NE(lossless::Decode(stream.data(), stream.size(), w, h, 1, 8, grey.data()),
              CodeFault::None);
    EXPECT_EQ(lossless::Decode(stream.data(), stream.size(), w, h, 3, 0, out.data()),
              CodeFault::Damaged);
    EXPECT_EQ(lossless::Decode(nullptr, 0, w, h, 3, 8, out.data()), CodeFault::EndsEarly);
}

TEST(Lossless, EncodeRefusesWhatItCannotCode)
{
    const uint16_t one = 0;
    EXPECT_THROW(lossless::Encode(&one, 1, 1, 5, 8), std::invalid_argument);
    EXPECT_THROW(lossless::Encode(&one, 1, 1, 1, 17), std::invalid_argument);
    EXPECT_THROW(lossless::Encode(&one, 0, 1, 1, 8), std::invalid_argument);
    // A sample beyond the depth, in a picture large enough for its values to be counted.
    auto samples = Make(Pattern::Random, 300, 200, 3, 8, 41);
    samples[12345] = 256;
    EXPECT_THROW(lossless::Encode(samples.data(), 300, 200, 3, 8), std::invalid_argument);
}

}  // namespace
