// The one encode result: the file's bytes and the figures of its default decode, measured once
// by EncodeImage, and the run loop the front ends watch an encode with.

#include "codec/CodeFormat.h"
#include "codec/RunLoop.h"
#include "image/ImageMetrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Smooth colour shapes with an edge and some texture, every channel different.
CColorImage Picture(int w, int h)
{
    CColorImage image(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // s stays within -1 and 1, which keeps the three channels between 30 and 230, so the
            // clamp below does not flatten any of the shapes.
            const double s = std::sin(x * 0.23) * std::cos(y * 0.19);
            const double v[3] = {120 + 70 * s + (x > w / 2 ? 40 : -20),
                                 100 + 50 * std::cos(x * 0.1) + (x * y) % 9,
                                 140 - 60 * s + (y > h / 2 ? 30 : 0)};
            for (int c = 0; c < 3; ++c)
                image.At(x, y)[c] = static_cast<uint8_t>(std::fmin(255, std::fmax(0, v[c])));
        }
    return image;
}

void Luma(const CColorImage& picture, CGrayImage& luma)
{
    // ToLuma writes through the raw pixel pointer, so the image needs its storage first.
    luma.Allocate(picture.Width(), picture.Height());
    picture.ToLuma(luma.m_pPixels);
}

// Every figure of a result against a reader of its bytes: the code read back from them, its
// default decode measured here against the source.
TEST(EncodeResult, HoldsTheFileAndTheFiguresOfWhatItsReaderDecodes)
{
    using Format = EncodeRequest::Format;
    using Target = EncodeRequest::Target;
    struct Case {
        const char* name;
        bool colour;  // the source: colour, or its luma
        Format format;
        Target target;
        double value;  // the quality, rate or PSNR
        bool grey;
        bool fullChroma;
        int planes;  // measured
        bool met;
    };
    // Planes follow the code rather than the source: a colour picture gives one plane in the fixed
    // format or when grey is requested. The missed rate is out of reach because 0.01 bits for each
    // of 67 * 45 = 3015 pixels is about 30 bits, under 4 bytes for the whole file.
    const Case cases[] = {
        {"fixed grey", false, Format::Fixed, Target::Quality, 75, false, false, 1, true},
        {"fixed of colour", true, Format::Fixed, Target::Quality, 75, false, false, 1, true},
        {"adaptive grey", false, Format::Adaptive, Target::Quality, 60, false, false, 1, true},
        {"colour 4:2:0", true, Format::Adaptive, Target::Quality, 60, false, false, 3, true},
        {"colour as grey", true, Format::Adaptive, Target::Quality, 60, true, false, 1, true},
        {"colour 4:4:4 rate", true, Format::Adaptive, Target::BitsPerPixel, 2, false, true, 3,
         true},
        {"rate missed", false, Format::Adaptive, Target::BitsPerPixel, 0.01, false, false, 1,
         false},
        {"PSNR reached", true, Format::Adaptive, Target::Psnr, 30, false, false, 3, true},
        {"PSNR missed", true, Format::Adaptive, Target::Psnr, 99, false, false, 3, false},
    };
    // Neither side is a multiple of 8 and both are odd, so partial blocks at the edges and the
    // halving of chroma are exercised too.
    const CColorImage colour = Picture(67, 45);
    CGrayImage grey;
    // This luma is the source of the grey cases and also the reference for colour pictures coded
    // as one plane.
    Luma(colour, grey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeRequest request;
        request.format = c.format;
        request.grey = c.grey;
        request.chroma = c.fullChroma ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
        // The chained conditional below is an lvalue, so the value lands in the one field that the
        // target names; the other two keep their defaults.
        request.target = c.target;
        (c.target == Target::Quality        ? request.quality
         : c.target == Target::BitsPerPixel ? request.bitsPerPixel
                                            : request.psnr) = c.value;
        request.seeded = true;
        CRunContext run;
        EncodeMeasures withSsim;
        withSsim.ssim = true;
        const EncodeResult result = c.colour ? EncodeImage(colour, request, run, withSsim)
                                             : EncodeImage(grey, request, run, withSsim);
        ASSERT_NE(result.code, nullptr);
        const EncodeFigures& f = result.figures;
        // A missed target still yields a complete file with all its figures; targetMet alone
        // reports the miss.
        EXPECT_TRUE(f.completed);
        EXPECT_EQ(f.fileBytes, result.bytes.size());
        EXPECT_EQ(f.targetMet, c.met);
        ASSERT_EQ(f.planes, c.planes);

        // Reading from the bytes alone keeps the encoder's own code object out of the comparison.
        const std::unique_ptr<CCode> read = ReadAnyCode(result.bytes.data(), result.bytes.size());
        ASSERT_NE(read, nullptr);
        // Writing the code again must give the same bytes, which shows that reading lost nothing.
        CMemFile again;
        read->Write(again);
        EXPECT_EQ(again.Data(), result.bytes);
        if (c.planes == 3) {
            CColorImage decoded;
            ASSERT_TRUE(DecodeCode(*read, 1.0, -1, decoded));
            // The doubles are compared exactly, so the encoder has to measure the same decode with
            // the same arithmetic; a close figure fails.
            const ColorMetrics m = MeasureColor(colour, decoded);
            EXPECT_EQ(f.meanSquaredError[0], m.mseY);
            EXPECT_EQ(f.meanSquaredError[1], m.mseCb);
            EXPECT_EQ(f.meanSquaredError[2], m.mseCr);
            EXPECT_EQ(f.measuredPsnr, m.psnr611);
            EXPECT_EQ(f.ssim, m.ssimY);
        } else {
            CGrayImage decoded;
            ASSERT_TRUE(DecodeCode(*read, 1.0, -1, decoded));
            EXPECT_EQ(f.meanSquaredError[0], MeanSquaredError(grey, decoded));
            EXPECT_EQ(f.measuredPsnr, PeakSignalToNoiseRatio(f.meanSquaredError[0]));
            EXPECT_EQ(f.ssim, StructuralSimilarity(grey, decoded));
        }
        // psnr is the measured value capped at 99: 35.2 stays 35.2, while 120 would become 99.
        EXPECT_EQ(f.psnr, std::fmin(f.measuredPsnr, 99.0));

        // Unasked, no SSIM; the bytes and every other figure stay as they were.
        CRunContext plain;
        const EncodeResult unasked =
            c.colour ? EncodeImage(colour, request, plain) : EncodeImage(grey, request, plain);
        EXPECT_EQ(unasked.figures.ssim, -1);
        EXPECT_EQ(unasked.figures.measuredPsnr, f.measuredPsnr);
        EXPECT_EQ(unasked.bytes.size(), result.bytes.size());
    }
}

TEST(RunLoop, PollsOnTheCallerWhileTheWorkRunsOnItsOwnThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    // The poll sets this on the caller's thread while the worker reads it, hence the atomic. The
    // thread ids are plain variables, written on the worker and read only after RunPolled has
    // returned.
    std::atomic<bool> stop{false};
    std::thread::id worker, setUp;
    int polls = 0;
    RunPolled(
        [&] {
            worker = std::this_thread::get_id();
            // The work ends only once the third poll sets stop, so a RunPolled that polled after
            // the work instead of during it would hang here.
            while (!stop)
                std::this_thread::yield();
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (++polls == 3)
                stop = true;
        },
        std::chrono::milliseconds(1), [&] { setUp = std::this_thread::get_id(); });
    // More than three polls are possible, since another may come between setting stop and the
    // worker's end.
    EXPECT_GE(polls, 3);
    EXPECT_NE(worker, caller);
    // The last callback runs on the worker as well, not on the caller.
    EXPECT_EQ(setUp, worker);
}

// Either side's exception reaches the caller once the worker has ended.
TEST(RunLoop, PassesOnAnExceptionOfTheWorkOrOfThePoll)
{
    // An exception that leaves a std::thread's function ends the program, so it has to be caught
    // on the worker and thrown again on the caller with its type kept.
    EXPECT_THROW(
        RunPolled([] { throw std::invalid_argument("work"); }, [] {}, std::chrono::milliseconds(1)),
        std::invalid_argument);

    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    EXPECT_THROW(RunPolled(
                     [&] {
                         while (!stop)
                             std::this_thread::yield();
                         // Set only after the loop, so it tells whether the worker got to its end.
                         ended = true;
                     },
                     [&] {
                         // stop must be set before the throw: otherwise the worker would spin
                         // forever and the wait for it would never finish.
                         stop = true;
                         throw std::runtime_error("poll");
                     },
                     std::chrono::milliseconds(1)),
                 std::runtime_error);
    // Had the exception come out before the worker was waited for, this could still be false, and
    // the worker would go on using locals of a test that had returned.
    EXPECT_TRUE(ended);
}

}  // namespace
