// The restoration filter in TYX version 3 files: the description the encoder stores reads back,
// the decode is the filter applied to the unfiltered decode, the figures are the final
// decode's, targets hold with the description counted, every path and thread count writes the
// same file, and damaged descriptions are refused.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveKernel.h"
#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/adaptive/RangeEncoder.h"
#include "image/ImageMetrics.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

// Returns void because ASSERT_TRUE leaves by a plain return. A failed read therefore ends this
// helper and marks the test failed, but the calling test runs on.
void ReadCamera(CGrayImage& image)
{
    CFile in(TestData("camera256.bmp"), CFile::modeRead);
    ASSERT_TRUE(image.ReadImage(in));
}

// Colour edges over smooth shades and a little noise: the ringing the filter is for.
CColorImage ColourPicture(int w, int h)
{
    CColorImage image(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    // The seed is fixed and the raw words are used, so one size gives the same picture on each
    // call and with every standard library.
    std::mt19937 random(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stripes 11 pixels wide along a row, moving left by two pixels per row: at y = 0, x =
            // 0 to 10 gives -50 and x = 11 to 21 gives 70.
            const int edge = ((x + 2 * y) / 11) % 2 ? 70 : -50;
            // The stripe reaches the channels in different amounts and signs. An edge of 70 adds
            // 70, -17 and 23, one of -50 adds -50, 12 and -16, so colour changes across it as well
            // as brightness.
            const int v[3] = {120 + edge + (x > w / 2 ? 30 : 0), 110 + x / 3 - edge / 4,
                              150 - y / 2 + edge / 3};
            for (int c = 0; c < 3; ++c)
                image.At(x, y)[c] = static_cast<uint8_t>(
                    std::clamp(v[c] + static_cast<int>(random() % 9) - 4, 0, 255));
        }
    return image;
}

// One encode's results. When the encoder gives no code, the pointer is null and bytes stays empty,
// so tests assert code before using the rest.
struct Encoded {
    std::unique_ptr<CCode> code;
    EncodeFigures figures;
    std::vector<uint8_t> bytes;
};

// Takes the request by value, since it sets the format on its own copy, and serialises the code to
// memory so that tests can compare, change and reread whole files.
template <class Image>
Encoded Encode(const Image& image, EncodeRequest request, int threads = 0, bool reference = false)
{
    request.format = EncodeRequest::Format::Adaptive;
    CRunContext run;
    run.m_nThreads = threads;
    run.m_bReference = reference;
    Encoded e;
    e.code = EncodeImage(image, request, run, e.figures);
    if (e.code) {
        // Set before Write, so that the time an encode took cannot make two otherwise equal files
        // differ.
        e.code->SetEncodingTime(0);
        CMemFile file;
        e.code->Write(file);
        e.bytes = file.Data();
    }
    return e;
}

// Puts value into the one field that target selects; the other two keep their defaults. Quality
// 20, for example, leaves bitsPerPixel and psnr as EncodeRequest starts them.
EncodeRequest Request(EncodeRequest::Target target, double value, int effort = 0)
{
    EncodeRequest r;
    r.target = target;
    r.quality = target == EncodeRequest::Target::Quality ? value : r.quality;
    r.bitsPerPixel = target == EncodeRequest::Target::BitsPerPixel ? value : r.bitsPerPixel;
    r.psnr = target == EncodeRequest::Target::Psnr ? value : r.psnr;
    r.effort = effort;
    return r;
}

// The two stages are switched separately, so either one alone counts as a filter in use.
bool On(const RestoreParams& p)
{
    return p.enabled || p.wiener;
}

// Copies width times height bytes in one run, the rows following each other without gaps. The
// size_t keeps the product out of int arithmetic.
std::vector<uint8_t> Pixels(const CGrayImage& image)
{
    return {image.m_pPixels, image.m_pPixels + size_t{image.m_nWidth} * image.m_nHeight};
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot return from a function that gives back a value. A
// failed decode is recorded and the comparison that follows still runs.
std::vector<uint8_t> Decode(const CAdaptiveCode& code, double scale)
{
    CGrayImage picture;
    EXPECT_TRUE(DecodeCode(code, scale, -1, picture));
    return Pixels(picture);
}

// A plane's decode against its decode without the filter, restored afterwards.
void ExpectTheFiltersDecode(const CAdaptiveCode& plane)
{
    // The copy differs from the plane in its restoration alone: default parameters have both
    // stages off, so its decode is the picture just before the filter.
    CAdaptiveCode bare = plane;
    bare.SetRestore({});
    for (int scaleLog : {-1, 0}) {
        SCOPED_TRACE("scale 2^" + std::to_string(scaleLog));
        const double scale = std::ldexp(1.0, scaleLog);
        CGrayImage unfiltered;
        ASSERT_TRUE(DecodeCode(bare, scale, -1, unfiltered));
        const std::vector<uint8_t> before = Pixels(unfiltered);
        // Filters the bare decode in place through the public function, which makes it the
        // expected picture for the decoder's own result at this scale.
        Restore(unfiltered, plane.Restoration(), scaleLog, 1);
        EXPECT_EQ(Decode(plane, scale), Pixels(unfiltered));
        // Below the code's size the filter is not applied; at it, it changes the picture.
        if (scaleLog == 0) {
            // Without this, a filter that did nothing would pass the equality above.
            EXPECT_NE(Pixels(unfiltered), before);
        } else if (scaleLog < 0) {
            EXPECT_EQ(Pixels(unfiltered), before);
        }
    }
    // Larger sizes enlarge the restored picture.
    const std::vector<uint8_t> own = Decode(plane, 1);
    // Twice the width and twice the height need four times the bytes. The input is the filtered
    // decode at scale 1, so filtering after the enlargement would show as a difference.
    std::vector<uint8_t> zoomed(own.size() * 4);
    Zoom(own.data(), plane.Width(), plane.Height(), plane.Width(), 1, zoomed.data());
    EXPECT_EQ(Decode(plane, 2), zoomed);
}

// The bytes of a grey version 3 file with another restoration stream, resealed.
std::vector<uint8_t> WithStream(std::vector<uint8_t> bytes, const std::vector<uint8_t>& stream)
{
    // The plane's body begins here with the stream's length in two bytes, low byte first; the
    // stream itself starts at + 2.
    const size_t at = CAdaptiveCode::kHeadSize + CAdaptiveCode::kPlaneHeadSize;
    const size_t old = bytes[at] | (size_t(bytes[at + 1]) << 8);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + old));
    // The old stream is gone by now, so the new one goes in at the same index. Iterators are taken
    // afresh from begin(), as the erase and the insert may invalidate earlier ones.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2), stream.begin(), stream.end());
    bytes[at] = static_cast<uint8_t>(stream.size());
    bytes[at + 1] = static_cast<uint8_t>(stream.size() >> 8);
    // The body runs from the two length bytes to the end of the file, so its stored length, four
    // bytes with the lowest first, changes with the stream's size.
    const uint32_t body = static_cast<uint32_t>(bytes.size() - at);
    for (int i = 0; i < 4; ++i)
        bytes[CAdaptiveCode::kHeadSize + 4 + i] = static_cast<uint8_t>(body >> (8 * i));
    // Computed last, after the stream and both lengths are in place; a checksum taken earlier
    // would not match them, and the reader would report that instead of the damage under test.
    const uint16_t crc = adaptive::ContainerChecksum(bytes.data(), bytes.size());
    bytes[10] = static_cast<uint8_t>(crc);
    bytes[11] = static_cast<uint8_t>(crc >> 8);
    return bytes;
}

// Codes the parameters with fresh bins and no check of their values, so it can also produce
// streams that the reader must refuse.
std::vector<uint8_t> StreamOf(RestoreParams p, int columns, int rows)
{
    RangeEncoder encoder;
    RestoreBins bins;
    CodeRestore(encoder, bins, p, columns, rows, 0);
    return encoder.Finish();
}

}  // namespace

// Grey and colour: the filter is chosen, stored, read back, applied by the decoder after the
// deblocking filter, and the figures are those of that decode. The quickest efforts skip it.
TEST(AdaptiveRestoreCode, TheStoredFilterIsTheDecodersLastStep)
{
    CGrayImage camera;
    ReadCamera(camera);
    for (double quality : {20.0, 60.0}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const Encoded e = Encode(camera, Request(EncodeRequest::Target::Quality, quality));
        ASSERT_TRUE(e.code);
        const auto& code = static_cast<const CAdaptiveCode&>(*e.code);
        // An encode that chose no filter would leave the checks below with nothing to show.
        ASSERT_TRUE(On(code.Restoration()));
        CodeFault fault = CodeFault::None;
        auto back = CAdaptiveCode::FromBytes(e.bytes.data(), e.bytes.size(), &fault);
        ASSERT_TRUE(back) << CodeFaultText(fault);
        EXPECT_TRUE(back->Restoration() == code.Restoration());
        // Writing the code that was read must give the file again, byte for byte.
        EXPECT_EQ(back->Bytes(), e.bytes);
        ExpectTheFiltersDecode(*back);

        const std::vector<uint8_t> shown = Decode(*back, 1), original = Pixels(camera);
        // 64 bits are needed: 65536 pixels with a squared difference of up to 65025 can sum to
        // about 4.26e9, beyond a 32-bit int.
        int64_t error = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            error += (shown[i] - original[i]) * (shown[i] - original[i]);
        // The figure is the mean squared error in whole units, the fraction dropped by the integer
        // division.
        EXPECT_EQ(e.figures.imageError, error / static_cast<int64_t>(shown.size()));
    }
    for (int effort : {1, 2}) {
        const Encoded quick = Encode(camera, Request(EncodeRequest::Target::Quality, 20, effort));
        ASSERT_TRUE(quick.code);
        EXPECT_FALSE(On(static_cast<const CAdaptiveCode&>(*quick.code).Restoration())) << effort;
    }

    const CColorImage colour = ColourPicture(150, 110);
    const Encoded c = Encode(colour, Request(EncodeRequest::Target::Quality, 30));
    ASSERT_TRUE(c.code);
    CodeFault fault = CodeFault::None;
    auto back = CColorCode::FromBytes(c.bytes.data(), c.bytes.size(), &fault);
    ASSERT_TRUE(back) << CodeFaultText(fault);
    // The first plane must have a filter. The others may have none, so the loop compares their
    // parameters in any case but checks the filtered decode just where a stage is on.
    ASSERT_TRUE(On(back->m_planes[0].Restoration()));
    for (int p = 0; p < CColorCode::kPlanes; ++p) {
        SCOPED_TRACE("plane " + std::to_string(p));
        const auto& written = static_cast<const CColorCode&>(*c.code).m_planes[p];
        EXPECT_TRUE(back->m_planes[p].Restoration() == written.Restoration());
        if (On(back->m_planes[p].Restoration()))
            ExpectTheFiltersDecode(back->m_planes[p]);
    }
    CColorImage decoded;
    ASSERT_TRUE(DecodeCode(*back, 1.0, -1, decoded));
    EXPECT_NEAR(c.figures.psnr, MeasureColor(colour, decoded).psnr611, 1e-9);
}

// A rate is never passed because of the description; a PSNR is still reached.
TEST(AdaptiveRestoreCode, TargetsHoldWithTheDescriptionCounted)
{
    CGrayImage camera;
    ReadCamera(camera);
    const CColorImage colour = ColourPicture(160, 96);
    for (double bpp : {0.1, 0.25, 1.0}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        const Encoded grey = Encode(camera, Request(EncodeRequest::Target::BitsPerPixel, bpp));
        ASSERT_TRUE(grey.code);
        // At 0.1 bits per pixel the budget is 819.2 bytes, floored to 819. The next check wants
        // more than 778.05, so the encoder must also use the room it has.
        EXPECT_LE(grey.bytes.size(), std::floor(bpp * 256 * 256 / 8));
        EXPECT_GT(grey.bytes.size(), std::floor(bpp * 256 * 256 / 8) * 0.95);
        // Colour gets twice the rate: for bpp 0.25 that is 0.5 x 160 x 96 / 8 = 960 bytes. Just
        // the upper bound is checked here.
        const Encoded c = Encode(colour, Request(EncodeRequest::Target::BitsPerPixel, 2 * bpp));
        ASSERT_TRUE(c.code);
        EXPECT_LE(c.bytes.size(), std::floor(2 * bpp * 160 * 96 / 8));
    }
    for (double psnr : {30.0, 38.0}) {
        const Encoded grey = Encode(camera, Request(EncodeRequest::Target::Psnr, psnr));
        ASSERT_TRUE(grey.code);
        EXPECT_GE(grey.figures.psnr, psnr);
        const Encoded c = Encode(colour, Request(EncodeRequest::Target::Psnr, psnr));
        ASSERT_TRUE(c.code);
        EXPECT_GE(c.figures.psnr, psnr);
    }
}

// The reference path and the engine, both kernels, any thread count: the same file, filter
// included.
TEST(AdaptiveRestoreCode, SameFileOnEveryPathAndThreadCount)
{
    CGrayImage camera;
    ReadCamera(camera);
    const CColorImage colour = ColourPicture(97, 75);
    const EncodeRequest q = Request(EncodeRequest::Target::Quality, 25);
    const EncodeRequest rate = Request(EncodeRequest::Target::BitsPerPixel, 0.4);
    // The reference path on one thread makes the files that the loop's encodes, with reference
    // left false, must match.
    const Encoded grey = Encode(camera, rate, 1, true), c = Encode(colour, q, 1, true);
    ASSERT_TRUE(grey.code && c.code);
    ASSERT_TRUE(On(static_cast<const CAdaptiveCode&>(*grey.code).Restoration()));
    for (bool portable : {false, true})
        for (int threads : {1, 3, 8}) {
            ForcePortable(portable);
            // EXPECT rather than ASSERT matters here: an early return would skip the reset below
            // and leave the portable setting on for later tests.
            EXPECT_EQ(Encode(camera, rate, threads).bytes, grey.bytes)
                << threads << " threads" << (portable ? ", portable" : "");
            EXPECT_EQ(Encode(colour, q, threads).bytes, c.bytes)
                << threads << " threads" << (portable ? ", portable" : "");
            ForcePortable(false);
        }
}

// Descriptions out of range, cut, with bytes left over or past the body: a damaged file; a
// changed byte without the checksum mended: a checksum fault.
TEST(AdaptiveRestoreCode, DamagedDescriptionsAreRefused)
{
    CGrayImage camera;
    ReadCamera(camera);
    const Encoded e = Encode(camera, Request(EncodeRequest::Target::Quality, 30));
    ASSERT_TRUE(e.code);
    const auto& code = static_cast<const CAdaptiveCode&>(*e.code);
    ASSERT_TRUE(On(code.Restoration()));
    const int columns = RestoreRegions(256), rows = RestoreRegions(256);
    const std::vector<uint8_t> good = StreamOf(code.Restoration(), columns, rows);
    // Putting the unchanged description back must give the same file. This shows that the offsets,
    // lengths and checksum are right, so the refusals below come from the changes made.
    ASSERT_EQ(WithStream(e.bytes, good), e.bytes);

    RestoreParams onePreset = code.Restoration();
    onePreset.enabled = true;
    // The count includes entry 0, which means off, so a count of 1 leaves an enabled first stage
    // nothing to choose.
    onePreset.presets = 1;
    RestoreParams indexOut = code.Restoration();
    indexOut.enabled = true;
    // Three presets allow the indices 0 to 2. Entries 1 and 2 are filled with valid values and
    // every region then asks for 3, so the index is what is wrong.
    indexOut.presets = 3;
    indexOut.preset[1] = {4, 1};
    indexOut.preset[2] = {8, 2};
    indexOut.index.assign(indexOut.index.size(), 3);
    std::vector<uint8_t> longer = good;
    longer.push_back(0x5A);
    longer.push_back(0xA5);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"one preset", WithStream(e.bytes, StreamOf(onePreset, columns, rows))},
        {"index beyond the presets", WithStream(e.bytes, StreamOf(indexOut, columns, rows))},
        {"bytes left over", WithStream(e.bytes, longer)},
        {"cut in half", WithStream(e.bytes, cut)},
    };
    // A length past the body.
    std::vector<uint8_t> past = e.bytes;
    const size_t at = CAdaptiveCode::kHeadSize + CAdaptiveCode::kPlaneHeadSize;
    // Claims a stream of 65535 bytes while the rest of the file stays as it was. The checksum is
    // then mended so that the length itself is what gets refused.
    past[at] = past[at + 1] = 0xFF;
    const uint16_t crc = adaptive::ContainerChecksum(past.data(), past.size());
    past[10] = static_cast<uint8_t>(crc);
    past[11] = static_cast<uint8_t>(crc >> 8);
    cases.push_back({"length past the body", past});
    for (const Case& c : cases) {
        // Starts at None for each case, so that the comparison below proves this call set the
        // fault.
        CodeFault fault = CodeFault::None;
        EXPECT_FALSE(CAdaptiveCode::FromBytes(c.bytes.data(), c.bytes.size(), &fault)) << c.name;
        EXPECT_EQ(fault, CodeFault::Damaged) << c.name;
    }
    // Random changes of the stream, resealed: refused as damaged, or read and decoded at
    // every scale (the sanitizer builds watch the filter's reads).
    std::mt19937 random(17);
    for (int trial = 0; trial < 120; ++trial) {
        std::vector<uint8_t> stream = good;
        // The XOR value is 1 to 255 and never 0, so each step changes a byte, though a later step
        // on the same byte may undo an earlier one. Trials make one, two or three changes in turn.
        for (int k = 0; k < 1 + trial % 3; ++k)
            stream[random() % stream.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        const std::vector<uint8_t> bytes = WithStream(e.bytes, stream);
        CodeFault fault = CodeFault::None;
        auto read = CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), &fault);
        // Either outcome is accepted, since a changed stream may still describe a valid filter; a
        // refusal must then be Damaged, because the checksum was mended.
        if (!read) {
            EXPECT_EQ(fault, CodeFault::Damaged) << trial;
            continue;
        }
        for (double scale : {0.5, 1.0, 2.0}) {
            CGrayImage picture;
            EXPECT_TRUE(DecodeCode(*read, scale, 2, picture)) << trial;
        }
    }
    std::vector<uint8_t> changed = e.bytes;
    // Flips one bit in the middle of the stream, past the two length bytes, and leaves the
    // checksum alone, so the reader must name the checksum and not the description.
    changed[at + 2 + good.size() / 2] ^= 0x10;
    CodeFault fault = CodeFault::None;
    EXPECT_FALSE(CAdaptiveCode::FromBytes(changed.data(), changed.size(), &fault));
    EXPECT_EQ(fault, CodeFault::Checksum);
}
