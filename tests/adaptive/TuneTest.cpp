// The encoder's tunings: --tune psnr writes, byte for byte, the files that the encoder wrote
// before the perceptual tuning existed (the hashes below were taken from that encoder); every
// tuning's file decodes to the encoder's own picture, the same on every path.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveKernel.h"
#include "codec/adaptive/ColorCode.h"
#include "image/ImageMetrics.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each row of kCases is turned into an encode request, encoded in memory, and judged by the bytes
// written. One test sets the PSNR tuning and compares the file's hash with the row's; the other
// leaves the tuning at the request's default, expects a different hash, and then reads the bytes
// back to check the decoded picture against the figures the encoder reported. Source pictures are
// loaded again from the test data for each use, so no state passes between cases.
uint64_t Fnv1a64(const std::vector<uint8_t>& data)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : data) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A failed read is recorded as a test failure but does not stop the caller, which goes on with the
// image as it is.
void Grey(const std::string& file, CGrayImage& image)
{
    CFile in(TestData(file), CFile::modeRead);
    EXPECT_TRUE(image.ReadImage(in));
}

// A colour photograph of sorts: the camera's picture in three different channels.
CColorImage Colour(const std::string& file)
{
    CGrayImage grey;
    Grey(file, grey);
    CColorImage image(grey.m_nWidth, grey.m_nHeight);
    for (int y = 0; y < grey.m_nHeight; ++y)
        for (int x = 0; x < grey.m_nWidth; ++x) {
            const int v = grey.m_pPixels[static_cast<size_t>(y) * grey.m_nWidth + x];
            image.At(x, y)[0] = static_cast<uint8_t>(v);
            image.At(x, y)[1] = static_cast<uint8_t>(255 - v);
            // The remainder makes bright samples wrap to dark ones: v = 255 at x = 130 gives 1025
            // / 4 = 256, stored as 0, while v = 200 at x = 101 gives 802 / 4 = 200. The stored
            // hashes depend on this formula, so changing it invalidates the colour rows.
            image.At(x, y)[2] = static_cast<uint8_t>((v * 3 + x * 2) / 4 % 256);
        }
    return image;
}

struct Case {
    const char* name;
    const char* file;
    bool colour;
    EncodeRequest::Target target;
    double value;  // quality, rate or PSNR
    int effort;
    EncodeRequest::Chroma chroma;
    uint64_t hash;  // of the file the encoder wrote before the perceptual tuning
};

// Only the field that belongs to the row's target takes its value; the others get fixed fillers
// (75, 0 and 0). The tuning is left untouched, which is what the second test relies on.
EncodeRequest RequestOf(const Case& c)
{
    EncodeRequest r;
    r.format = EncodeRequest::Format::Adaptive;
    r.target = c.target;
    r.quality = c.target == EncodeRequest::Target::Quality ? c.value : 75;
    r.bitsPerPixel = c.target == EncodeRequest::Target::BitsPerPixel ? c.value : 0;
    r.psnr = c.target == EncodeRequest::Target::Psnr ? c.value : 0;
    r.effort = c.effort;
    r.chroma = c.chroma;
    return r;
}

// Returns the written file's bytes, or an empty vector if encoding yields no code, which callers
// must check before using them. The figures are copied out only on success.
std::vector<uint8_t> Encode(const Case& c, const EncodeRequest& request, int threads = 0,
                            bool reference = false, EncodeFigures* measured = nullptr)
{
    CRunContext run;
    run.m_nThreads = threads;
    run.m_bReference = reference;
    EncodeFigures figures;
    std::unique_ptr<CCode> code;
    if (c.colour) {
        code = EncodeImage(Colour(c.file), request, run, figures);
    } else {
        CGrayImage grey;
        Grey(c.file, grey);
        code = EncodeImage(grey, request, run, figures);
    }
    if (!code)
        return {};
    // The time an encoding took varies from run to run, so it is zeroed before writing; otherwise
    // neither the hashes nor the comparison of two encodings could be repeated.
    code->SetEncodingTime(0);
    if (measured)
        *measured = figures;
    CMemFile file;
    code->Write(file);
    return file.Data();
}

using Target = EncodeRequest::Target;
using Chroma = EncodeRequest::Chroma;

// The chroma layout is filled in for grey rows as well, since the request always carries one.
const Case kCases[] = {
    {"grey q75", "camera131x97.bmp", false, Target::Quality, 75, 0, Chroma::Half,
     0x35a4c6e50908b4bdull},
    {"grey q30 effort 1", "camera131x97.bmp", false, Target::Quality, 30, 1, Chroma::Half,
     0x3d56e443f5ede757ull},
    {"grey q85 effort 9", "camera131x97.bmp", false, Target::Quality, 85, 9, Chroma::Half,
     0x67aa296659963d36ull},
    {"grey 0.5 bpp", "camera128.bmp", false, Target::BitsPerPixel, 0.5, 0, Chroma::Half,
     0x3daa6b703a36b758ull},
    {"grey 34 dB effort 3", "camera128.bmp", false, Target::Psnr, 34, 3, Chroma::Half,
     0x9380f6bed6c077f0ull},
    {"colour 4:2:0 q60", "camera131x97.bmp", true, Target::Quality, 60, 0, Chroma::Half,
     0x99a2cd7583b86856ull},
    {"colour 4:4:4 1 bpp", "camera128.bmp", true, Target::BitsPerPixel, 1.0, 0, Chroma::Full,
     0xa72d96182b5866dfull},
    {"colour 4:2:0 35 dB effort 7", "camera131x97.bmp", true, Target::Psnr, 35, 7, Chroma::Half,
     0x852180eb40ff5bc4ull},
};

}  // namespace

TEST(Tuning, PsnrWritesTheFilesOfTheEncoderBeforeIt)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EncodeRequest r = RequestOf(c);
        r.tune = EncodeRequest::Tune::Psnr;
        const std::vector<uint8_t> bytes = Encode(c, r);
        ASSERT_FALSE(bytes.empty());
        // Sixteen hex digits and the terminator take 17 of the 20 bytes. A mismatch then prints
        // the new hash in the same notation as the table.
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, Fnv1a64(bytes));
        EXPECT_EQ(Fnv1a64(bytes), c.hash) << "0x" << hex;
    }
}

// The perceptual tuning changes the decisions (and only them): its file reads back and decodes
// to the picture whose error the encoder reported, on the reference path as on the engine,
// and a rate is still never passed.
TEST(Tuning, PerceptualChangesOnlyTheEncodersChoices)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EncodeRequest r = RequestOf(c);
        EncodeFigures figures;
        const std::vector<uint8_t> bytes = Encode(c, r, 0, false, &figures);
        ASSERT_FALSE(bytes.empty());
        // Guards against the default tuning having no effect: equal hashes would mean that it
        // wrote the PSNR tuning's file.
        EXPECT_NE(Fnv1a64(bytes), c.hash);
        // The same request on one thread and the reference path must give identical bytes, so
        // neither the thread count nor the faster path may influence a decision.
        EXPECT_EQ(Encode(c, r, 1, true), bytes);
        if (c.target == Target::BitsPerPixel) {
            CGrayImage grey;
            Grey(c.file, grey);
            // The rate counts the whole file, head included, in bits per pixel: 0.5 for a 128 by
            // 128 picture allows 0.5 * 16384 / 8 = 1024 bytes.
            EXPECT_LE(bytes.size(), c.value * grey.m_nWidth * grey.m_nHeight / 8);
        }
        CMemFile in(bytes);
        const std::unique_ptr<CCode> back = ReadAnyCode(in);
        ASSERT_TRUE(back);
        if (c.colour) {
            CColorImage decoded;
            ASSERT_TRUE(DecodeCode(*back, 1.0, -1, decoded));
            const double psnr = MeasureColor(Colour(c.file), decoded).psnr611;
            // The tolerance only absorbs floating-point noise; the encoder's figure must describe
            // this very picture.
            EXPECT_NEAR(psnr, figures.psnr, 1e-9);
            if (c.target == Target::Psnr) {
                EXPECT_GE(psnr, c.value);
            }
        } else {
            CGrayImage source, decoded;
            Grey(c.file, source);
            ASSERT_TRUE(DecodeCode(*back, 1.0, -1, decoded));
            const double mse = MeanSquaredError(decoded, source);
            // The reported error is a whole number, so the measured one is truncated first: 12.9
            // matches 12. The PSNR check below uses the untruncated value, as the fraction could
            // decide whether the target is met.
            EXPECT_EQ(static_cast<int32_t>(mse), figures.imageError);
            if (c.target == Target::Psnr) {
                EXPECT_GE(PeakSignalToNoiseRatio(mse), c.value);
            }
        }
    }
}
