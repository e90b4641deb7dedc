// The code formats' registry, the one encode call against the encoders it runs, and the
// pass-by-pass decoder against the decoder's own count of passes.

#include "EncoderTestSupport.h"
#include "TestFiles.h"

#include "codec/CodeFormat.h"
#include "codec/fixed/FixedFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The file is closed on return, so the code handed out has to stand without it. A refused file
// gives nullptr, which callers check before they use the code.
std::unique_ptr<CCode> ReadGolden(const std::string& name)
{
    CFile in(TestData("golden/" + name), CFile::modeRead);
    return ReadAnyCode(in);
}

// Copies the raster into a vector so that two pictures can be compared with ==. The cast comes
// before the product because two 16-bit sides can multiply to more than an int holds.
std::vector<uint8_t> Pixels(const CGrayImage& image)
{
    return {image.m_pPixels, image.m_pPixels + size_t(image.m_nWidth) * image.m_nHeight};
}

TEST(CodeFormats, TheFirstBytesPickTheFormat)
{
    ASSERT_NE(FindCodeFormat("fixed"), nullptr);
    EXPECT_STREQ(FindCodeFormat("fixed")->Name(), "fixed");
    EXPECT_EQ(FindCodeFormat("none"), nullptr);

    struct Case {
        std::string head;
        const char* format;  // nullptr: no format
    };
    // The heads with zero bytes are given their length, since a string built from the literal
    // alone would end at the first zero. In the first one 0x83 and 0x61 are the sides 131 and 97.
    // Four bytes are enough to choose a format: the magic and the version.
    const Case cases[] = {
        {std::string("TYX\0\x83\0\x61\0", 8), "fixed"},
        {std::string("TYX\0", 4), "fixed"},
        {std::string("TYX\x07", 4), nullptr},  // a version no format knows
        {"TYX", nullptr},                      // too short to tell
        {"BM6\x04", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const CCodeFormat* format =
            CodeFormatOf(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        if (c.format == nullptr) {
            EXPECT_EQ(format, nullptr) << c.head;
        } else {
            // Stops the test on a null format, which the next line would otherwise call through.
            ASSERT_NE(format, nullptr) << c.head;
            EXPECT_STREQ(format->Name(), c.format);
        }
    }
}

TEST(Methods, NamesGoBothWays)
{
    for (Method m : {Method::Full, Method::Fast, Method::MonteCarlo}) {
        Method read = Method::Full;
        EXPECT_TRUE(MethodOfName(MethodName(m), read)) << MethodName(m);
        EXPECT_EQ(read, m);
    }
    // A refused name must leave the output as it was, so the variable starts at a value the last
    // check can recognise.
    Method untouched = Method::Fast;
    EXPECT_FALSE(MethodOfName("Full", untouched));
    EXPECT_FALSE(MethodOfName("", untouched));
    EXPECT_EQ(untouched, Method::Fast);
}

TEST(CodeFormats, ReadAnyCodeReadsAndWritesAFileUnchanged)
{
    const std::string golden = ReadWholeFile(TestData("golden/camera131x97-fast-6-8.tyx"));
    std::unique_ptr<CCode> code = ReadGolden("camera131x97-fast-6-8.tyx");
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->Format().Name(), "fixed");
    EXPECT_EQ(code->Width(), 131);
    EXPECT_EQ(code->Height(), 97);
    CMemFile out;
    // Writing the clone instead of the code itself tests both steps at once: a field lost in the
    // copy shows up as a changed byte, the stored encoding time included.
    EXPECT_TRUE(code->Clone()->Write(out));
    EXPECT_EQ(out.Data(), std::vector<uint8_t>(golden.begin(), golden.end()));

    CMemFile bitmap(std::vector<uint8_t>{'B', 'M', 0, 0});
    EXPECT_EQ(ReadAnyCode(bitmap), nullptr);
    CMemFile empty;
    EXPECT_EQ(ReadAnyCode(empty), nullptr);
}

TEST(CodeFormats, FixedCodeDescribesItselfAndListsItsMaps)
{
    std::unique_ptr<CCode> code = ReadGolden("camera131x97-fast-6-8.tyx");
    ASSERT_NE(code, nullptr);
    const std::vector<std::string> lines = code->Describe();
    // Four lines are expected, but the text of the last one is not pinned here.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "contrast bits    6");
    EXPECT_EQ(lines[1], "brightness bits  8");
    EXPECT_EQ(lines[2], "range blocks     221");

    const CFractalCode& fixed = *FixedCodeOf(*code);
    const std::vector<BlockMap> maps = code->Maps();
    ASSERT_EQ(maps.size(), 221u);
    // Grid order; the last column and row are moved in to end at the picture's edge.
    EXPECT_EQ(maps[16].x, 123);
    // 131 x 97 pixels give 17 columns and 13 rows of 8-pixel blocks. Block 16 would start at x 128
    // and is moved to 131 - 8 = 123, block 17 opens the second row, and block 220 sits at y 97 - 8
    // = 89 instead of 96.
    EXPECT_EQ(maps[17].y, 8);
    EXPECT_EQ(maps[220].y, 89);
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].width, 8);
        EXPECT_EQ(maps[i].domainWidth, 16);
        EXPECT_EQ(maps[i].domainX, fixed.m_pDomainX[i]);
        EXPECT_EQ(maps[i].domainY, fixed.m_pDomainY[i]);
        EXPECT_EQ(maps[i].isometry, fixed.m_pIsometry[i]);
    }
    // The numbers are free text, so the test looks for one word and leaves the wording open.
    EXPECT_NE(maps[0].numbers.find("contrast"), std::string::npos);
}

TEST(CodeMaps, CopyClearSnapshotAndRestore)
{
    std::unique_ptr<CCode> read = ReadGolden("camera131x97-fast-6-8.tyx");
    ASSERT_NE(read, nullptr);
    const CFractalCode& golden = *FixedCodeOf(*read);
    const CFractalCode::Snapshot snapshot = golden.TakeSnapshot();
    EXPECT_EQ(snapshot.contrast.size(), 221u);
    EXPECT_EQ(snapshot.contrastBits, 6);

    CFractalCode copy;  // allocated by the copy
    ASSERT_TRUE(copy.CopyMaps(golden));
    EXPECT_EQ(copy.TakeSnapshot(), snapshot);
    EXPECT_EQ(copy.m_dContrastScale, golden.m_dContrastScale);

    CFractalCode other;
    // 130 x 97 also has 17 x 13 = 221 blocks, so the refusals show that the picture's size is
    // compared and not just the number of records.
    other.Allocate(130, 97);
    EXPECT_FALSE(other.CopyMaps(golden));
    EXPECT_FALSE(other.Restore(snapshot));

    copy.ClearMaps();
    CFractalCode zero;
    zero.Allocate(131, 97);
    // Clearing keeps the bit counts, so the fresh code must be set to the golden file's 6 and 8
    // before the two snapshots can be equal; a new code starts at 5 and 7.
    zero.SetBits(6, 8);
    EXPECT_EQ(copy.TakeSnapshot(), zero.TakeSnapshot());
    ASSERT_TRUE(copy.Restore(snapshot));
    EXPECT_EQ(copy.TakeSnapshot(), snapshot);
    CMemFile out;
    copy.WriteCode(out);
    EXPECT_EQ(out.GetLength(), golden.FileSize());
}

// A run of the one call gives the code, error and progress of the encoder it stands for.
class EncodeImageCall : public ::testing::TestWithParam<Method> {};

TEST_P(EncodeImageCall, GivesWhatTheEncoderGives)
{
    // Neither side is a multiple of 8, so the blocks moved in at the right and lower edges take
    // part as well.
    const enctest::Image source = enctest::Synthetic(45, 37, 3);
    CGrayImage image;
    image.Allocate(source.width, source.height);
    std::memcpy(image.m_pPixels, source.pixels.data(), source.pixels.size());

    EncodeRequest request;
    request.format = EncodeRequest::Format::Fixed;
    request.method = GetParam();
    request.contrastBits = 6;
    request.brightnessBits = 8;
    request.mcPercent = 30;
    // Monte Carlo draws at random: the two runs can agree only if both use the same seed and
    // percentage. The direct call below repeats the 30 and the 7 by hand, so change them together.
    request.seeded = true;
    request.seed = 7;
    CRunContext run;
    EncodeFigures figures;
    const std::unique_ptr<CCode> code = EncodeImage(image, request, run, figures);
    ASSERT_NE(code, nullptr);

    // The same encoding without EncodeImage: the code is allocated and given its bits first, then
    // the encoder fills in the maps.
    CFractalCode direct;
    direct.Allocate(source.width, source.height);
    direct.SetBits(6, 8);
    CFractalCodec codec;
    EXPECT_EQ(EncodeMaps(codec, GetParam(), image.m_pPixels, direct, 30, 7), 1);

    EXPECT_EQ(FixedCodeOf(*code)->TakeSnapshot(), direct.TakeSnapshot());
    EXPECT_EQ(run.m_nImageError, codec.m_nImageError);
    EXPECT_EQ(run.m_nProgress, codec.m_nProgress);
    EXPECT_TRUE(figures.completed);
    EXPECT_EQ(figures.imageError, codec.m_nImageError);
    EXPECT_EQ(figures.seed, 7u);
    EXPECT_EQ(figures.fileBytes, direct.FileSize());
    // The PSNR is of the exact mean squared error, which the truncated image error bounds.
    const double lowest = 10 * std::log10(255.0 * 255.0 / (codec.m_nImageError + 1));
    EXPECT_GT(figures.psnr, lowest);
    // The file keeps whole seconds in 16 bits, so the fraction is cut off and not rounded.
    EXPECT_EQ(code->EncodingTime(), static_cast<uint16_t>(figures.seconds));
}

INSTANTIATE_TEST_SUITE_P(Methods, EncodeImageCall,
                         ::testing::Values(Method::Full, Method::Fast, Method::MonteCarlo),
                         [](const auto& info) { return std::string(enctest::Name(info.param)); });

TEST(EncodeImage, RefusesWhatNoFormatTakesAndHandsNothingOutWhenStopped)
{
    CGrayImage image;
    image.Allocate(32, 32);
    CRunContext run;
    EncodeFigures figures;
    EncodeRequest request;
    request.format = EncodeRequest::Format::Fixed;
    request.contrastBits = 7;
    // A request outside the format's bit counts is an error and throws, while a stopped run
    // returns nullptr without an exception.
    EXPECT_THROW(EncodeImage(image, request, run, figures), std::invalid_argument);

    request.contrastBits = 5;
    // The stop is set before the call, so this also shows that starting a run does not clear the
    // flag.
    run.m_bStop = 1;
    EXPECT_EQ(EncodeImage(image, request, run, figures), nullptr);
    EXPECT_FALSE(figures.completed);
}

// The fixed grid's encoders run on a codec of their own: the caller's context must see their
// progress and reach them with a stop while they run, on both paths.
TEST(EncodeImage, StopAndProgressOfTheRunContextReachTheFixedGridWhileItRuns)
{
    const enctest::Image source = enctest::Synthetic(256, 256, 4);
    CGrayImage image;
    image.Allocate(source.width, source.height);
    std::memcpy(image.m_pPixels, source.pixels.data(), source.pixels.size());
    for (bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "reference" : "engine");
        CRunContext run;
        run.m_bReference = reference;
        run.m_nThreads = 1;
        run.m_nProgress = -1;  // the run sets 0 at its start
        // Waiting for progress 1 makes the stop arrive after the run has begun, unlike the test
        // above. The thread holds a reference to run, so it must be joined before run goes out of
        // scope at the end of this turn.
        std::thread stopper([&run] {
            while (run.m_nProgress.load() < 1)
                std::this_thread::yield();
            run.m_bStop = 1;
        });
        EncodeFigures figures;
        EncodeRequest fixed;
        fixed.format = EncodeRequest::Format::Fixed;
        EXPECT_EQ(EncodeImage(image, fixed, run, figures), nullptr);
        stopper.join();
        EXPECT_FALSE(figures.completed);
        // Progress below 100 shows that the encoder left early and did not finish before noticing
        // the stop.
        EXPECT_LT(run.m_nProgress.load(), 100);
    }
}

// The limits are told from the size alone, before a run: the format's pixels, then memory.
TEST(EncodeImage, RefusesPicturesBeyondTheLimitsBeforeTheRun)
{
    struct Case {
        const char* format;
        uint32_t width, height;
        uint64_t maxMemory;
        const char* refusal;  // the start of the text; empty: may run
    };
    // Limits are tested on both sides: 16384 x 16384 is exactly 268435456 pixels and passes, one
    // more pixel on each side does not. The fixed format is bound by its sides, so 65536 x 1
    // fails. A maxMemory of 0 sets no limit. The last two rows put the estimate for 32 x 32 at
    // exactly 10240 bytes, a limit equal to it being enough.
    const Case cases[] = {
        {"fixed", 0, 5, 0, "the picture is empty (0 x 5 pixels)"},
        {"adaptive", 16384, 16384, 0, ""},
        {"adaptive", 16385, 16385, 0,
         "the picture of 16385 x 16385 pixels is larger than the adaptive format codes: at most "
         "268435456 pixels"},
        {"fixed", 65535, 65535, 0, ""},
        {"fixed", 65536, 1, 0, "the picture of 65536 x 1 pixels is larger than the fixed"},
        {"adaptive", 13000, 13000, uint64_t{4} << 30,
         "encoding the picture of 13000 x 13000 pixels in the adaptive format would take about "
         "5.8 GiB of memory, more than the 4.0 GiB allowed"},
        {"adaptive", 8000, 8000, uint64_t{4} << 30, ""},
        {"fixed", 32, 32, 10239, "encoding the picture of 32 x 32 pixels in the fixed format"},
        {"fixed", 32, 32, 10240, ""},
    };
    for (const Case& c : cases) {
        EncodeRequest request;
        request.format = std::string(c.format) == "fixed" ? EncodeRequest::Format::Fixed
                                                          : EncodeRequest::Format::Adaptive;
        request.maxMemory = c.maxMemory;
        const std::string refusal = EncodeRefusal(c.width, c.height, request);
        // Compares just the start of the text, as long as the expected one. An empty expectation
        // matches whatever comes back, so the next check has to tell a refusal from none.
        EXPECT_EQ(refusal.substr(0, std::strlen(c.refusal)), c.refusal)
            << c.format << " " << c.width << " x " << c.height;
        EXPECT_EQ(refusal.empty(), *c.refusal == 0) << refusal;
    }

    // EncodeImage refuses so too, before the encoder runs.
    CGrayImage image;
    image.Allocate(32, 32);
    CRunContext run;
    EncodeFigures figures;
    EncodeRequest request;
    // 1000 bytes is less than one for each of the 1024 pixels.
    request.maxMemory = 1000;
    EXPECT_THROW(EncodeImage(image, request, run, figures), std::invalid_argument);
    EXPECT_EQ(run.m_nProgress.load(), 0);
}

// n passes of the decoder, one at a time, are the picture of Decode(n), at every scale.
class PassByPass : public ::testing::TestWithParam<double> {};

TEST_P(PassByPass, NPassesAreDecodeOfN)
{
    const double scale = GetParam();
    std::unique_ptr<CCode> code = ReadGolden("camera131x97-mc100-seed42-6-7.tyx");
    ASSERT_NE(code, nullptr);
    ASSERT_TRUE(code->OffersScale(scale));
    const CFractalCode& fixed = *FixedCodeOf(*code);
    std::unique_ptr<CCodeDecoder> decoder = code->StartDecode(scale);
    ASSERT_NE(decoder, nullptr);
    // The cast cuts off the fraction: at scale 0.5 the 131 x 97 picture becomes 65 x 48, not 66 x
    // 49.
    const uint16_t width = static_cast<uint16_t>(131 * scale);
    const uint16_t height = static_cast<uint16_t>(97 * scale);
    ASSERT_EQ(decoder->Picture().m_nWidth, width);
    ASSERT_EQ(decoder->Picture().m_nHeight, height);

    // The comparison comes before the pass, so turn n sees the picture after n passes, and turn 0
    // the start picture.
    for (int n = 0; n <= 6; ++n) {
        std::vector<uint8_t> expected(size_t(width) * height);
        // A new codec for each count keeps the reference free of earlier passes; its scale has to
        // be set before the decoder runs.
        CFractalCodec codec;
        codec.m_dScale = scale;
        fixed.RunDecoder(codec, n, expected.data(), width, height);
        EXPECT_EQ(decoder->Passes(), n);
        EXPECT_EQ(Pixels(decoder->Picture()), expected) << n << " passes";
        CGrayImage raster;
        ASSERT_TRUE(DecodeCode(*code, scale, n, raster));
        EXPECT_EQ(Pixels(raster), expected) << n << " passes";
        // Advances the decoder for the next turn. Moving this above the comparisons would put the
        // picture one pass ahead of the expected one.
        decoder->Pass();
    }
}

// A gtest name may not contain a dot, so 0.5 is spelled out and the whole scales become Times1,
// Times2 and Times4.
INSTANTIATE_TEST_SUITE_P(Scales, PassByPass, ::testing::Values(0.5, 1.0, 2.0, 4.0),
                         [](const auto& info) {
                             return info.param == 0.5 ? std::string("Half")
                                                      : "Times" + std::to_string(int(info.param));
                         });

TEST(DecodeCode, RefusesScalesNotOfferedAndSizesBeyondSixteenBits)
{
    std::unique_ptr<CCode> code = FixedFormat().Empty(20000, 8);
    CGrayImage raster;
    EXPECT_FALSE(code->OffersScale(3.0));
    EXPECT_EQ(code->StartDecode(3.0), nullptr);
    EXPECT_FALSE(DecodeCode(*code, 3.0, 1, raster));
    EXPECT_TRUE(code->OffersScale(4.0));
    // OffersScale answers for the scale alone; whether the enlarged picture still fits in 16-bit
    // sides is decided here, when the decode starts.
    EXPECT_EQ(code->StartDecode(4.0), nullptr);  // 80000 pixels wide
    EXPECT_FALSE(raster.m_bAllocated);
    // At scale 2 the picture is 40000 x 16 and fits. With 0 passes it is still the start picture,
    // and the index below is its last pixel, 639999, so a raster filled only in part would be
    // noticed.
    ASSERT_TRUE(DecodeCode(*code, 2.0, 0, raster));
    EXPECT_EQ(raster.m_nWidth, 40000);
    EXPECT_EQ(raster.m_pPixels[39999 + 15 * 40000], 205);
}

}  // namespace
