// The one finishing of grey and colour files: the pictures it hands back are the decoder's, and
// within a rate it drops restoration filters in their order (the other planes' first, then
// luma's second stage, then all of luma's) only as far as the file needs.

#include "codec/adaptive/AdaptiveFinish.h"
#include "codec/adaptive/ColorEncoder.h"
#include "codec/adaptive/ColorPlanes.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace adaptive {
namespace {

bool Same(const CGrayImage& a, const CGrayImage& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
           std::memcmp(a.m_pPixels, b.m_pPixels, size_t{a.m_nWidth} * a.m_nHeight) == 0;
}

// A file's planes at one lambda, decided afresh for every finishing.
struct File {
    File() { run.m_nThreads = 2; }
    virtual ~File() = default;
    virtual PlaneSet Decide() = 0;
    // Whether `shown`, the finishing's pictures, are what the decoder shows of the file.
    virtual bool Decodes(const CGrayImage* shown) const = 0;
    CRunContext run;  // the encoder's, watched for a stop while it decides
};

struct GreyFile : File {
    GreyFile(const CGrayImage& image, const Settings& settings) : encoder(image, settings)
    {
        EXPECT_TRUE(encoder.RunSearch(run, 0, kSearchProgress));
    }
    PlaneSet Decide() override
    {
        code = encoder.DecideFor(QualityLambda(70));
        return encoder.OnePlane(*code, QualityLambda(70));
    }
    bool Decodes(const CGrayImage* shown) const override
    {
        CGrayImage decoded;
        return DecodeCode(*code, 1.0, -1, decoded) && Same(decoded, shown[0]);
    }
    Encoder encoder;
    std::unique_ptr<CAdaptiveCode> code;
};

struct ColourFile : File {
    ColourFile(const CColorImage& image, ChromaLayout layout, const Settings& settings)
        : layout(layout), encoder(image, layout, settings)
    {
        EXPECT_TRUE(encoder.RunSearch(run));
    }
    PlaneSet Decide() override
    {
        code = encoder.DecideFor(QualityLambda(70));
        return encoder.Planes(*code, QualityLambda(70));
    }
    bool Decodes(const CGrayImage* shown) const override
    {
        CColorImage decoded, joined;
        JoinPlanes(shown[0], shown[1], shown[2], layout, joined);
        return DecodeCode(*code, 1.0, -1, decoded) &&
               std::memcmp(decoded.Pixels(), joined.Pixels(),
                           size_t{3} * joined.Width() * joined.Height()) == 0;
    }
    ChromaLayout layout;
    ColorEncoder encoder;
    std::unique_ptr<CColorCode> code;
};

// Each plane's restoration stream's size, after a finishing within `limit` bytes.
struct Finished {
    size_t restore[3] = {0, 0, 0};
    size_t bytes = 0;
};

Finished FinishWithin(File& file, double limit)
{
    const PlaneSet set = file.Decide();
    CGrayImage shown[3];
    FinishFile(set, limit, {}, shown);
    EXPECT_TRUE(file.Decodes(shown)) << "limit " << limit;
    Finished f;
    for (int p = 0; p < set.count; ++p)
        f.restore[p] = set.codes[p]->RestoreBytes();
    f.bytes = set.fileSize();
    return f;
}

TEST(Finish, HandsBackTheDecodersPicturesAndDropsFiltersInOrderWithinARate)
{
    CGrayImage grey;
    {
        CFile in(TestData("camera128.bmp"), CFile::modeRead);
        ASSERT_TRUE(grey.ReadImage(in));
    }
    CColorImage colour(grey.m_nWidth, grey.m_nHeight);
    for (int y = 0; y < grey.m_nHeight; ++y)
        for (int x = 0; x < grey.m_nWidth; ++x) {
            const int v = grey.m_pPixels[static_cast<size_t>(y) * grey.m_nWidth + x];
            colour.At(x, y)[0] = static_cast<uint8_t>(v);
            colour.At(x, y)[1] = static_cast<uint8_t>((v + x) / 2);
            colour.At(x, y)[2] = static_cast<uint8_t>(255 - v / 2 - y / 3);
        }
    Settings chromaRestored = EffortSettings(0);
    chromaRestored.chromaRestore = true;
    struct Case {
        const char* name;
        std::unique_ptr<File> file;
    };
    Case cases[] = {
        {"grey", std::make_unique<GreyFile>(grey, EffortSettings(0))},
        {"colour 4:2:0",
         std::make_unique<ColourFile>(colour, ChromaLayout::Half, EffortSettings(0))},
        {"colour 4:4:4, chroma restored",
         std::make_unique<ColourFile>(colour, ChromaLayout::Full, chromaRestored)},
    };
    constexpr size_t kNone = 2;  // the restoration stream of a plane without the filter
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished full = FinishWithin(*c.file, std::numeric_limits<double>::infinity());
        ASSERT_GT(full.restore[0], kNone);  // the fixture is restored
        // At the restored file's own size nothing goes; one byte below, something does.
        const Finished same = FinishWithin(*c.file, static_cast<double>(full.bytes));
        EXPECT_EQ(same.bytes, full.bytes);
        // Every limit down to the file without filters: the file fits, and a plane's filter
        // shrinks only once every plane after it has none.
        for (size_t less = 1; less <= full.bytes; less *= 3) {
            const double limit = static_cast<double>(full.bytes - less);
            const Finished f = FinishWithin(*c.file, limit);
            SCOPED_TRACE(limit);
            const bool unrestored =
                f.restore[0] == kNone && f.restore[1] <= kNone && f.restore[2] <= kNone;
            EXPECT_TRUE(static_cast<double>(f.bytes) <= limit || unrestored);
            EXPECT_LT(f.bytes, full.bytes);
            constexpr int kOrder[3] = {1, 2, 0};  // the planes in the order they lose filters
            for (int i = 0; i < 3; ++i)
                if (f.restore[kOrder[i]] != full.restore[kOrder[i]]) {
                    for (int j = 0; j < i; ++j)
                        EXPECT_LE(f.restore[kOrder[j]], kNone)
                            << "plane " << kOrder[i] << " before " << kOrder[j];
                }
            if (unrestored)
                break;
        }
    }
}

}  // namespace
}  // namespace adaptive
