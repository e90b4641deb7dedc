// The colour code (TYX version 2): the planes' conversion, round trips over sizes, layouts
// and qualities, the reference path and the kernels, the rate control over the whole file,
// grey pictures as one plane, and refused files.

#include "codec/adaptive/AdaptiveKernel.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/adaptive/ColorPlanes.h"
#include "image/ImageMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using adaptive::ChromaLayout;

// Smooth colour shapes, a hard edge and a little noise, every channel different.
CColorImage Picture(int w, int h, uint32_t seed)
{
    CColorImage image(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double s = std::sin(x * 0.21) * std::cos(y * 0.17);
            const double v[3] = {120 + 70 * s + (x > w / 2 ? 40 : -20),
                                 100 + 50 * std::cos(x * 0.1), 140 - 60 * s + (y > h / 2 ? 30 : 0)};
            for (int c = 0; c < 3; ++c) {
                // The cast comes before the subtraction so that it is done in signed numbers: the
                // noise runs from -3 to 3 instead of wrapping below zero.
                const double n = v[c] + static_cast<int>(random() % 7) - 3;
                image.At(x, y)[c] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
            }
        }
    return image;
}

// What one encode gives. The bytes stay empty when no code came back, so a test checks the code or
// the bytes before relying on the rest.
struct Encoded {
    std::unique_ptr<CCode> code;
    EncodeFigures figures;
    std::vector<uint8_t> bytes;
};

// Encodes through the public entry point and also writes the code out, so that tests can compare
// whole files. The request is taken by value: setting its format here leaves the caller's copy
// alone.
Encoded Encode(const CColorImage& image, EncodeRequest request, int threads = 0,
               bool reference = false)
{
    request.format = EncodeRequest::Format::Adaptive;
    CRunContext run;
    run.m_nThreads = threads;
    run.m_bReference = reference;
    Encoded e;
    e.code = EncodeImage(image, request, run, e.figures);
    if (e.code) {
        e.code->SetEncodingTime(
            0);  // a slow run (the reference path, a sanitizer) is the same code
        CMemFile file;
        e.code->Write(file);
        e.bytes = file.Data();
    }
    return e;
}

// A request at a fixed quality. The planes and the request name the chroma resolution with two
// different enums, and this is where one is turned into the other.
EncodeRequest Quality(double quality, ChromaLayout layout)
{
    EncodeRequest request;
    request.quality = quality;
    request.chroma =
        layout == ChromaLayout::Full ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
    return request;
}

// Goes through the reader for any kind of code, so the file itself has to say that it holds
// colour; the damage test below calls CColorCode::FromBytes directly.
std::unique_ptr<CCode> Read(const std::vector<uint8_t>& bytes)
{
    CMemFile file(bytes);
    return ReadAnyCode(file);
}

TEST(ColorPlanes, KnownColoursAndTheWayBack)
{
    CColorImage image(2, 1);
    const uint8_t white[3] = {255, 255, 255}, red[3] = {255, 0, 0};
    std::memcpy(image.At(0, 0), white, 3);
    std::memcpy(image.At(1, 0), red, 3);
    CGrayImage planes[3];
    adaptive::SplitPlanes(image, ChromaLayout::Full, planes);
    // White has full luma, and both chroma planes sit at 128, their neutral level.
    EXPECT_EQ(planes[0].m_pPixels[0], 255);
    EXPECT_EQ(planes[1].m_pPixels[0], 128);
    EXPECT_EQ(planes[2].m_pPixels[0], 128);
    EXPECT_EQ(planes[0].m_pPixels[1], 76);   // 0.299 x 255
    EXPECT_EQ(planes[1].m_pPixels[1], 85);   // 128 - 0.168736 x 255
    EXPECT_EQ(planes[2].m_pPixels[1], 255);  // 128 + 127.5, kept in range

    // At full resolution the planes give the picture back within the rounding of 8 bits.
    const CColorImage photo = Picture(31, 9, 5);
    adaptive::SplitPlanes(photo, ChromaLayout::Full, planes);
    CColorImage back;
    adaptive::JoinPlanes(planes[0], planes[1], planes[2], ChromaLayout::Full, back);
    ASSERT_EQ(back.Width(), 31);
    int worst = 0;
    for (size_t i = 0; i < size_t{31} * 9 * 3; ++i)
        worst = std::max(worst, std::abs(back.Pixels()[i] - photo.Pixels()[i]));
    // Two levels are allowed because rounding happens twice, once into the planes and once back
    // into the channels.
    EXPECT_LE(worst, 2);

    // 4:2:0 of odd sides: ceil(W / 2) x ceil(H / 2) samples, the picture of luma's size.
    adaptive::SplitPlanes(photo, ChromaLayout::Half, planes);
    EXPECT_EQ(planes[1].m_nWidth, 16);
    EXPECT_EQ(planes[1].m_nHeight, 5);
    adaptive::JoinPlanes(planes[0], planes[1], planes[2], ChromaLayout::Half, back);
    EXPECT_EQ(back.Width(), 31);
    EXPECT_EQ(back.Height(), 9);
    // Halved chroma loses detail at the hard edges, so this layout is held to a PSNR and not to a
    // largest error per sample.
    EXPECT_GT(MeasureColor(photo, back).psnr611, 35);
}

// One case of the round trip: the picture's size, the chroma layout and the quality, which also
// decides whether a least PSNR is asked for.
struct RoundTrip {
    int width, height;
    ChromaLayout layout;
    double quality;
};

class ColorRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Written, read back and decoded as a reader would: the same code, the picture the encoder
// measured, a colour picture at every scale.
TEST_P(ColorRoundTrip, ReadsBackAndDecodesAtEveryScale)
{
    const RoundTrip& c = GetParam();
    const CColorImage image = Picture(c.width, c.height, 7);
    const Encoded e = Encode(image, Quality(c.quality, c.layout));
    ASSERT_NE(e.code, nullptr);
    // Picture keeps its channels apart even at 1 x 1, where they start from 100, 150 and 140 with
    // noise of at most 3, so the encoder cannot reduce it to one grey plane. The casts to
    // CColorCode below depend on that.
    EXPECT_EQ(e.code->Channels(), 3);
    EXPECT_EQ(e.figures.fileBytes, e.bytes.size());
    EXPECT_EQ(e.bytes[3], 3);

    const std::unique_ptr<CCode> back = Read(e.bytes);
    ASSERT_NE(back, nullptr);
    const auto& read = static_cast<const CColorCode&>(*back);
    EXPECT_EQ(read.m_layout, c.layout);
    const auto& made = static_cast<const CColorCode&>(*e.code);
    // Comparing the leaves plane by plane shows that the file carries the encoder's decisions
    // themselves, not just something that decodes to a similar picture.
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(read.m_planes[p].m_leaves, made.m_planes[p].m_leaves) << "plane " << p;
    EXPECT_EQ(read.m_planes[1].m_nWidth, adaptive::ChromaSide(c.width, c.layout));

    CColorImage decoded;
    ASSERT_TRUE(DecodeCode(*back, 1.0, -1, decoded));
    const double psnr = MeasureColor(image, decoded).psnr611;
    // An exact decode has no finite PSNR, so the encoder's figure is expected to stop at 99. The
    // tiny tolerance means the encoder must have measured this very decode, not an estimate of it.
    EXPECT_NEAR(e.figures.psnr, std::min(psnr, 99.0), 1e-9);
    if (c.quality >= 90) {
        EXPECT_GT(psnr, 36);
    }

    for (double scale : {0.5, 1.0, 2.0, 4.0}) {
        auto decoder = back->StartDecode(scale);
        ASSERT_NE(decoder, nullptr) << scale;
        for (int pass = 0; pass < 2; ++pass)
            decoder->Pass();
        const CColorImage* colour = decoder->ColorPicture();
        ASSERT_NE(colour, nullptr);
        // The cast drops the fraction: a width of 33 at scale 0.5 is expected as 16, and a width
        // of 1 as 0.
        EXPECT_EQ(colour->Width(), static_cast<int>(c.width * scale));
        EXPECT_EQ(colour->Height(), static_cast<int>(c.height * scale));
        EXPECT_EQ(decoder->Picture().m_nWidth, colour->Width());  // the luma
    }

    // The blocks of every plane, each inside its plane.
    int planes[3] = {0, 0, 0};
    for (const BlockMap& m : back->Maps()) {
        ASSERT_TRUE(m.plane >= 0 && m.plane < 3);
        ++planes[m.plane];
        // Block positions are in samples of their own plane, so the limit depends on the plane: a
        // picture 95 wide in 4:2:0 has chroma planes 48 wide.
        const int w = m.plane ? adaptive::ChromaSide(c.width, c.layout) : c.width;
        const int h = m.plane ? adaptive::ChromaSide(c.height, c.layout) : c.height;
        // Only the block's origin is tested, not its far side.
        EXPECT_TRUE(m.x < w && m.y < h);
    }
    // Every plane must report at least one block, even for a picture of a single pixel.
    EXPECT_TRUE(planes[0] > 0 && planes[1] > 0 && planes[2] > 0);
}

// Test names may hold only letters, digits and underscores, so the quality is cut to an integer;
// to_string of a double would add a decimal point. The case 33 x 17 in 4:2:0 at quality 10 becomes
// 33x17_420_q10. Two cases that differ in none of these parts would clash.
std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info)
{
    const RoundTrip& c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.layout == ChromaLayout::Half ? "_420_q" : "_444_q") +
           std::to_string(static_cast<int>(c.quality));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ColorRoundTrip,
                         ::testing::Values(RoundTrip{1, 1, ChromaLayout::Half, 60},
                                           RoundTrip{1, 1, ChromaLayout::Full, 60},
                                           RoundTrip{1, 9, ChromaLayout::Half, 30},
                                           RoundTrip{33, 17, ChromaLayout::Half, 10},
                                           RoundTrip{33, 17, ChromaLayout::Full, 95},
                                           RoundTrip{64, 48, ChromaLayout::Half, 95},
                                           RoundTrip{95, 63, ChromaLayout::Half, 60},
                                           RoundTrip{70, 41, ChromaLayout::Full, 30}),
                         RoundTripName);

// The reference path and the engine, the portable and the AVX2 kernels, one thread or
// several: the same file.
TEST(ColorCode, SameFileOnEveryPath)
{
    const CColorImage image = Picture(83, 61, 11);
    for (auto tune : {EncodeRequest::Tune::Perceptual, EncodeRequest::Tune::Psnr}) {
        EncodeRequest request = Quality(55, ChromaLayout::Half);
        request.tune = tune;
        // The yardstick for all six combinations of kernel and thread count below: the reference
        // path on one thread.
        const std::vector<uint8_t> reference = Encode(image, request, 1, true).bytes;
        // A failed encode has no bytes, and two failures would compare as equal, so the yardstick
        // must hold something.
        ASSERT_FALSE(reference.empty());
        for (bool portable : {false, true})
            for (int threads : {1, 3, 8}) {
                // This switch is not tied to one encode, so it is set back straight after the
                // call, before the comparison, and later encodes do not inherit it.
                adaptive::ForcePortable(portable);
                const std::vector<uint8_t> bytes = Encode(image, request, threads).bytes;
                adaptive::ForcePortable(false);
                EXPECT_EQ(bytes, reference) << "portable " << portable << ", threads " << threads
                                            << (tune == EncodeRequest::Tune::Psnr ? ", psnr" : "");
            }
    }
}

// One rate control over the file: every byte within the rate, the 6:1:1 PSNR reached.
TEST(ColorCode, TargetsCountTheWholeFile)
{
    const CColorImage image = Picture(96, 64, 3);
    EncodeRequest request = Quality(0, ChromaLayout::Half);
    request.target = EncodeRequest::Target::BitsPerPixel;
    request.bitsPerPixel = 1.0;
    const Encoded rated = Encode(image, request);
    ASSERT_NE(rated.code, nullptr);
    // At 1 bit a pixel, 96 x 64 pixels allow 6144 / 8 = 768 bytes. The next check wants more than
    // 90% of that, at least 692 bytes, so that a needlessly small file does not pass.
    EXPECT_LE(rated.bytes.size(), 96u * 64 / 8);
    EXPECT_GT(rated.bytes.size(), 96u * 64 / 8 * 0.9);

    request.target = EncodeRequest::Target::Psnr;
    request.psnr = 34;
    const Encoded reached = Encode(image, request);
    ASSERT_NE(reached.code, nullptr);
    CColorImage decoded;
    // The PSNR is measured on a fresh decode and not read from the encoder's figures, so a wrong
    // figure cannot satisfy the target.
    ASSERT_TRUE(DecodeCode(*reached.code, 1.0, -1, decoded));
    EXPECT_GE(MeasureColor(image, decoded).psnr611, 34);
}

// The run's contract in colour: progress to 100 and the image error on completion; a stop
// request hands out nothing.
TEST(ColorCode, RunReportsAndStops)
{
    const CColorImage image = Picture(64, 40, 8);
    EncodeRequest request = Quality(50, ChromaLayout::Half);
    request.format = EncodeRequest::Format::Adaptive;
    // The encoder is called directly because the Encode helper keeps its run context to itself,
    // and this test has to look into it.
    CRunContext run;
    EncodeFigures figures;
    ASSERT_NE(EncodeImage(image, request, run, figures), nullptr);
    EXPECT_EQ(run.m_nProgress, 100);
    EXPECT_GT(run.m_nImageError, 0);
    EXPECT_EQ(run.m_nImageError, figures.imageError);

    CRunContext stopped;
    // The stop is set before the encode begins, so the outcome does not depend on timing.
    stopped.m_bStop = 1;
    EXPECT_EQ(EncodeImage(image, request, stopped, figures), nullptr);
    // The figures were filled by the finished encode above, so the stopped call has to write this
    // itself; it is not the default of a fresh object.
    EXPECT_FALSE(figures.completed);
}

// A grey picture in a colour raster is one plane, the very file of its grey encode; a grey
// code decodes to colour as R = G = B.
TEST(ColorCode, GreyPictureIsOnePlane)
{
    CColorImage image = Picture(40, 24, 9);
    CGrayImage grey;
    grey.Allocate(40, 24);
    for (size_t i = 0; i < size_t{40} * 24; ++i) {
        // The first channel is copied over all three and also into the grey picture, so both
        // encodes start from the same samples.
        std::fill_n(image.Pixels() + 3 * i, 3, image.Pixels()[3 * i]);
        grey.m_pPixels[i] = image.Pixels()[3 * i];
    }
    const Encoded e = Encode(image, Quality(60, ChromaLayout::Half));
    ASSERT_NE(e.code, nullptr);
    EXPECT_EQ(e.code->Channels(), 1);
    EncodeRequest request = Quality(60, ChromaLayout::Half);
    request.format = EncodeRequest::Format::Adaptive;
    CRunContext run;
    EncodeFigures figures;
    auto greyCode = EncodeImage(grey, request, run, figures);
    CMemFile file;
    greyCode->Write(file);
    // Equality of the bytes shows that nothing in the file tells which kind of raster it came
    // from.
    EXPECT_EQ(file.Data(), e.bytes);

    CColorImage decoded;
    CGrayImage plain;
    // The type of the output picks the colour or the grey decode. Enlarging and stopping after 3
    // passes check that the two also agree away from the plain full decode.
    ASSERT_TRUE(DecodeCode(*e.code, 2.0, 3, decoded));
    ASSERT_TRUE(DecodeCode(*e.code, 2.0, 3, plain));
    for (size_t i = 0; i < size_t{80} * 48; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(decoded.Pixels()[3 * i + c], plain.m_pPixels[i]);
}

// Damaged files are refused: every truncation, every flipped byte, and heads whose checksum
// was made right around a wrong field.
TEST(ColorCode, DamagedFilesAreRefused)
{
    const Encoded e = Encode(Picture(37, 21, 4), Quality(50, ChromaLayout::Half));
    ASSERT_NE(e.code, nullptr);
    const std::vector<uint8_t>& good = e.bytes;
    // Each length from 0 up to one byte short of the whole file is tried, so the reader also meets
    // cuts inside the head.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(CColorCode::FromBytes(good.data(), n), nullptr) << "cut at " << n;
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> bad = good;
        // XOR with a value other than zero changes the byte whatever it was, so no round of this
        // loop tests the intact file by accident.
        bad[i] ^= 0x5A;
        EXPECT_EQ(CColorCode::FromBytes(bad.data(), bad.size()), nullptr) << "byte " << i;
    }
    // Stores a matching checksum in bytes 10 and 11, low byte first: 0x1234 would be stored as
    // 0x34, 0x12. Without it a patched file would already be refused for its checksum, and the
    // checks of the single fields would go untested.
    auto resealed = [](std::vector<uint8_t> bytes) {
        const uint16_t crc = adaptive::ContainerChecksum(bytes.data(), bytes.size());
        bytes[10] = static_cast<uint8_t>(crc);
        bytes[11] = static_cast<uint8_t>(crc >> 8);
        return bytes;
    };
    // One wrong field: the text shown on failure, the offset of the byte and the value put there.
    struct Patch {
        const char* what;
        size_t at;
        uint8_t value;
    } const patches[] = {{"chroma layout 2", 8, 2},
                         {"two planes", 9, 2},
                         {"reserved byte", 14, 1},
                         {"width 0", 4, 0},
                         {"plane length too long", 20, 0xFF},
                         {"no passes", 17, 0},
                         {"contrast bits 0", 19, 0x60}};
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        bad[p.at] = p.value;
        // The width takes two bytes, so both have to be cleared for it to be 0.
        if (p.at == 4)
            bad[5] = 0;
        // Sealing comes after the last change to the bytes; done earlier, the checksum would not
        // match them.
        bad = resealed(bad);
        EXPECT_EQ(CColorCode::FromBytes(bad.data(), bad.size()), nullptr) << p.what;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(CColorCode::FromBytes(longer.data(), longer.size()), nullptr) << "a byte beyond";
    // The first refusal may come from the checksum alone. Sealed again, the file has only its
    // extra byte against it, so the length itself has to be checked.
    longer = resealed(longer);
    EXPECT_EQ(CColorCode::FromBytes(longer.data(), longer.size()), nullptr) << "sealed beyond";
    // The counterpart to all the refusals: the untouched bytes are accepted, so a reader that
    // refused everything would fail here.
    EXPECT_NE(CColorCode::FromBytes(good.data(), good.size()), nullptr);
}

}  // namespace
