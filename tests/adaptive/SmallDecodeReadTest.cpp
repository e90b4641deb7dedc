// A code read for a small decode alone (SmallDecodeRead: its residuals as cell means, no body)
// decodes at a quarter and an eighth exactly as the code read whole, on every stored file of
// the adaptive code (grey and colour, one slice and several, alpha and deeper samples), once,
// and offers nothing else.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each stored file is read once whole, then again while a SmallDecodeRead guard is alive, and the
// two codes are decoded side by side and compared byte for byte through vectors that the Pixels
// helpers copy out. The guard acts through its lifetime, so its scope must enclose the Read call
// it is meant for. The second test checks how nested guards give way to each other, and what a
// lean code refuses before and after its one decode.
std::vector<uint8_t> Pixels(const CGrayImage* image)
{
    if (!image)
        return {};
    return {image->m_pPixels,
            image->m_pPixels + static_cast<size_t>(image->m_nWidth) * image->m_nHeight};
}

// A null picture gives an empty vector, so a picture absent from both decoders compares equal,
// while one absent on one side only is a mismatch.
std::vector<uint8_t> Pixels(const CColorImage* image)
{
    if (!image)
        return {};
    return {image->Pixels(), image->Pixels() + size_t{image->Width()} * image->Height() * 3};
}

std::unique_ptr<CCode> Read(const std::string& bytes, int threads)
{
    return ReadAnyCode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr,
                       threads);
}

}  // namespace

TEST(SmallDecodeRead, DecodesAsTheWholeCodeAtAQuarterAndAnEighth)
{
    int compared = 0;
    for (const char* folder :
         {"conformance", "conformance-color", "conformance-v3", "conformance-v4"}) {
        for (const auto& entry : std::filesystem::directory_iterator(TestData(folder))) {
            if (entry.path().extension() != ".tyx")
                continue;
            const std::string name = entry.path().filename().string();
            const std::string bytes = ReadWholeFile(entry.path().string());
            const std::unique_ptr<CCode> whole = Read(bytes, 0);
            ASSERT_TRUE(whole) << name;
            for (const double scale : {0.25, 0.125}) {
                if (!whole->OffersScale(scale))
                    continue;  // the fixed grid
                for (const int threads : {1, 3}) {
                    // A lean code serves a single decode, so it is read afresh for each scale and
                    // thread count, while the whole code is reused.
                    std::unique_ptr<CCode> lean;
                    {
                        const adaptive::SmallDecodeRead small(scale);
                        lean = Read(bytes, threads);
                    }
                    ASSERT_TRUE(lean) << name;
                    const auto a = whole->StartDecode(scale, 1);
                    const auto b = lean->StartDecode(scale, threads);
                    ASSERT_TRUE(a && b) << name << " at " << scale;
                    // Both decoders advance in step through the passes, but only the pictures
                    // after the first and the last are compared.
                    for (int pass = 1; pass <= whole->DefaultPasses(); ++pass) {
                        a->Pass();
                        b->Pass();
                        if (pass != 1 && pass != whole->DefaultPasses())
                            continue;
                        const std::string at = name + " at " + std::to_string(scale) + ", pass " +
                                               std::to_string(pass);
                        EXPECT_EQ(Pixels(&a->Picture()), Pixels(&b->Picture())) << at;
                        EXPECT_EQ(Pixels(a->ColorPicture()), Pixels(b->ColorPicture())) << at;
                        EXPECT_EQ(Pixels(a->AlphaPicture()), Pixels(b->AlphaPicture())) << at;
                    }
                    ++compared;
                }
            }
        }
    }
    // A file adds at most four comparisons (two scales by two thread counts), so passing 40 takes
    // at least eleven files; folders that are empty or offer no small scale fail here.
    EXPECT_GT(compared, 40);
}

TEST(SmallDecodeRead, OffersOnlyTheSmallSizesAndReadsAsEverAboveThem)
{
    const std::string bytes = ReadWholeFile(TestData("conformance-v3/c-blobs150x100-420-q30.tyx"));
    std::unique_ptr<CCode> lean, half;
    {
        const adaptive::SmallDecodeRead small(0.125);
        lean = Read(bytes, 0);
        {
            const adaptive::SmallDecodeRead larger(0.5);  // nested: a larger scale reads whole
            half = Read(bytes, 0);
        }
        // The inner guard has ended, so the outer one's scale must be back in force; once that
        // ends too, the scale returns to 1.
        EXPECT_EQ(adaptive::SmallDecodeRead::Scale(), 0.125);
    }
    EXPECT_EQ(adaptive::SmallDecodeRead::Scale(), 1);
    ASSERT_TRUE(lean && half);
    EXPECT_TRUE(lean->OffersScale(0.25));
    // These refused calls must leave the lean code's residuals in place, since the decode at an
    // eighth below still needs them.
    for (const double scale : {0.5, 1.0, 2.0, 4.0}) {
        EXPECT_FALSE(lean->OffersScale(scale)) << scale;
        EXPECT_EQ(lean->StartDecode(scale), nullptr) << scale;
        EXPECT_TRUE(half->OffersScale(scale)) << scale;
    }
    // It serves one decode: its decoder took what it held of the residuals.
    const auto decoder = lean->StartDecode(0.125);
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(lean->OffersScale(0.125));
    EXPECT_EQ(lean->StartDecode(0.25), nullptr);
}
