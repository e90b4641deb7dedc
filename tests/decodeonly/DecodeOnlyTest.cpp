// The decode-only library links alone (no encoder, no search engine) and decodes a stored
// adaptive code (of versions 3 and 4) as the whole library does (the checksums of its pictures,
// made before the decoder had a library of its own; that of scale 2 made again when the larger
// sizes became the own-size decode enlarged).

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/PictureFileCode.h"

#include "platform/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
                       {2, 2, 17936268985636879460u}};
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

// Version 4: a lossy picture of 12 bits with alpha by the adaptive code, lossless ones of 16
// bits with alpha and with metadata, at the code's depth, as the stored table has them (the
// samples, two bytes each little-endian, then the metadata's bytes).
TEST(DecodeOnly, DecodesWholePictures)
{
    const std::string folder = std::string(TYX_TEST_DATA) + "/conformance-v4/";
    for (const char* name : {"ca12-disc30x26-420-q65-alpha70.tyx", "ca-lossless16-disc25x20.tyx",
                             "c-lossless16-sky31x19-meta.tyx"}) {
        SCOPED_TRACE(name);
        std::ifstream in(folder + name, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        CodeFault fault = CodeFault::NotCode;
        const std::unique_ptr<CCode> code =
            AdaptiveFormat().ReadBytes(bytes.data(), bytes.size(), &fault, 0);
        ASSERT_NE(code, nullptr) << static_cast<int>(fault);
        const auto* whole = dynamic_cast<const CPictureCode*>(code.get());
        ASSERT_NE(whole, nullptr);
        CPicture picture;
        ASSERT_TRUE(whole->DecodeSamples(1, -1, picture));
        uint64_t hash = 0xcbf29ce484222325u;
        for (const uint16_t v : picture.samples) {
            hash = (hash ^ (v & 0xFF)) * 0x100000001b3u;
            hash = (hash ^ (v >> 8)) * 0x100000001b3u;
        }
        for (const auto* box :
             {&picture.metadata.icc, &picture.metadata.exif, &picture.metadata.xmp})
            for (const uint8_t b : *box)
                hash = (hash ^ b) * 0x100000001b3u;
        // The table's row of scale 1 at the default passes.
        std::ifstream table(folder + "checksums.txt");
        const std::string row =
            std::string(name) + " 1 " + std::to_string(code->DefaultPasses()) + " ";
        std::string line, stored;
        while (std::getline(table, line))
            if (line.rfind(row, 0) == 0)
                stored = line.substr(line.rfind(' ') + 1);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        EXPECT_EQ(text, stored);
        // The alpha plane is shown too.
        auto decoder = code->StartDecode(0.5);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->AlphaPicture() != nullptr, code->HasAlpha());
        if (code->HasAlpha()) {
            EXPECT_EQ(decoder->AlphaPicture()->m_nWidth, code->Width() / 2);
        }
    }
}

}  // namespace
