// Whole pictures through EncodePicture and DecodePicture: the version 4 file's alpha, depth,
// lossless code and metadata, the plain pictures still written as version 3, the reader's
// refusals of damaged files and the head read from a file's first bytes.

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/adaptive/AdaptiveContainer.h"
#include "codec/adaptive/Crc16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A smooth picture with a little noise and an alpha of a disc with a soft edge.
CPicture Drawn(uint32_t w, uint32_t h, int channels, int depth, uint32_t seed = 1)
{
    CPicture p;
    p.Allocate(w, h, channels, depth);
    const int max = p.MaxValue();
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same picture on each platform
    // with the same sine results. The added 7 keeps seed 0 from starting the generator at zero.
    uint32_t s = seed * 2654435761u + 7u;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Samples are interleaved, so a pixel starts at x times the channel count; with alpha,
            // its last sample is the alpha.
            uint16_t* px = p.Row(y) + size_t{x} * channels;
            for (int c = 0; c < p.ColourChannels(); ++c) {
                s = s * 1103515245u + 12345u;
                // The noise comes from the generator's upper bits, as the low bits of such a
                // generator repeat quickly. The cast to int must come before the subtraction, or
                // values below 10 would wrap to huge unsigned ones. The noise is at most 0.02
                // either way, so v stays between 0.13 and 0.87: at 8 bits, samples from 33 to 222.
                const double v = 0.5 + 0.35 * std::sin(0.07 * x + 0.05 * y + c) +
                                 0.02 * (static_cast<int>((s >> 16) % 21) - 10) / 10.0;
                px[c] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * max));
            }
            if (p.HasAlpha()) {
                // r is the distance from the centre, 1 at the disc's rim. Alpha is full up to r =
                // 2/3, then falls linearly to 0 at r = 1. In a 45 x 37 picture the rim lies 0.4 x
                // 37 = 14.8 pixels out.
                const double r = std::hypot(x - w / 2.0, y - h / 2.0) / (0.4 * std::min(w, h));
                px[channels - 1] =
                    static_cast<uint16_t>(std::lround(std::clamp(3 - 3 * r, 0.0, 1.0) * max));
            }
        }
    return p;
}

PictureMetadata SomeMetadata()
{
    // The sizes made here, 300, 10 and 48 bytes, are written as numbers in the tests of damaged
    // files, heads, descriptions and box lookup. Change one and those offsets and expectations
    // must change with it.
    PictureMetadata m;
    m.icc.assign(300, 0);
    for (size_t i = 0; i < m.icc.size(); ++i)
        m.icc[i] = static_cast<uint8_t>(i * 7);
    // A big-endian TIFF header whose directory, at offset 8, has no entries. The literal holds
    // zero bytes, so its length comes from sizeof, less the closing zero: 11 - 1 = 10. A string
    // length would stop after the two letters.
    const char exif[] = "MM\0*\0\0\0\x08\0\0";
    m.exif.assign(exif, exif + sizeof exif - 1);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    m.xmp.assign(xmp.begin(), xmp.end());
    return m;
}

EncodeResult Encode(const CPicture& picture, const PictureRequest& request)
{
    // The encoder runs on two threads and must leave the progress at 100. A null code is not
    // caught here, so callers check it before using the code.
    CRunContext run;
    run.m_nThreads = 2;
    EncodeResult result = EncodePicture(picture, request, run);
    EXPECT_EQ(run.m_nProgress.load(), 100);
    return result;
}

// The largest difference between two pictures' samples of one channel.
int MaxDifference(const CPicture& a, const CPicture& b, int channel)
{
    int worst = 0;
    // Each picture is stepped through by its own channel count, so the two may differ in that but
    // must have the same width and height. The samples are promoted to int before the subtraction,
    // so a negative difference does not wrap.
    for (size_t i = 0, n = size_t{a.width} * a.height; i < n; ++i)
        worst = std::max(worst, std::abs(a.samples[i * a.channels + channel] -
                                         b.samples[i * b.channels + channel]));
    return worst;
}

// Stores the checksum of the changed file in bytes 10 and 11, low byte first. A damaged file must
// pass through here to reach the checks behind the checksum; otherwise the reader answers
// Checksum, whatever else is wrong.
void Reseal(std::vector<uint8_t>& file)
{
    const uint16_t crc = adaptive::ContainerChecksum(file.data(), file.size());
    file[10] = static_cast<uint8_t>(crc);
    file[11] = static_cast<uint8_t>(crc >> 8);
}

// Each case goes from source to bytes, to a code read back, to a decoded picture. That picture is
// compared with the source brought to the code's depth, and the code read is then written again to
// compare the bytes.
TEST(PictureCode, RoundTrips)
{
    struct Case {
        const char* what;
        int channels, depth;
        PictureRequest request;
        bool metadata;
        // The depth the code must report, which may be below the source's. With no depth
        // requested, a lossy 16-bit picture is coded at 12 bits, while a lossless one keeps its
        // 16.
        int codeDepth;
        int colourTolerance;  // at the code's depth; 0: exact
    };
    // The other requests are copies of this one, so quality 90 holds for each of them unless the
    // lossless flag is set.
    PictureRequest lossy;
    lossy.base.quality = 90;
    PictureRequest lossless = lossy;
    lossless.lossless = true;
    PictureRequest alphaLossy = lossy;
    alphaLossy.alphaQuality = 60;
    PictureRequest depth12 = lossy;
    depth12.depth = 12;
    PictureRequest stripped = lossy;
    stripped.strip = true;
    PictureRequest lossless12 = lossless;
    lossless12.depth = 12;
    // The products are 8-bit tolerances carried to the code's depth: one 8-bit step is about 16
    // steps at 12 bits and 4 at 10. Each case has alpha, kept metadata, more than 8 bits or
    // lossless coding, which is what makes the file version 4.
    const Case cases[] = {
        {"grey and alpha", 2, 8, lossy, false, 8, 40},
        {"colour and alpha, metadata", 4, 8, lossy, true, 8, 60},
        {"colour, metadata", 3, 8, lossy, true, 8, 60},
        {"grey and alpha by the adaptive code", 2, 8, alphaLossy, false, 8, 40},
        {"16-bit grey at 12 bits", 1, 16, lossy, false, 12, 40 * 16},
        {"10-bit colour at 10 bits", 3, 10, lossy, false, 10, 60 * 4},
        {"16-bit colour and alpha at 12 bits", 4, 16, depth12, true, 12, 60 * 16},
        {"lossless grey", 1, 8, lossless, false, 8, 0},
        {"lossless RGB", 3, 8, lossless, true, 8, 0},
        {"lossless 16-bit RGB and alpha", 4, 16, lossless, false, 16, 0},
        {"lossless 1-bit grey and alpha", 2, 1, lossless, false, 1, 0},
        {"lossless 16-bit grey at 12 bits", 1, 16, lossless12, false, 12, 0},
        {"stripped metadata, alpha", 2, 8, stripped, true, 8, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPicture source = Drawn(45, 37, c.channels, c.depth);
        if (c.metadata)
            source.metadata = SomeMetadata();
        const EncodeResult result = Encode(source, c.request);
        ASSERT_NE(result.code, nullptr);
        // Byte 3 of the file is its format version.
        EXPECT_EQ(result.bytes[3], 4);
        EXPECT_EQ(result.figures.fileBytes, result.bytes.size());
        CodeFault fault = CodeFault::NotCode;
        const auto code = ReadAnyCode(result.bytes.data(), result.bytes.size(), &fault, 1);
        ASSERT_NE(code, nullptr) << CodeFaultText(fault);
        EXPECT_EQ(code->Depth(), c.codeDepth);
        EXPECT_EQ(code->HasAlpha(), source.HasAlpha());
        EXPECT_EQ(code->Lossless(), c.request.lossless);
        CPicture decoded;
        ASSERT_TRUE(DecodePicture(*code, 1, -1, decoded, 1));
        ASSERT_EQ(decoded.width, source.width);
        ASSERT_EQ(decoded.height, source.height);
        ASSERT_EQ(decoded.channels, source.channels);
        EXPECT_EQ(decoded.depth, c.codeDepth);
        // The source at the code's depth, against which the decode is compared.
        CPicture expected = source;
        expected.depth = c.codeDepth;
        // The divisor is the source's maximum, because the depth of the expected picture has
        // already been replaced. A 16-bit 32768 at 12 bits gives 32768 x 4095 / 65535 = 2047.53,
        // so 2048. The lossless 12-bit case has tolerance 0, so the encoder must reduce the depth
        // with the same rounding.
        for (uint16_t& v : expected.samples)
            v = static_cast<uint16_t>(
                std::lround(v * double((1 << c.codeDepth) - 1) / source.MaxValue()));
        for (int ch = 0; ch < source.ColourChannels(); ++ch)
            EXPECT_LE(MaxDifference(decoded, expected, ch), c.colourTolerance) << "channel " << ch;
        // At alpha quality 100 the alpha must come back exactly even when the colour is lossy;
        // below that its error is not checked here.
        if (source.HasAlpha() && c.request.alphaQuality >= 100) {
            EXPECT_EQ(MaxDifference(decoded, expected, source.channels - 1), 0) << "alpha";
        }
        // Stripping must leave the three boxes empty and the code's metadata pointer null, not
        // pointing to an empty set.
        const bool kept = c.metadata && !c.request.strip;
        EXPECT_EQ(decoded.metadata.icc, kept ? source.metadata.icc : std::vector<uint8_t>{});
        EXPECT_EQ(decoded.metadata.exif, kept ? source.metadata.exif : std::vector<uint8_t>{});
        EXPECT_EQ(decoded.metadata.xmp, kept ? source.metadata.xmp : std::vector<uint8_t>{});
        EXPECT_EQ(code->Metadata() != nullptr, kept);
        // The code as it was made writes the same bytes as the code read.
        CMemFile again;
        code->Clone()->Write(again);
        EXPECT_EQ(again.Data(), result.bytes);
    }
}

// A colour picture whose channels are equal everywhere may be coded as one plane (the wide
// code does so): the file holds what its code holds, and decodes to the picture's grey.
TEST(PictureCode, ColourOfGreySamples)
{
    for (const int depth : {8, 12, 16})
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (alpha ? " bits with alpha" : " bits"));
            const CPicture grey = Drawn(40, 30, alpha ? 2 : 1, depth);
            CPicture colour;
            colour.Allocate(grey.width, grey.height, alpha ? 4 : 3, depth);
            for (size_t i = 0, n = size_t{grey.width} * grey.height; i < n; ++i) {
                // The one grey sample goes to red, green and blue alike. The strides differ: 4 or
                // 3 samples a pixel in the colour picture, 2 or 1 in the grey one.
                for (int c = 0; c < 3; ++c)
                    colour.samples[i * colour.channels + c] = grey.samples[i * grey.channels];
                if (alpha)
                    colour.samples[i * 4 + 3] = grey.samples[i * 2 + 1];
            }
            PictureRequest request;
            request.base.quality = 90;
            const EncodeResult result = Encode(colour, request);
            ASSERT_NE(result.code, nullptr);
            const auto code = ReadAnyCode(result.bytes.data(), result.bytes.size(), nullptr, 1);
            ASSERT_NE(code, nullptr);
            CPicture decoded;
            ASSERT_TRUE(DecodePicture(*code, 1, -1, decoded, 1));
            // The channel count follows the code, not the source: a code of one plane decodes to
            // grey, or to grey and alpha, though three colour channels went in.
            EXPECT_EQ(decoded.channels, code->Channels() + (alpha ? 1 : 0));
            // Both sides are brought to an 8-bit scale, since the decoded depth may be below the
            // source's. A 12-bit 2048 divided by 16 and a 16-bit 32768 divided by 256 are both
            // 128.
            const int scale = (1 << (decoded.depth - 8));
            for (size_t i = 0, n = size_t{grey.width} * grey.height; i < n; ++i)
                for (int c = 0; c < code->Channels(); ++c)
                    ASSERT_NEAR(decoded.samples[i * decoded.channels + c] * 1.0 / scale,
                                grey.samples[i * grey.channels] * 1.0 / (1 << (depth - 8)), 40)
                        << i;
        }
}

// Each picture is encoded twice, once through EncodePicture and once through EncodeImage from
// 8-bit pixels prepared here, and the two files must be equal.
TEST(PictureCode, PlainPicturesAreWrittenAsEncodeImageWritesThem)
{
    // 8 bits (or fewer), no alpha, metadata stripped or none, lossy: EncodeImage's very file
    // (version 3; the fixed grid's version 0, which keeps no metadata).
    struct Case {
        const char* what;
        int channels, depth;
        bool metadata, strip;
    };
    const Case cases[] = {
        {"grey", 1, 8, false, false},
        {"colour", 3, 8, false, false},
        {"colour, metadata stripped", 3, 8, true, true},
        {"4-bit grey", 1, 4, false, false},
        {"16-bit grey by the fixed grid", 1, 16, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPicture source = Drawn(40, 33, c.channels, c.depth, 3);
        if (c.metadata)
            source.metadata = SomeMetadata();
        PictureRequest request;
        request.strip = c.strip;
        // The fixed grid is what keeps the 16-bit case plain, even with metadata that nobody asked
        // to strip; the adaptive format would write such a picture as version 4.
        if (c.depth == 16)
            request.base.format = EncodeRequest::Format::Fixed;
        EncodeResult whole = Encode(source, request);
        ASSERT_NE(whole.code, nullptr);
        CRunContext run;
        EncodeResult plain;
        if (c.channels == 1) {
            CGrayImage grey;
            grey.Allocate(40, 33);
            // This must round as EncodePicture does when it goes to 8 bits, or the files would
            // differ. A 4-bit sample is multiplied by 17, so 15 becomes 255; a 16-bit one is
            // divided by 257.
            for (size_t i = 0; i < source.samples.size(); ++i)
                grey.m_pPixels[i] = static_cast<uint8_t>(
                    std::lround(source.samples[i] * 255.0 / source.MaxValue()));
            plain = EncodeImage(grey, request.base, run);
        } else {
            CColorImage rgb(40, 33);
            // Copied without scaling, which holds because the colour cases are 8 bits deep; a
            // colour case of another depth would need the grey branch's scaling.
            for (size_t i = 0; i < source.samples.size(); ++i)
                rgb.Pixels()[i] = static_cast<uint8_t>(source.samples[i]);
            plain = EncodeImage(rgb, request.base, run);
        }
        // The encoding time is part of the file and differs from run to run, so both codes get 0
        // and are written anew instead of comparing the bytes first returned.
        for (EncodeResult* r : {&whole, &plain})
            r->code->SetEncodingTime(0);
        CMemFile a, b;
        whole.code->Write(a);
        plain.code->Write(b);
        EXPECT_EQ(a.Data()[3], c.depth == 16 ? 0 : 3);
        EXPECT_EQ(a.Data(), b.Data());
    }
}

// Runs a decoder pass by pass and checks its 8-bit pictures against the full-depth samples that
// DecodePicture gives for the same code and scale.
TEST(PictureCode, PassByPassAndScales)
{
    // Lossless, lossy at 8 bits and at 12 (the wide decode), of 8- and 16-bit sources.
    PictureRequest lossless;
    lossless.lossless = true;
    PictureRequest lossy;
    lossy.alphaQuality = 50;
    struct Case {
        PictureRequest request;
        int depth;
    };
    for (const Case& c : {Case{lossless, 8}, Case{lossless, 16}, Case{lossy, 8}, Case{lossy, 16}}) {
        const PictureRequest& request = c.request;
        SCOPED_TRACE(std::string(request.lossless ? "lossless" : "lossy") + " of " +
                     std::to_string(c.depth) + " bits");
        const CPicture source = Drawn(64, 48, 4, c.depth, 5);
        const EncodeResult result = Encode(source, request);
        ASSERT_NE(result.code, nullptr);
        const CCode& code = *result.code;
        for (const double scale : {0.125, 0.25, 0.5, 1.0, 2.0, 4.0}) {
            SCOPED_TRACE(scale);
            ASSERT_TRUE(code.OffersScale(scale));
            auto decoder = code.StartDecode(scale, 1);
            ASSERT_NE(decoder, nullptr);
            // 64 and 48 are both multiples of 8, so the sizes are whole at each scale, from 8 x 6
            // to 256 x 192, and the casts drop nothing.
            const uint16_t w = static_cast<uint16_t>(64 * scale),
                           h = static_cast<uint16_t>(48 * scale);
            // The alpha picture must exist at its scaled size before the first pass, so that a
            // viewer can show it from the start.
            ASSERT_NE(decoder->AlphaPicture(), nullptr);
            EXPECT_EQ(decoder->AlphaPicture()->m_nWidth, w);
            if (request.lossless) {
                // Mid-grey before the first pass.
                EXPECT_EQ(decoder->ColorPicture()->Pixels()[0], 128);
            }
            for (int pass = 0; pass < code.DefaultPasses(); ++pass)
                decoder->Pass();
            ASSERT_NE(decoder->ColorPicture(), nullptr);
            EXPECT_EQ(decoder->ColorPicture()->Width(), w);
            EXPECT_EQ(decoder->ColorPicture()->Height(), h);
            EXPECT_EQ(decoder->Picture().m_nWidth, w);
            CPicture decoded;
            // A pass count of -1 must give the same result as the code's default number of passes,
            // which the decoder above has just run.
            ASSERT_TRUE(DecodePicture(code, scale, -1, decoded, 1));
            EXPECT_EQ(decoded.width, w);
            EXPECT_EQ(decoded.height, h);
            // The shown pictures are the samples' rounded to 8 bits.
            const uint32_t max = static_cast<uint32_t>(decoded.MaxValue());
            // Integer division rounded to nearest by adding half the maximum first. A 12-bit 2048
            // gives (522240 + 2047) / 4095 = 128, and 8-bit samples stay as they are. The largest
            // product, 65535 x 255, fits in 32 bits.
            const auto to8 = [max](uint32_t v) { return (v * 255 + max / 2) / max; };
            for (size_t i = 0; i < size_t{w} * h; ++i) {
                // Only green is compared. The decoder's colour picture has 3 samples a pixel and
                // no alpha, the decoded picture has 4, hence the different strides.
                ASSERT_EQ(decoder->ColorPicture()->Pixels()[3 * i + 1],
                          to8(decoded.samples[4 * i + 1]));
                ASSERT_EQ(decoder->AlphaPicture()->m_pPixels[i], to8(decoded.samples[4 * i + 3]));
            }
            // Exact samples can be asked for only at full size, since other scales have other
            // pixels.
            if (scale == 1 && request.lossless) {
                EXPECT_EQ(decoded.samples, source.samples);
            }
        }
    }
}

TEST(PictureCode, RateCountsEveryByte)
{
    CPicture source = Drawn(96, 80, 4, 8, 9);
    source.metadata = SomeMetadata();
    PictureRequest request;
    request.base.target = EncodeRequest::Target::BitsPerPixel;
    request.base.bitsPerPixel = 2;
    request.alphaQuality = 50;
    const EncodeResult result = Encode(source, request);
    ASSERT_NE(result.code, nullptr);
    // Two bits for each of 96 x 80 pixels make 1920 bytes, and the whole file must fit in them:
    // head, metadata boxes and alpha as well as the colour.
    EXPECT_LE(result.bytes.size(), 96 * 80 * 2 / 8);
    EXPECT_TRUE(result.figures.targetMet);
    // A rate the boxes and alpha alone pass is not met.
    request.base.bitsPerPixel = 0.05;
    // 0.05 bits a pixel allow 48 bytes, fewer than the 300 of the colour profile alone. The
    // encoder must still hand out a code and report the missed target in the figures, not fail.
    const EncodeResult tight = Encode(source, request);
    ASSERT_NE(tight.code, nullptr);
    EXPECT_FALSE(tight.figures.targetMet);
}

TEST(PictureCode, RefusesWhatItCannotCode)
{
    CRunContext run;
    struct Case {
        const char* what;
        CPicture picture;
        PictureRequest request;
    };
    CPicture tooHigh = Drawn(8, 8, 1, 8);
    // Only the depth is lowered; the samples stay. They are at least 33, above the 15 that 4 bits
    // can hold.
    tooHigh.depth = 4;
    PictureRequest depth9;
    depth9.depth = 9;
    PictureRequest fixedAlpha;
    fixedAlpha.base.format = EncodeRequest::Format::Fixed;
    PictureRequest tinyMemory;
    // The samples of the picture used with this limit take 64 x 64 x 4 x 2 = 32768 bytes by
    // themselves, far above 1000.
    tinyMemory.base.maxMemory = 1000;
    PictureRequest badAlpha;
    badAlpha.alphaQuality = 101;
    const Case cases[] = {
        {"a sample above its depth", tooHigh, {}},
        {"a lossy depth of 9", Drawn(8, 8, 1, 16), depth9},
        {"alpha by the fixed grid", Drawn(16, 16, 2, 8), fixedAlpha},
        {"more memory than allowed", Drawn(64, 64, 4, 16), tinyMemory},
        {"an alpha quality of 101", Drawn(8, 8, 2, 8), badAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(EncodePicture(c.picture, c.request, run), std::invalid_argument);
    }
}

TEST(PictureCode, StopHandsOutNothing)
{
    CRunContext run;
    // The stop is set before the call, so the encoder must return a null code without throwing.
    // EncodePicture is called directly because the Encode helper expects the progress to reach
    // 100.
    run.m_bStop = 1;
    PictureRequest request;
    EXPECT_EQ(EncodePicture(Drawn(64, 64, 2, 8), request, run).code, nullptr);
}

// A version 4 file of grey, alpha and metadata to damage.
std::vector<uint8_t> GreyAlphaFile()
{
    CPicture source = Drawn(40, 30, 2, 8, 11);
    source.metadata = SomeMetadata();
    return Encode(source, {}).bytes;
}

TEST(PictureCode, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> file = GreyAlphaFile();
    // Its layout: 17 bytes of head, three box entries, the boxes' bytes, the records.
    ASSERT_EQ(file[16], 3);
    // The head is 17 bytes and each box entry 8: four of type, then four of length, low byte
    // first. The boxes' bytes thus start at 41 and the records at 41 + 358 = 399.
    const size_t boxes = 17 + 3 * 8;
    const size_t records = boxes + 300 + 10 + 48;
    ASSERT_EQ(file[records], 0);  // the grey plane, by the adaptive code
    // Gives a copy of the file with one byte replaced. It is resealed unless the case is about the
    // checksum itself, so that the reader gets as far as the field under test.
    const auto with = [&](size_t at, uint8_t value, bool reseal = true) {
        std::vector<uint8_t> bytes = file;
        bytes[at] = value;
        if (reseal)
            Reseal(bytes);
        return bytes;
    };
    std::vector<uint8_t> twice = file;
    // The second entry's type becomes that of the first; lengths and contents stay valid, so the
    // repeated type is the one thing to refuse.
    std::memcpy(&twice[17 + 8], "ICCP", 4);
    Reseal(twice);
    std::vector<uint8_t> unknown = file;
    std::memcpy(&unknown[17], "ICCQ", 4);
    Reseal(unknown);
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CodeFault fault;
    };
    // The faults also fix the order of the checks. A cut file is reported as ending early although
    // its checksum cannot match either, while a file with a byte too many is reported by its
    // checksum. A length whose top byte becomes 0x7f claims about two thousand million bytes,
    // which must be refused before anything is read there.
    const Case cases[] = {
        {"cut within the head", {file.begin(), file.begin() + 16}, CodeFault::EndsEarly},
        {"cut within the boxes", {file.begin(), file.begin() + boxes + 100}, CodeFault::EndsEarly},
        {"cut within the last record", {file.begin(), file.end() - 1}, CodeFault::EndsEarly},
        {"a changed byte", with(boxes + 5, file[boxes + 5] ^ 1, false), CodeFault::Checksum},
        {"a byte after the last record", longer, CodeFault::Checksum},
        {"a box length past the end", with(17 + 7, 0x7f), CodeFault::Damaged},
        {"a record's length past the end", with(records + 8, 0x7f), CodeFault::Damaged},
        {"a box type twice", twice, CodeFault::Damaged},
        {"an unknown box type", unknown, CodeFault::Damaged},
        {"four boxes", with(16, 4), CodeFault::Damaged},
        {"an empty box", with(17 + 4, 0) /* ICCP's 300 bytes now 256 */, CodeFault::Damaged},
        {"an unknown coding byte", with(records, 2), CodeFault::Damaged},
        {"a lossy plane coded lossless", with(records, 1), CodeFault::Damaged},
        {"a depth of 9", with(14, 9), CodeFault::Damaged},
        {"an unknown flag", with(15, file[15] | 4), CodeFault::Damaged},
        {"two colour planes", with(9, 2), CodeFault::Damaged},
        {"grey with a chroma layout", with(8, 1), CodeFault::Damaged},
        {"a plane's settings out of range", with(records + 2, 0), CodeFault::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as None, so a refusal that sets no fault fails the comparison below.
        CodeFault fault = CodeFault::None;
        EXPECT_EQ(ReadAnyCode(c.bytes.data(), c.bytes.size(), &fault, 1), nullptr);
        EXPECT_EQ(fault, c.fault) << CodeFaultText(fault);
    }
}

TEST(PictureCode, HeadFromTheFirstBytes)
{
    const std::vector<uint8_t> file = GreyAlphaFile();
    // The three box entries end at byte 41, so the first 64 bytes already tell the boxes' sizes,
    // although their contents run on to byte 399.
    for (const size_t size : {kCodeHeadBytes, file.size()}) {
        SCOPED_TRACE(size);
        CodeHead head;
        CodeFault fault = CodeFault::NotCode;
        ASSERT_TRUE(ReadCodeHead(file.data(), size, head, &fault)) << CodeFaultText(fault);
        EXPECT_EQ(head.version, 4);
        EXPECT_EQ(head.width, 40);
        EXPECT_EQ(head.height, 30);
        // Only colour channels are counted; alpha is told by its own flag.
        EXPECT_EQ(head.channels, 1);
        EXPECT_EQ(head.depth, 8);
        EXPECT_TRUE(head.alpha);
        EXPECT_FALSE(head.lossless);
        EXPECT_EQ(head.iccBytes, 300u);
        EXPECT_EQ(head.exifBytes, 10u);
        EXPECT_EQ(head.xmpBytes, 48u);
        // The plane's passes are past the first 64 bytes; a whole file tells them.
        const auto code = ReadAnyCode(file.data(), file.size());
        EXPECT_EQ(head.defaultPasses, size == file.size() ? code->DefaultPasses() : 0);
    }
    // With the whole file at hand, the head reader refuses a byte too many as Damaged, where
    // ReadAnyCode answers Checksum for the same bytes.
    std::vector<uint8_t> extra = file;
    extra.push_back(0);
    CodeHead head;
    CodeFault fault = CodeFault::None;
    EXPECT_FALSE(ReadCodeHead(extra.data(), extra.size(), head, &fault));
    EXPECT_EQ(fault, CodeFault::Damaged);
}

TEST(PictureCode, DescribeTellsBoxesAlphaAndDepth)
{
    CPicture source = Drawn(32, 32, 4, 16);
    source.metadata = SomeMetadata();
    PictureRequest request;
    request.lossless = true;
    const auto lines = Encode(source, request).code->Describe();
    // The lines are joined so that each phrase is looked for in the whole text, whatever line it
    // stands on.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    EXPECT_NE(text.find("lossless code (TYX version 4), 32 x 32, RGB, 16 bits, alpha"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("box colour profile (ICCP): 300 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("box XMP: 48 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha: lossless"), std::string::npos) << text;
    EXPECT_NE(text.find("picture: lossless"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(PictureCode, MetadataBoxesFromTheHeadAndBoxesAlone)
{
    const std::vector<uint8_t> file = GreyAlphaFile();
    // Byte 399, where the records begin. The first lookup is given only the bytes before it, so it
    // has to work without any picture data.
    const size_t boxesEnd = 17 + 3 * 8 + 300 + 10 + 48;
    const uint8_t* box = nullptr;
    size_t size = 0;
    std::string problem;
    ASSERT_EQ(FindMetadataBox(file.data(), boxesEnd, 2, &box, &size, &problem), CodeFault::None);
    // The result points into the caller's buffer and is not a copy, so it is valid only as long as
    // the file's bytes are. Box 2, the XMP, starts at 41 + 310 = 351.
    EXPECT_EQ(box, file.data() + 17 + 3 * 8 + 300 + 10);
    EXPECT_EQ(size, 48u);
    // Box 0 ends at byte 341, well within the bytes given, yet the lookup fails: the boxes must be
    // there in full, whichever one is asked for. The pointer found before must be reset to null.
    EXPECT_EQ(FindMetadataBox(file.data(), boxesEnd - 1, 0, &box, &size, &problem),
              CodeFault::EndsEarly);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(problem, "the file ends inside its metadata boxes");
    std::vector<uint8_t> twice = file;
    // The third entry's type is changed while box 1 is asked for, so the lookup has to check the
    // other entries too. The file is not resealed, and the fault is still Damaged, not Checksum.
    std::memcpy(&twice[17 + 16], "ICCP", 4);
    EXPECT_EQ(FindMetadataBox(twice.data(), twice.size(), 1, &box, &size, &problem),
              CodeFault::Damaged);
    EXPECT_EQ(problem, "two metadata boxes of type ICCP");
    // A file of version 3 has none.
    const std::vector<uint8_t> plain = Encode(Drawn(9, 9, 1, 8), {}).bytes;
    ASSERT_EQ(plain[3], 3);
    // A file without boxes is no fault: the answer is None with a null pointer and size 0, so
    // callers must test the pointer as well. The problem text may be left out.
    EXPECT_EQ(FindMetadataBox(plain.data(), plain.size(), 0, &box, &size), CodeFault::None);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(size, 0u);
}

}  // namespace
