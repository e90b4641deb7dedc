// Whole pictures through the tool: tyx encode keeps alpha, depth and metadata (or strips them),
// --lossless is exact, tyx decode writes a PNG with all of it and says what a BMP drops, and
// tyx info tells the samples and the boxes.

#include "TestFiles.h"
#include "ToolRunner.h"
#include "codec/CodeFormat.h"
#include "codec/RunContext.h"
#include "image/GrayImage.h"
#include "image/Picture.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Fixture(const std::string& name)
{
    return TestData("import/" + name);
}

class CliWholePicture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.Create("tyx-whole")); }
    std::string Out(const std::string& name) const { return m_scratch.Path() + "/" + name; }
    ScratchFolder m_scratch;
};

// The PSNR of the colour or grey samples of `b` against `a` (alpha apart), on the scale of
// `a`'s depth.
double ColourPsnr(const CPicture& a, const CPicture& b)
{
    const int colour = a.ColourChannels();
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < size_t{a.width} * a.height; ++i)
        for (int c = 0; c < colour; ++c) {
            const double d = double(a.samples[i * size_t(a.channels) + size_t(c)]) -
                             double(b.samples[i * size_t(b.channels) + size_t(c)]);
            sum += d * d;
            ++n;
        }
    if (sum == 0)
        return INFINITY;
    return 10 * std::log10(double(a.MaxValue()) * a.MaxValue() / (sum / double(n)));
}

TEST_F(CliWholePicture, RoundTripsKeepWhatTheyShould)
{
    struct Case {
        const char* fixture;
        const char* options;
        int version;       // of the file written
        const char* kept;  // in the summary's "kept" line, "" for no line
        int depth;         // of the code and its decoded PNG
        bool exact;        // every sample back as it was (at `depth`)
        bool alphaExact;   // the alpha plane back as it was
        bool metadata;     // the boxes back byte for byte (else none)
    };
    const Case cases[] = {
        {"png-rgb8-interlaced.png", "", 3, "", 8, false, false, false},
        {"png-ga8.png", "", 4, "alpha (lossless)", 8, false, true, false},
        {"png-ga8.png", "--alpha-quality 60", 4, "alpha (quality 60)", 8, false, false, false},
        {"png-rgba16.png", "--lossless", 4, "every sample exactly (lossless)", 16, true, true,
         false},
        {"full-png-g16-sbit12.png", "--lossless", 4, "12-bit samples", 12, true, false, false},
        {"full-png-g16-meta.png", "", 4,
         "12-bit samples (of 16-bit ones), ICC profile \"Full Grey\"", 12, false, false, true},
        {"full-png-g16-meta.png", "--strip --depth 10", 4, "10-bit samples (of 16-bit ones)", 10,
         false, false, false},
        {"png-rgb8-iccp.png", "-q 90", 4, "ICC profile \"Test RGB v2\"", 8, false, false, true},
        {"full-png-rgba16-orient6.png", "--lossless --depth 12", 4, "alpha (lossless)", 12, false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.options);
        CPicture source;
        ASSERT_TRUE(ImportFullPictureFile(Fixture(c.fixture), source).ok);
        const std::string tyx = Out("p.tyx"), png = Out("p.png");
        const ToolResult encoded = RunTool("encode " + ShellQuote(Fixture(c.fixture)) + " " +
                                           ShellQuote(tyx) + " " + c.options);
        ASSERT_EQ(encoded.status, 0) << encoded.out;
        const size_t keptAt = encoded.out.find("  kept ");
        if (*c.kept) {
            ASSERT_NE(keptAt, std::string::npos) << encoded.out;
            EXPECT_NE(encoded.out.find(c.kept, keptAt), std::string::npos) << encoded.out;
        } else {
            EXPECT_EQ(keptAt, std::string::npos) << encoded.out;
        }
        const std::string file = ReadWholeFile(tyx);
        ASSERT_GT(file.size(), 16u);
        EXPECT_EQ(file[3], c.version);

        const ToolResult info = RunTool("info " + ShellQuote(tyx));
        ASSERT_EQ(info.status, 0) << info.out;
        const std::string samples = "samples          " + std::to_string(c.depth) + " bits, " +
                                    (source.HasAlpha() ? "with alpha" : "no alpha");
        EXPECT_NE(info.out.find(samples), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("colour profile   \"") != std::string::npos,
                  c.metadata && !source.metadata.icc.empty())
            << info.out;

        const ToolResult decoded = RunTool("decode " + ShellQuote(tyx) + " " + ShellQuote(png));
        ASSERT_EQ(decoded.status, 0) << decoded.out;
        CPicture back;
        ASSERT_TRUE(ImportFullPictureFile(png, back).ok);
        ASSERT_EQ(back.width, source.width);
        ASSERT_EQ(back.height, source.height);
        EXPECT_EQ(back.channels, source.channels);
        EXPECT_EQ(back.depth, c.depth);
        if (c.exact) {
            EXPECT_TRUE(back.samples == source.samples);
        } else if (back.depth == source.depth) {
            EXPECT_GT(ColourPsnr(source, back), 25);
        }
        if (c.alphaExact) {
            size_t wrong = 0;
            for (size_t i = 0; i < size_t{source.width} * source.height; ++i)
                wrong += back.samples[i * size_t(back.channels) + size_t(back.channels - 1)] !=
                         source.samples[i * size_t(source.channels) + size_t(source.channels - 1)];
            EXPECT_EQ(wrong, 0u);
        }
        if (c.metadata) {
            EXPECT_EQ(back.metadata.icc, source.metadata.icc);
            EXPECT_EQ(back.metadata.exif, source.metadata.exif);
            EXPECT_EQ(back.metadata.xmp, source.metadata.xmp);
        } else {
            EXPECT_TRUE(back.metadata.Empty());
        }
    }
}

// A photograph that needs nothing more than 8-bit RGB keeps the file it had before whole
// pictures: the version 3 file of its 8-bit picture, byte for byte but the encoding time.
TEST_F(CliWholePicture, APlainPictureKeepsItsVersion3File)
{
    // 8-bit colour and grey, fewer bits, a palette, files of the strict readers and of PNM,
    // TIFF, JPEG and WebP without metadata.
    for (const char* name :
         {"png-rgb8-interlaced.png", "png-g1.png", "png-g4.png", "png-pal4.png", "bmp-rle8.bmp",
          "pnm-p6.ppm", "tiff-g8-lzw.tif", "jpeg-ycc.jpg", "webp-lossy.webp"}) {
        SCOPED_TRACE(name);
        ImportedPicture picture;
        ASSERT_TRUE(ImportPictureFile(Fixture(name), picture).ok);
        CRunContext run;
        const EncodeResult expected = picture.colour
                                          ? EncodeImage(picture.rgb, EncodeRequest{}, run)
                                          : EncodeImage(picture.grey, EncodeRequest{}, run);
        ASSERT_TRUE(expected.code);
        const std::string tyx = Out("p.tyx");
        for (const char* options : {"", "--strip", "--depth 8 --alpha-quality 50"}) {
            SCOPED_TRACE(options);
            const ToolResult r = RunTool("encode " + ShellQuote(Fixture(name)) + " " +
                                         ShellQuote(tyx) + " " + options);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("  kept "), std::string::npos) << r.out;
            const std::string read = ReadWholeFile(tyx);
            std::vector<uint8_t> file(read.begin(), read.end());
            ASSERT_EQ(file.size(), expected.bytes.size());
            for (size_t i = 10; i < 14; ++i)  // the checksum and the encoding time it covers
                file[i] = expected.bytes[i];
            EXPECT_TRUE(file == expected.bytes);
        }
    }
}

// --grey of a picture that needs nothing more codes the 8-bit grey the import layer reads (a
// JPEG's own luma), as before whole pictures; with alpha the luma keeps its alpha plane.
TEST_F(CliWholePicture, GreyCodesTheGreyOfTheImportOrKeepsAlpha)
{
    CGrayImage grey;
    ASSERT_TRUE(ImportImageFile(Fixture("jpeg-ycc.jpg"), grey).ok);
    EncodeRequest request;
    request.grey = true;
    CRunContext run;
    const EncodeResult expected = EncodeImage(grey, request, run);
    ASSERT_TRUE(expected.code);
    const std::string tyx = Out("g.tyx");
    ASSERT_EQ(
        RunTool("encode " + ShellQuote(Fixture("jpeg-ycc.jpg")) + " " + ShellQuote(tyx) + " --grey")
            .status,
        0);
    const std::string read = ReadWholeFile(tyx);
    std::vector<uint8_t> file(read.begin(), read.end());
    ASSERT_EQ(file.size(), expected.bytes.size());
    for (size_t i = 10; i < 14; ++i)
        file[i] = expected.bytes[i];
    EXPECT_TRUE(file == expected.bytes);

    ASSERT_EQ(RunTool("encode " + ShellQuote(Fixture("png-rgba16.png")) + " " + ShellQuote(tyx) +
                      " --grey")
                  .status,
              0);
    const ToolResult info = RunTool("info " + ShellQuote(tyx));
    EXPECT_NE(info.out.find("samples          12 bits, with alpha"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(", grey, 12 bits, alpha"), std::string::npos) << info.out;
}

// Lossless at a lower depth is exact at that depth: the 16-bit samples to 12 bits, to the
// nearest, as the decoded PNG's 12 significant bits hold them.
TEST_F(CliWholePicture, LosslessAtTwelveBitsIsTheSourceRoundedToTwelve)
{
    CPicture source;
    ASSERT_TRUE(ImportFullPictureFile(Fixture("png-rgba16.png"), source).ok);
    ASSERT_EQ(source.depth, 16);
    const std::string tyx = Out("p.tyx"), png = Out("p.png");
    const ToolResult encoded = RunTool("encode " + ShellQuote(Fixture("png-rgba16.png")) + " " +
                                       ShellQuote(tyx) + " --lossless --depth 12");
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    ASSERT_EQ(RunTool("decode " + ShellQuote(tyx) + " " + ShellQuote(png)).status, 0);
    CPicture back;
    ASSERT_TRUE(ImportFullPictureFile(png, back).ok);
    ASSERT_EQ(back.depth, 12);
    ASSERT_EQ(back.samples.size(), source.samples.size());
    size_t wrong = 0;
    for (size_t i = 0; i < source.samples.size(); ++i)
        wrong += back.samples[i] != (source.samples[i] * 4095u + 32767u) / 65535u;
    EXPECT_EQ(wrong, 0u);
}

// A BMP keeps 8-bit grey or RGB: the decode says once what it left out, and writes the rest.
TEST_F(CliWholePicture, DecodeToBmpSaysWhatItDrops)
{
    const std::string tyx = Out("p.tyx"), bmp = Out("p.bmp");
    const ToolResult encoded =
        RunTool("encode " + ShellQuote(Fixture("full-png-g16-meta.png")) + " " + ShellQuote(tyx));
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    const ToolResult r = RunTool("decode " + ShellQuote(tyx) + " " + ShellQuote(bmp));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "tyx decode: " + bmp +
                         ": a BMP file keeps 8-bit grey or RGB: the 12-bit samples (rounded to "
                         "8), the ICC profile, EXIF and XMP not written (a PNG keeps them)\n");
    CPicture back;
    ASSERT_TRUE(ImportFullPictureFile(bmp, back).ok);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.depth, 8);
}

}  // namespace
