// The decode-only library links alone (no encoder, no search engine) and decodes a stored
// adaptive code as the whole library does (the checksums of its pictures, made before the
// decoder had a library of its own; that of scale 2 made again when the larger sizes became
// the own-size decode enlarged).

#include "codec/adaptive/AdaptiveFormat.h"

#include "platform/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

uint64_t Fnv1a(const CGrayImage& picture)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size_t(picture.m_nWidth) * picture.m_nHeight; ++i)
        hash = (hash ^ picture.m_pPixels[i]) * 0x100000001b3u;
    return hash;
}

TEST(DecodeOnly, ReadsAndDecodesAStoredCode)
{
    CFile file(std::string(TYX_TEST_DATA) + "/adaptive/camera128-q50.tyx", CFile::modeRead);
    const std::unique_ptr<CCode> code = AdaptiveFormat().Read(file);
    ASSERT_NE(code, nullptr);
    struct {
        double scale;
        int passes;
        uint64_t checksum;
    } const cases[] = {{1, code->DefaultPasses(), 17328875424943609490u},
                       {0.5, 3, 1775330969012730599u},
                       {2, 2, 17434660058048266365u}};
    for (const auto& c : cases) {
        auto decoder = code->StartDecode(c.scale);
        ASSERT_NE(decoder, nullptr);
        for (int i = 0; i < c.passes; ++i)
            decoder->Pass();
        EXPECT_EQ(decoder->Picture().m_nWidth, static_cast<int>(128 * c.scale));
        EXPECT_EQ(Fnv1a(decoder->Picture()), c.checksum) << "scale " << c.scale;
    }
}

// A colour code too (the checksum of its picture as the stored colour codes' table has it).
TEST(DecodeOnly, DecodesAColourCode)
{
    CFile file(std::string(TYX_TEST_DATA) + "/conformance-color/c37x23-420-q40.tyx",
               CFile::modeRead);
    const std::unique_ptr<CCode> code = AdaptiveFormat().Read(file);
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(code->Channels(), 3);
    auto decoder = code->StartDecode(1);
    ASSERT_NE(decoder, nullptr);
    for (int i = 0; i < code->DefaultPasses(); ++i)
        decoder->Pass();
    const CColorImage* picture = decoder->ColorPicture();
    ASSERT_NE(picture, nullptr);
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size_t{picture->Width()} * picture->Height() * 3; ++i)
        hash = (hash ^ picture->Pixels()[i]) * 0x100000001b3u;
    EXPECT_EQ(hash, 13656070466497053152u);
}

}  // namespace
