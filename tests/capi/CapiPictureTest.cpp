// Whole pictures through the C interface: tyx_encode_picture (alpha, 16 bits, lossless,
// metadata), tyx_decode_into's formats of 1 to 4 channels at 8 or 16 bits, tyx_get_metadata and
// tyx_info's facts of them; the refusals name the field.

#include "TestFiles.h"
#include "ToolRunner.h"
#include "image/Picture.h"
#include "import/ImageImport.h"

#include <tyx/tyx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const std::string& path)
{
    const std::string s = ReadWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// A test picture: smooth colour with some texture, alpha a ramp with a hole; samples of `depth`
// bits held in 8 or 16.
struct Source {
    // The size used by MakeSource; the fixed grid test replaces it with that of an imported
    // picture.
    uint32_t width = 48, height = 36;
    // bits is the width of the type that holds a sample and depth the number of bits in use, so
    // 12-bit samples have bits 16 and depth 12.
    int channels = 3, bits = 8, depth = 8;
    std::vector<uint16_t> samples;  // interleaved, at `depth`
    Bytes icc, exif, xmp;

    uint16_t At(uint32_t x, uint32_t y, int c) const
    {
        return samples[(size_t{y} * width + x) * static_cast<size_t>(channels) +
                       static_cast<size_t>(c)];
    }
};

// Deterministic, so two calls with the same arguments give the same samples. The caller must keep
// depth within bits, as nothing here checks it.
Source MakeSource(int channels, int bits, int depth)
{
    Source s;
    s.channels = channels;
    s.bits = bits;
    s.depth = depth;
    // The largest sample, 2^depth - 1: 255 at depth 8, 4095 at depth 12.
    const double top = std::ldexp(1.0, depth) - 1;
    s.samples.resize(size_t{s.width} * s.height * static_cast<size_t>(channels));
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // With 2 or 4 channels the last one is alpha; with 1 or 3 there is none.
                const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
                // Alpha is 0 in the hole, x 21 to 27 and y 11 to 19, and elsewhere grows with x up
                // to 249.1 / 255 at x 47. Colour stays between 0.11 and 0.89, with each channel
                // shifted by its index so that the planes differ.
                double v = alpha ? (x > 20 && x < 28 && y > 10 && y < 20 ? 0 : (x * 5.3) / 255)
                                 : 0.5 + 0.35 * std::sin(x * 0.11 + c) * std::cos(y * 0.09 - c) +
                                       0.04 * std::sin(x * 1.7 + y * 2.3);
                // Both formulas already stay within 0 to 1. The clamp keeps that true if they are
                // changed, since a sample above the depth would be refused by the encoder.
                v = std::min(1.0, std::max(0.0, v));
                s.samples[(size_t{y} * s.width + x) * static_cast<size_t>(channels) +
                          static_cast<size_t>(c)] = static_cast<uint16_t>(std::lround(v * top));
            }
    return s;
}

// The source's rows as the caller holds them: `pad` bytes after each row.
Bytes Rows(const Source& s, size_t pad, size_t& stride)
{
    // The padding is filled with 0xee rather than 0, so an encoder that read it as pixels would
    // get visibly wrong samples. At 48 pixels of 3 channels, 8 bits and a pad of 5, the stride is
    // 149.
    const size_t bytes = static_cast<size_t>(s.bits / 8);
    stride = size_t{s.width} * static_cast<size_t>(s.channels) * bytes + pad;
    Bytes rows(stride * s.height, 0xee);
    for (uint32_t y = 0; y < s.height; ++y)
        for (size_t i = 0; i < size_t{s.width} * static_cast<size_t>(s.channels); ++i) {
            // A 16-bit sample is copied in the machine's own byte order. It goes through memcpy
            // because an odd pad puts every second row at an odd address, where a uint16_t must
            // not be stored directly.
            const uint16_t v = s.samples[size_t{y} * s.width * static_cast<size_t>(s.channels) + i];
            if (bytes == 1)
                rows[y * stride + i] = static_cast<uint8_t>(v);
            else
                std::memcpy(&rows[y * stride + 2 * i], &v, 2);
        }
    return rows;
}

// The result borrows its pointers from the source and the rows, so both must outlive it. Starting
// from zeroes matters for the reserved fields, which are refused when set.
tyx_picture PictureOf(const Source& s, const Bytes& rows, size_t stride)
{
    tyx_picture p{};
    p.pixels = rows.data();
    p.width = s.width;
    p.height = s.height;
    p.stride = stride;
    p.channels = s.channels;
    p.bits = s.bits;
    // When the depth equals the bits it is given as 0, which means the same, so the tests use both
    // ways of stating it.
    p.depth = s.depth == s.bits ? 0 : s.depth;
    // The data() of an empty vector may or may not be null, so null is set explicitly for a box
    // that is absent.
    p.icc = s.icc.empty() ? nullptr : s.icc.data();
    p.icc_size = s.icc.size();
    p.exif = s.exif.empty() ? nullptr : s.exif.data();
    p.exif_size = s.exif.size();
    p.xmp = s.xmp.empty() ? nullptr : s.xmp.data();
    p.xmp_size = s.xmp.size();
    return p;
}

// Wraps the encoder so that each refusal is also checked for empty outputs. On a refusal no other
// library call follows, which leaves tyx_last_error as the encoder set it for the caller to read.
tyx_status EncodePicture(const tyx_picture& p, const tyx_encode_options* options, Bytes& file)
{
    // A non-null address and a size of 1, neither of them ever used, so that a refusal has to
    // write null and 0 itself to pass.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 1;
    const tyx_status status = tyx_encode_picture(&p, options, &data, &size);
    // Cleared before the status is looked at, so a refusal does not leave the bytes of an earlier
    // call behind.
    file.clear();
    if (status != TYX_OK) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        return status;
    }
    // The library's buffer is copied and freed here, so callers only ever hold a vector.
    file.assign(data, data + size);
    tyx_free(data);
    return status;
}

// The file decoded in a format, as samples (8 or 16 bits) without padding.
std::vector<uint16_t> DecodeAs(const Bytes& file, int channels, int bits, uint32_t& width,
                               uint32_t& height)
{
    // Zeroes the reserved field, which the decoder refuses if it is set.
    tyx_pixel_format format{};
    format.channels = channels;
    format.bits = bits;
    // Two channels without alpha, or three with it, would be refused, so the flag follows from the
    // count.
    format.alpha = channels == 2 || channels == 4;
    uint32_t w = 0, h = 0;
    // The buffer needs the size before the decode. These are EXPECTs because a function that
    // returns a value cannot use ASSERT, so callers check the number of samples themselves.
    EXPECT_EQ(tyx_decoded_size(file.data(), file.size(), nullptr, &w, &h), TYX_OK);
    // Three bytes of padding make the stride odd at 16 bits: a row of 48 RGB pixels is 288 bytes
    // and the stride 291. The decoder must therefore write samples at odd addresses too.
    const size_t stride =
        size_t{w} * static_cast<size_t>(channels) * static_cast<size_t>(bits / 8) + 3;
    Bytes buffer(stride * h, 0);
    EXPECT_EQ(tyx_decode_into(file.data(), file.size(), nullptr, &format, buffer.data(),
                              buffer.size(), stride, &width, &height),
              TYX_OK)
        << tyx_last_error();
    // Drops the padding and widens 8-bit samples, so results of either width have the same type
    // and index.
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < size_t{w} * static_cast<size_t>(channels); ++i) {
            uint16_t v = 0;
            if (bits == 8)
                v = buffer[y * stride + i];
            else
                std::memcpy(&v, &buffer[y * stride + 2 * i], 2);
            samples.push_back(v);
        }
    return samples;
}

// Rescales so that the largest value maps to the largest, rounded to nearest by adding half the
// divisor. From 12 to 16 bits, 4095 gives 65535 and 1 gives (65535 + 2047) / 4095 = 16. The
// product stays within 32 bits: 4095 * 65535 is 268365825.
uint32_t Scaled(uint32_t v, int depth, int bits)
{
    const uint32_t from = (1u << depth) - 1, to = (1u << bits) - 1;
    return depth == bits ? v : (v * to + from / 2) / from;
}

// Bytes 12-13 hold the encoding time and 10-11 the checksum over it: the rest of two files of
// the same picture must agree.
bool SameButTime(Bytes a, Bytes b)
{
    // Files under 14 bytes lack the two fields, and zeroing them would write past the end.
    if (a.size() != b.size() || a.size() < 14)
        return false;
    // The parameters are copies, so the callers' files are left as they were.
    for (size_t i = 10; i < 14; ++i)
        a[i] = b[i] = 0;
    return a == b;
}

tyx_encode_options Defaults()
{
    tyx_encode_options o;
    tyx_encode_options_init(&o);
    return o;
}

TEST(CapiPicture, AnEightBitPictureWithoutMoreIsTheFileOfTyxEncode)
{
    // Only 1 and 3 channels can match: alpha puts a picture into version 4, which tyx_encode's
    // files here are not.
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        Source s = MakeSource(channels, 8, 8);
        size_t stride = 0;
        const Bytes rows = Rows(s, 5, stride);
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(
            tyx_encode(rows.data(), s.width, s.height, stride, channels, nullptr, &data, &size),
            TYX_OK);
        const Bytes old(data, data + size);
        tyx_free(data);
        EXPECT_EQ(old[3], 3);  // version 3

        Bytes file;
        ASSERT_EQ(EncodePicture(PictureOf(s, rows, stride), nullptr, file), TYX_OK);
        // Two encodes may fall in different seconds, so time and checksum are left out and all
        // other bytes must agree.
        EXPECT_TRUE(SameButTime(file, old));
        // Metadata stripped, or an explicit depth of 8, changes nothing.
        s.icc = {1, 2, 3};
        tyx_encode_options o = Defaults();
        // The profile set above would turn the file into version 4. Stripped, it must leave no
        // trace, down to the version byte.
        o.strip = 1;
        o.depth = 8;
        ASSERT_EQ(EncodePicture(PictureOf(s, rows, stride), &o, file), TYX_OK);
        EXPECT_TRUE(SameButTime(file, old));
    }
}

// The fixed grid codes 8-bit grey by the tool's rules (luma, alpha over white, rounded once
// from the samples as given): the file of `tyx encode --format fixed` of the same picture.
TEST(CapiPicture, TheFixedGridCodesTheGreyTheToolCodes)
{
    // Holds the tool's output file; each picture overwrites the one before.
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Create("tyx-capi-fixed"));
    for (const char* name :
         {"png-rgba16.png", "png-ga8.png", "png-g16.png", "png-rgb8-interlaced.png"}) {
        SCOPED_TRACE(name);
        const std::string path = TestData(std::string("import/") + name);
        CPicture whole;
        ASSERT_TRUE(ImportFullPictureFile(path, whole).ok);
        Source s;
        s.width = whole.width;
        s.height = whole.height;
        s.channels = whole.channels;
        s.depth = whole.depth;
        // The import gives only a depth, so samples of more than 8 bits are passed in 16.
        s.bits = whole.depth > 8 ? 16 : 8;
        s.samples = whole.samples;
        size_t stride = 0;
        // With one byte of padding the rows of the 16-bit pictures alternate between even and odd
        // addresses.
        const Bytes rows = Rows(s, 1, stride);
        tyx_encode_options o = Defaults();
        o.format = TYX_FORMAT_FIXED;
        // The method has to be the one given to the tool below, or the two searches could choose
        // different codes.
        o.method = TYX_METHOD_FAST;
        Bytes mine;
        ASSERT_EQ(EncodePicture(PictureOf(s, rows, stride), &o, mine), TYX_OK) << tyx_last_error();

        const std::string out = scratch.Path() + "/fixed.tyx";
        const ToolResult r = RunTool("encode " + ShellQuote(path) + " " + ShellQuote(out) +
                                     " --format fixed --method fast");
        ASSERT_EQ(r.status, 0) << r.out;
        Bytes tool = FileBytes(out);
        // Asserted before the patching and comparing, as the bytes are indexed in both files.
        ASSERT_EQ(tool.size(), mine.size());
        // In the fixed grid's head the time is in bytes 10 and 11, not 12 and 13, so SameButTime
        // does not fit here. Our own time is copied over the tool's and the rest must be
        // identical.
        tool[10] = mine[10];  // the fixed grid's encoding time
        tool[11] = mine[11];
        EXPECT_TRUE(tool == mine);
    }
}

TEST(CapiPicture, RefusalsNameTheField)
{
    // 12 bits held in 16 leave room for a sample that fits its type but not its depth. A row is 48
    // * 4 * 2 = 384 bytes, the figure that the stride's message quotes.
    const Source s = MakeSource(4, 16, 12);
    size_t stride = 0;
    const Bytes rows = Rows(s, 0, stride);
    Bytes above = rows;
    const uint16_t big = 4096;  // one above 12 bits
    // Row 2, pixel 7, channel 1, at two bytes a sample: 768 + 58 = byte 826. The expected message
    // names the same x, y and channel.
    std::memcpy(&above[stride * 2 + 2 * (4 * 7 + 1)], &big, 2);
    // The change is a std::function because the last case captures the spoiled rows by reference.
    struct Case {
        const char* what;
        std::function<void(tyx_picture&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"channels 5", [](tyx_picture& p) { p.channels = 5; },
         "channels must be 1, 2, 3 or 4 (got 5)"},
        {"bits 12", [](tyx_picture& p) { p.bits = 12; }, "bits must be 8 or 16 (got 12)"},
        {"depth 17", [](tyx_picture& p) { p.depth = 17; },
         "depth must be 0 (the bits) or a whole number between 1 and bits = 16 (got 17)"},
        {"a short stride", [](tyx_picture& p) { p.stride -= 1; },
         "stride must be at least width * channels * bits / 8 = 384 (got 383)"},
        {"no pixels", [](tyx_picture& p) { p.pixels = nullptr; }, "pixels must not be NULL"},
        {"no width", [](tyx_picture& p) { p.width = 0; },
         "width must be a whole number between 1 and 65535 (got 0)"},
        {"a profile without bytes", [](tyx_picture& p) { p.icc_size = 10; },
         "icc must not be NULL when icc_size is 10"},
        {"a reserved field", [](tyx_picture& p) { p.reserved[7] = 1; },
         "reserved[7] must be 0 (got 1)"},
        {"a sample above the depth", [&](tyx_picture& p) { p.pixels = above.data(); },
         "pixels hold 4096 at x 7, y 2, channel 1, above the largest sample of depth 12 (4095)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from a valid picture, so exactly one field is wrong and the
        // message can only be about that one.
        tyx_picture p = PictureOf(s, rows, stride);
        c.change(p);
        Bytes file;
        EXPECT_EQ(EncodePicture(p, nullptr, file), TYX_ERROR_INVALID_ARGUMENT);
        // The whole text is compared, so rewording a message in the library means changing it here
        // as well.
        EXPECT_STREQ(tyx_last_error(), c.error);
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(tyx_encode_picture(nullptr, nullptr, &data, &size), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(tyx_last_error(), "picture must not be NULL");
}

TEST(CapiPicture, EarlierFilesDecodeIntoEveryFormat)
{
    // A grey and a colour file of version 3: alpha opaque, 16 bits the 8 scaled by 257, grey
    // from colour its luma plane, as the 8-bit grey decode gives it.
    for (const char* name :
         {"conformance-v3/g-camera131x97-q75.tyx", "conformance-v3/c-blobs37x23-420-q40.tyx"}) {
        SCOPED_TRACE(name);
        const Bytes file = FileBytes(TestData(name));
        ASSERT_FALSE(file.empty());
        uint32_t w = 0, h = 0;
        // The 8-bit grey and RGB decodes are the references; the other six formats must follow
        // from them exactly.
        const std::vector<uint16_t> grey = DecodeAs(file, 1, 8, w, h);
        const std::vector<uint16_t> rgb = DecodeAs(file, 3, 8, w, h);
        const size_t n = size_t{w} * h;
        ASSERT_EQ(grey.size(), n);
        for (const auto& [channels, bits] :
             {std::pair{2, 8}, std::pair{4, 8}, std::pair{1, 16}, std::pair{2, 16},
              std::pair{3, 16}, std::pair{4, 16}}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(bits) + " bits");
            const std::vector<uint16_t> got = DecodeAs(file, channels, bits, w, h);
            ASSERT_EQ(got.size(), n * static_cast<size_t>(channels));
            // 255 * 257 is 65535, so multiplying by 257 takes the full 8-bit range onto the full
            // 16-bit range without rounding.
            const uint32_t k = bits == 16 ? 257 : 1;
            // Mismatches are counted and checked once, which gives one failure for a format rather
            // than one for every pixel.
            size_t wrong = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint16_t* px = &got[i * static_cast<size_t>(channels)];
                if (channels >= 3) {
                    for (int c = 0; c < 3; ++c)
                        wrong += px[c] != rgb[3 * i + static_cast<size_t>(c)] * k;
                } else {
                    wrong += px[0] != grey[i] * k;
                }
                // These files have no alpha, so it must come out opaque, at the largest value of
                // the width asked for.
                if (channels == 2 || channels == 4)
                    wrong += px[channels - 1] != (bits == 16 ? 65535 : 255);
            }
            EXPECT_EQ(wrong, 0u);
        }
        tyx_info info;
        ASSERT_EQ(tyx_get_info(file.data(), file.size(), &info), TYX_OK);
        EXPECT_EQ(info.depth, 8);
        // Not null at first, so the null expected below must come from the call.
        const uint8_t* box = reinterpret_cast<const uint8_t*>(1);
        size_t boxSize = 1;
        // A box that is absent is no error: the status is TYX_OK with a null pointer and a size of
        // 0.
        for (int kind : {TYX_METADATA_ICC, TYX_METADATA_EXIF, TYX_METADATA_XMP}) {
            EXPECT_EQ(tyx_get_metadata(file.data(), file.size(), kind, &box, &boxSize), TYX_OK);
            EXPECT_EQ(box, nullptr);
            EXPECT_EQ(boxSize, 0u);
        }
        EXPECT_EQ(tyx_get_metadata(file.data(), file.size(), 3, &box, &boxSize),
                  TYX_ERROR_INVALID_ARGUMENT);
        EXPECT_STREQ(tyx_last_error(),
                     "kind must be TYX_METADATA_ICC (0), TYX_METADATA_EXIF (1) "
                     "or TYX_METADATA_XMP (2) (got 3)");
    }
}

// The PSNR of channel `c` of `b` against `a`, both `channels` interleaved samples of `top` at
// most.
double ChannelPsnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int channels,
                   int c, double top)
{
    // Starts at the channel and steps by the number of channels, so it visits that channel alone.
    // Both vectors must have the same layout and length, since only the length of a bounds the
    // loop.
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(c); i < a.size(); i += static_cast<size_t>(channels), ++n)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    // Equal channels have no error to divide by and give INFINITY, which the test for exact alpha
    // relies on. A mean squared error of 1 at a top of 255 gives about 48.1 dB.
    return sum == 0 ? INFINITY : 10 * std::log10(top * top / (sum / double(n)));
}

TEST(CapiPicture, RoundTripsOfAlphaDepthLosslessAndMetadata)
{
    // codeDepth is the depth the file stores, which can be less than the source's. alphaExact has
    // no effect on a source without alpha.
    struct Case {
        const char* what;
        int channels, bits, depth;  // of the source
        std::function<void(tyx_encode_options&)> set;
        bool metadata;  // the source has a profile, EXIF and XMP
        int codeDepth;  // tyx_info's
        bool exact;     // every sample back (at the source's depth)
        bool alphaExact;
    };
    // The depth stored is 12 for 16-bit input by default, the one asked for when set, and the
    // source's own when lossless. Alpha is expected back exactly unless alpha_quality lowers it,
    // even where the colour is lossy.
    const Case cases[] = {
        {"grey and alpha", 2, 8, 8, [](tyx_encode_options&) {}, false, 8, false, true},
        {"RGBA, lossy alpha", 4, 8, 8, [](tyx_encode_options& o) { o.alpha_quality = 50; }, false,
         8, false, false},
        {"16-bit RGB at the default depth", 3, 16, 16, [](tyx_encode_options&) {}, false, 12, false,
         false},
        {"16-bit RGB at 10 bits", 3, 16, 16, [](tyx_encode_options& o) { o.depth = 10; }, false, 10,
         false, false},
        {"12-bit grey, lossless", 1, 16, 12, [](tyx_encode_options& o) { o.lossless = 1; }, false,
         12, true, false},
        {"16-bit RGBA, lossless", 4, 16, 16, [](tyx_encode_options& o) { o.lossless = 1; }, false,
         16, true, true},
        {"8-bit RGB, lossless", 3, 8, 8, [](tyx_encode_options& o) { o.lossless = 1; }, false, 8,
         true, false},
        {"RGB with metadata", 3, 8, 8, [](tyx_encode_options&) {}, true, 8, false, false},
        {"grey and alpha with metadata, lossless", 2, 8, 8,
         [](tyx_encode_options& o) { o.lossless = 1; }, true, 8, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Source s = MakeSource(c.channels, c.bits, c.depth);
        if (c.metadata) {
            // The 300 bytes are arbitrary apart from the first, which differs so that a copy
            // starting at the wrong place is noticed.
            s.icc.assign(300, 7);
            s.icc[0] = 1;
            // A minimal little-endian TIFF: its header, the offset 8 of the first directory, and
            // there a count of 0 entries.
            s.exif = {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0};
            const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
            s.xmp.assign(xmp.begin(), xmp.end());
        }
        size_t stride = 0;
        const Bytes rows = Rows(s, 2, stride);
        tyx_encode_options o = Defaults();
        c.set(o);
        Bytes file;
        ASSERT_EQ(EncodePicture(PictureOf(s, rows, stride), &o, file), TYX_OK) << tyx_last_error();
        // Any of alpha, more than 8 bits, lossless or metadata leads to version 4; the plain 8-bit
        // pictures of the first test stay at version 3.
        EXPECT_EQ(file[3], 4);

        tyx_info info;
        ASSERT_EQ(tyx_get_info(file.data(), file.size(), &info), TYX_OK);
        // The channels reported are those of colour alone; alpha is told by its own field.
        EXPECT_EQ(info.channels, c.channels >= 3 ? 3 : 1);
        EXPECT_EQ(info.depth, c.codeDepth);
        EXPECT_EQ(info.alpha, c.channels == 2 || c.channels == 4 ? 1 : 0);
        EXPECT_EQ(info.lossless, o.lossless ? 1 : 0);
        // One bit for each of the three kinds, so all of them together are 7.
        EXPECT_EQ(info.metadata, c.metadata ? 7u : 0u);
        const struct {
            int kind;
            const Bytes& bytes;
        } boxes[] = {
            {TYX_METADATA_ICC, s.icc}, {TYX_METADATA_EXIF, s.exif}, {TYX_METADATA_XMP, s.xmp}};
        for (const auto& box : boxes) {
            const uint8_t* at = nullptr;
            size_t size = 0;
            ASSERT_EQ(tyx_get_metadata(file.data(), file.size(), box.kind, &at, &size), TYX_OK);
            // Without metadata the call gives null and 0, which makes an empty vector that equals
            // the source's empty box.
            EXPECT_EQ(Bytes(at, at + size), box.bytes);
            if (at) {
                // The pointer leads into the caller's own file bytes. Nothing is copied, so there
                // is nothing to free, and the box is valid only as long as the file's buffer.
                EXPECT_GE(at, file.data());
                EXPECT_LE(at + size, file.data() + file.size());
            }
        }

        // In the source's own layout, and at 8 and 16 bits.
        uint32_t w = 0, h = 0;
        const std::vector<uint16_t> own = DecodeAs(file, c.channels, c.bits, w, h);
        ASSERT_EQ(w, s.width);
        ASSERT_EQ(h, s.height);
        // Source samples of 12 bits come back spread over 16, so 4095 is expected as 65535. Where
        // depth and bits agree the values stay as they are.
        std::vector<uint16_t> expected = s.samples;  // at `bits`, as the decode scales them
        for (uint16_t& v : expected)
            v = static_cast<uint16_t>(Scaled(v, c.depth, c.bits));
        const int colour = c.channels >= 3 ? 3 : 1;
        const bool alpha = c.channels == 2 || c.channels == 4;
        const double top = c.bits == 16 ? 65535 : 255;
        if (c.exact) {
            EXPECT_TRUE(own == expected);
        } else {
            // Alpha is left out here and judged on its own below, by a lower bound of 20 dB when
            // it is lossy.
            for (int ch = 0; ch < colour; ++ch)
                EXPECT_GT(ChannelPsnr(expected, own, c.channels, ch, top), 28) << ch;
        }
        if (alpha && c.alphaExact) {
            EXPECT_EQ(ChannelPsnr(expected, own, c.channels, c.channels - 1, top), INFINITY);
        } else if (alpha) {
            EXPECT_GT(ChannelPsnr(expected, own, c.channels, c.channels - 1, top), 20);
        }
        // The other width of sample gives the same picture, rounded: within one 8-bit step.
        const std::vector<uint16_t> other = DecodeAs(file, c.channels, c.bits == 8 ? 16 : 8, w, h);
        ASSERT_EQ(other.size(), own.size());
        int far = 0;
        for (size_t i = 0; i < own.size(); ++i) {
            // Brings both decodes to 8-bit units, dividing whichever has 16 bits by 257, so a
            // difference above 1 is more than one 8-bit step.
            const double a = c.bits == 8 ? own[i] : own[i] / 257.0;
            const double b = c.bits == 8 ? other[i] / 257.0 : other[i];
            far += std::fabs(a - b) > 1;
        }
        EXPECT_EQ(far, 0);
    }
}

TEST(CapiPicture, DamagedBoxesAreRefused)
{
    // Two boxes of different types and lengths, so that the table has a second entry to damage and
    // the second box an offset that depends on the first.
    Source s = MakeSource(3, 8, 8);
    s.icc.assign(40, 1);
    s.xmp.assign(20, 'x');
    size_t stride = 0;
    const Bytes rows = Rows(s, 0, stride);
    Bytes file;
    ASSERT_EQ(EncodePicture(PictureOf(s, rows, stride), nullptr, file), TYX_OK);
    ASSERT_EQ(file[3], 4);
    // After the 17 bytes of the head with the box count, the table (type, u32 length), then the
    // boxes' bytes in its order.
    ASSERT_EQ(file[16], 2);
    ASSERT_EQ(std::memcmp(&file[17], "ICCP", 4), 0);
    ASSERT_EQ(std::memcmp(&file[25], "XMP ", 4), 0);
    // The table's two entries of 8 bytes end at 17 + 16 = 33. The profile fills bytes 33 to 72 and
    // the XMP box 73 to 92, so the boxes end at 93.
    const size_t xmpEnd = 33 + 40 + 20;
    const uint8_t* box = nullptr;
    size_t size = 0;
    // The head and the boxes are enough; a box cut short is a file that ends early, whichever
    // box is asked for (the boxes are read as a whole, by the container's one reader).
    EXPECT_EQ(tyx_get_metadata(file.data(), xmpEnd, TYX_METADATA_XMP, &box, &size), TYX_OK);
    EXPECT_EQ(size, 20u);
    // The box must point at byte 73 of the buffer passed in.
    EXPECT_EQ(box, file.data() + xmpEnd - 20);
    EXPECT_EQ(tyx_get_metadata(file.data(), xmpEnd - 1, TYX_METADATA_XMP, &box, &size),
              TYX_ERROR_TRUNCATED_FILE);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(size, 0u);
    // The profile itself is complete in these 92 bytes; the missing last byte belongs to the XMP
    // box.
    EXPECT_EQ(tyx_get_metadata(file.data(), xmpEnd - 1, TYX_METADATA_ICC, &box, &size),
              TYX_ERROR_TRUNCATED_FILE);
    // 30 bytes end within the second entry, which takes up bytes 25 to 32.
    EXPECT_EQ(tyx_get_metadata(file.data(), 30, TYX_METADATA_ICC, &box, &size),
              TYX_ERROR_TRUNCATED_FILE);  // inside the table
    Bytes twice = file;
    // Renames the second entry only, leaving the lengths valid, so the refusal is due to a type
    // that occurs twice.
    std::memcpy(&twice[25], "ICCP", 4);
    EXPECT_EQ(tyx_get_metadata(twice.data(), twice.size(), TYX_METADATA_XMP, &box, &size),
              TYX_ERROR_DAMAGED_FILE);
    Bytes unknown = file;
    // Likewise a type that is not one of the three known: it is refused as damage, not passed
    // over.
    std::memcpy(&unknown[25], "GPS ", 4);
    EXPECT_EQ(tyx_get_metadata(unknown.data(), unknown.size(), TYX_METADATA_XMP, &box, &size),
              TYX_ERROR_DAMAGED_FILE);
    // A decode checks the whole file: the damaged ones are refused there too.
    EXPECT_NE(tyx_check_file(twice.data(), twice.size(), 1), TYX_OK);
}

}  // namespace
