// Decoding untrusted files through the C interface: a file's facts from its head alone.

#include "TestFiles.h"

#include "codec/CodeFormat.h"

#include <tyx/tyx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The iterator pair converts each char to uint8_t, so a byte such as 0xff, which a signed char
// holds as -1, comes back as 255.
Bytes FileBytes(const std::string& path)
{
    const std::string s = ReadWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// Every stored file of every version.
std::vector<std::string> StoredFiles()
{
    // Only files directly in the four folders count, as the iterator does not descend, and a
    // missing folder throws rather than giving an empty list. The folder huge is not among them:
    // the prefix test asserts that every path listed here decodes.
    std::vector<std::string> files;
    for (const char* folder : {"conformance", "conformance-color", "conformance-v3", "golden"})
        for (const auto& entry : std::filesystem::directory_iterator(TestData(folder)))
            if (entry.path().extension() == ".tyx")
                files.push_back(entry.path().string());
    // A directory is iterated in no specified order; sorting gives the same order of traces on
    // every run.
    std::sort(files.begin(), files.end());
    return files;
}

// Compares field by field because the callers pass structs they never initialised, where padding
// could differ. A field that is not named here is not compared, so a new one must be added by
// hand.
bool SameInfo(const tyx_info& a, const tyx_info& b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.format == b.format && a.version == b.version && a.chroma == b.chroma &&
           a.default_passes == b.default_passes && a.encoding_time == b.encoding_time;
}

}  // namespace

// 64 bytes of any stored file tell what the whole file does, and what its decode gives.
TEST(CapiInfo, APrefixOf64BytesTellsWhatTheWholeFileDoes)
{
    const std::vector<std::string> files = StoredFiles();
    // Gathers the version of each file, so that the loop at the end can prove the coverage of the
    // stored set.
    std::vector<int> versions;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = FileBytes(path);
        tyx_info whole, prefix;
        ASSERT_EQ(tyx_get_info(file.data(), file.size(), &whole), TYX_OK);
        // The min keeps the size honest for a file shorter than 64 bytes, which is then passed
        // whole.
        ASSERT_EQ(tyx_get_info(file.data(), std::min<size_t>(file.size(), 64), &prefix), TYX_OK);
        EXPECT_TRUE(SameInfo(whole, prefix));
        versions.push_back(whole.version);
        uint8_t* pixels = nullptr;
        uint32_t width = 0, height = 0;
        int channels = 0;
        // Scale 1 and -1 passes ask for the full picture by the file's own number of passes, so
        // its size and channels can be held against what the head promised.
        ASSERT_EQ(tyx_decode(file.data(), file.size(), 1, -1, &pixels, &width, &height, &channels),
                  TYX_OK);
        tyx_free(pixels);
        EXPECT_EQ(width, whole.width);
        EXPECT_EQ(height, whole.height);
        EXPECT_EQ(channels, whole.channels);
        // The prefix is no file to decode, nor a whole one.
        EXPECT_EQ(tyx_check_file(file.data(), file.size(), 0), TYX_OK);
        // At 64 bytes or fewer the prefix would be the whole file, and a refusal for truncation
        // could not be expected.
        if (file.size() > 64) {
            EXPECT_EQ(tyx_decode(file.data(), 64, 1, -1, &pixels, &width, &height, &channels),
                      TYX_ERROR_TRUNCATED_FILE);
            EXPECT_EQ(tyx_check_file(file.data(), 64, 1), TYX_ERROR_TRUNCATED_FILE);
        }
    }
    // Without this the test would pass on an empty list, since the loop above would check nothing.
    // Versions 0 to 3 must each have at least one file.
    for (int version = 0; version <= 3; ++version)
        EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end())
            << "no stored file of version " << version;
}

// What the head's own bytes show to be wrong is refused without the rest of the file.
TEST(CapiInfo, TheHeadsFaultsAreRefused)
{
    // One valid file for each layout of head that the cases below damage: version 3 in grey and
    // colour, version 1, version 2 in colour, and the fixed grid, whose version byte is 0.
    const Bytes grey3 = FileBytes(TestData("conformance-v3/g-camera131x97-q75.tyx"));
    const Bytes colour3 = FileBytes(TestData("conformance-v3/c-blobs37x23-420-q40.tyx"));
    const Bytes grey1 = FileBytes(TestData("conformance/a-camera128-q75.tyx"));
    const Bytes colour2 = FileBytes(TestData("conformance-color/c48x32-444-q80.tyx"));
    const Bytes fixed = FileBytes(TestData("conformance/f-crop64-full-5-7.tyx"));
    // The cases patch bytes by offset, so these pin the layout first: byte 3 is the version, and
    // byte 9 of a version 3 file the number of planes. A regenerated fixture of another version
    // stops here instead of failing obscurely below.
    ASSERT_EQ(grey3[3], 3);
    ASSERT_EQ(colour3[9], 3);
    ASSERT_EQ(grey1[3], 1);
    ASSERT_EQ(colour2[3], 2);
    ASSERT_EQ(fixed[3], 0);
    // Takes the bytes by value, so the fixture stays intact and calls can be nested to change
    // several bytes. An offset past the end throws through at() instead of writing outside the
    // buffer.
    const auto with = [](Bytes bytes, size_t at, uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    // The min makes this shorten only; a plain resize to a larger size would append zero bytes.
    const auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(std::min(size, bytes.size()));
        return bytes;
    };
    // The third plane's record of a whole colour file.
    const auto thirdPlane = [](const Bytes& b) {
        // Plane records start after the 16 bytes of the head. Each is 8 bytes, with the length of
        // its data as a little-endian 32-bit number in bytes 4 to 7, followed by that data. With
        // lengths of 100 and 50 the third record is at 16 + 108 + 58 = 182. The top byte is
        // widened to size_t before its shift, as a value from 128 up shifted by 24 would not fit
        // an int.
        size_t at = 16;
        for (int p = 0; p < 2; ++p)
            at += 8 + (b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | size_t{b[at + 7]} << 24);
        return at;
    };
    // The file is complete before the extra byte, so the added byte is the only fault.
    Bytes longer = colour3;
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
        tyx_status status;
    };
    // Each case spoils one valid file. Offsets 17 and 19 are bytes 1 and 3 of the first plane's
    // record at 16, the same places the third plane's cases reach through thirdPlane. Width is in
    // bytes 4 and 5 and height in 6 and 7, low byte first, so 0x01, 0x10 is 4097. That makes
    // 268496895 pixels, one row more than huge/g65535x4096.tyx, which tyx_get_info accepts. The
    // colour file cut to 64 bytes shows that a fault within the prefix is reported as damage, not
    // as truncation.
    const Case cases[] = {
        {"width 0", with(with(grey3, 4, 0), 5, 0), TYX_ERROR_DAMAGED_FILE},
        {"two planes", with(colour3, 9, 2), TYX_ERROR_DAMAGED_FILE},
        {"grey with a chroma layout", with(grey3, 8, 1), TYX_ERROR_DAMAGED_FILE},
        {"a reserved byte set", with(colour3, 15, 1), TYX_ERROR_DAMAGED_FILE},
        {"first plane of no passes", with(grey3, 17, 0), TYX_ERROR_DAMAGED_FILE},
        {"first plane of 5 contrast bits", with(cut(colour3, 64), 19, 0x15),
         TYX_ERROR_DAMAGED_FILE},
        {"third plane of 65 passes", with(colour3, thirdPlane(colour3) + 1, 65),
         TYX_ERROR_DAMAGED_FILE},
        {"version 2, third plane of radius 0", with(colour2, thirdPlane(colour2) + 3, 3),
         TYX_ERROR_DAMAGED_FILE},
        {"a byte past the last plane", longer, TYX_ERROR_DAMAGED_FILE},
        {"version 1, no passes", with(grey1, 9, 0), TYX_ERROR_DAMAGED_FILE},
        {"fixed grid of 9 contrast bits", with(fixed, 8, 0x04), TYX_ERROR_DAMAGED_FILE},
        {"65535 x 4097 pixels", with(with(with(with(grey3, 4, 0xff), 5, 0xff), 6, 0x01), 7, 0x10),
         TYX_ERROR_TOO_LARGE},
        {"the head without its first plane", cut(colour3, 20), TYX_ERROR_TRUNCATED_FILE},
        {"half the head of version 1", cut(grey1, 8), TYX_ERROR_TRUNCATED_FILE},
        {"the fixed grid's head cut", cut(fixed, 11), TYX_ERROR_TRUNCATED_FILE},
        {"version 5", with(grey3, 3, 5), TYX_ERROR_UNSUPPORTED_VERSION},
        {"no magic", with(grey3, 0, 'X'), TYX_ERROR_UNSUPPORTED_FILE},
    };
    for (const Case& c : cases) {
        tyx_info info;
        // Filled with a pattern so that a width of 0 afterwards can only have been written by the
        // call; left alone it would read 0x55555555.
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(tyx_get_info(c.bytes.data(), c.bytes.size(), &info), c.status) << c.what;
        // A refusal must also clear the result, so a caller who overlooks the status finds no
        // plausible size.
        EXPECT_EQ(info.width, 0u) << c.what;
    }
    tyx_info info;
    // A null pointer is an invalid argument, whatever size comes with it, and is not reported as a
    // fault of the file.
    EXPECT_EQ(tyx_get_info(nullptr, 64, &info), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tyx_get_info(grey3.data(), grey3.size(), nullptr), TYX_ERROR_INVALID_ARGUMENT);
}

namespace {

// The outcome of one decode, with the pixels copied into a vector so that no library memory
// outlives the helper. The status starts as an error, so a result that was never filled in cannot
// pass for success.
struct Decoded {
    tyx_status status = TYX_ERROR_INTERNAL;
    uint32_t width = 0, height = 0;
    int channels = 0;
    Bytes pixels;
};

// Null options stand for the defaults. On a refusal the pixels stay empty and the sizes are
// whatever the call wrote, which lets the tests check that they are 0.
Decoded DecodeEx(const Bytes& file, const tyx_decode_options* options)
{
    Decoded d;
    uint8_t* pixels = nullptr;
    d.status =
        tyx_decode_ex(file.data(), file.size(), options, &pixels, &d.width, &d.height, &d.channels);
    // Width is widened to size_t first, so the product is not computed in 32 bits.
    if (pixels)
        d.pixels.assign(pixels, pixels + size_t{d.width} * d.height * d.channels);
    tyx_free(pixels);
    return d;
}

// The same through tyx_decode, in the same form, so that the results of the two calls can be
// compared member by member.
Decoded DecodeOld(const Bytes& file, double scale, int passes)
{
    Decoded d;
    uint8_t* pixels = nullptr;
    d.status = tyx_decode(file.data(), file.size(), scale, passes, &pixels, &d.width, &d.height,
                          &d.channels);
    if (pixels)
        d.pixels.assign(pixels, pixels + size_t{d.width} * d.height * d.channels);
    tyx_free(pixels);
    return d;
}

// Starts from the library's own defaults and changes two fields. Skipping the init would leave the
// reserved fields undefined, and a reserved field other than 0 is refused.
tyx_decode_options Options(double scale, int passes = -1)
{
    tyx_decode_options options;
    tyx_decode_options_init(&options);
    options.scale = scale;
    options.passes = passes;
    return options;
}

}  // namespace

TEST(CapiDecodeOptions, DefaultsAndTheirPicturesAreThoseOfTheOldCall)
{
    tyx_decode_options options;
    // The pattern shows that the init writes each field checked below, the reserved ones included,
    // instead of relying on memory that happens to be zero.
    std::memset(&options, 0x5a, sizeof options);
    tyx_decode_options_init(&options);
    EXPECT_EQ(options.scale, 1.0);
    EXPECT_EQ(options.passes, -1);
    EXPECT_EQ(options.threads, 0);
    // 64 << 20 is 67108864 pixels.
    EXPECT_EQ(options.max_pixels, uint64_t{64} << 20);
    for (const int r : options.reserved)
        EXPECT_EQ(r, 0);
    for (const char* name :
         {"conformance-v3/c-blobs37x23-420-q40.tyx", "conformance-v3/g-camera131x97-q75.tyx",
          "conformance/f-crop64-full-5-7.tyx"})
        for (const double scale : {0.5, 1.0, 2.0})
            for (const int passes : {-1, 1}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale));
                const Bytes file = FileBytes(TestData(name));
                const tyx_decode_options o = Options(scale, passes);
                // Only the new call's status is asserted. The old call is judged by its output:
                // had it failed, its empty pixels would not equal those of the new one.
                const Decoded ex = DecodeEx(file, &o), old = DecodeOld(file, scale, passes);
                ASSERT_EQ(ex.status, TYX_OK);
                EXPECT_EQ(ex.width, old.width);
                EXPECT_EQ(ex.height, old.height);
                EXPECT_EQ(ex.channels, old.channels);
                EXPECT_EQ(ex.pixels, old.pixels);
                uint32_t w = 0, h = 0;
                // The size of a decode follows from the head and the options alone, so 64 bytes
                // are enough here, at half and double size too.
                EXPECT_EQ(tyx_decoded_size(file.data(), 64, &o, &w, &h), TYX_OK);
                EXPECT_EQ(w, old.width);
                EXPECT_EQ(h, old.height);
            }
    const Bytes file = FileBytes(TestData("conformance-v3/g-camera131x97-q75.tyx"));
    EXPECT_EQ(DecodeEx(file, nullptr).pixels, DecodeOld(file, 1, -1).pixels);
}

// Into a buffer with padded rows, in either pixel format: the rows as the plain decode gives
// them (a grey file's value thrice in RGB, a colour file's luma plane in grey) and the
// padding untouched.
TEST(CapiDecodeOptions, IntoTheCallersBufferWithAStride)
{
    // Here channels are those asked for, not those of the file: each file is decoded once in its
    // own layout and once in the other.
    struct Case {
        const char* file;
        int channels;
    };
    for (const Case& c : {Case{"conformance-v3/c-blobs37x23-420-q40.tyx", 3},
                          Case{"conformance-v3/c-blobs37x23-420-q40.tyx", 1},
                          Case{"conformance-v3/g-camera131x97-q75.tyx", 3},
                          Case{"conformance-v3/g-camera131x97-q75.tyx", 1}}) {
        SCOPED_TRACE(std::string(c.file) + " as " + std::to_string(c.channels));
        const Bytes file = FileBytes(TestData(c.file));
        const Decoded plain = DecodeEx(file, nullptr);
        ASSERT_EQ(plain.status, TYX_OK);
        // The reference in the asked channels: RGB from grey, the luma plane from colour.
        Bytes expected;
        if (c.channels == plain.channels) {
            expected = plain.pixels;
        } else if (c.channels == 3) {
            // Grey to RGB repeats each value three times, so 131 x 97 values give 38121 bytes.
            for (const uint8_t v : plain.pixels)
                expected.insert(expected.end(), 3, v);
        } else {
            // The luma plane cannot be read off the RGB pixels, so the codec is called directly,
            // with the scale and passes of the default decode. ReadAnyCode may give null, which
            // the assertion tests before it dereferences the code.
            std::unique_ptr<CCode> code;
            CMemFile in(file.data(), file.size());
            code = ReadAnyCode(in);
            CGrayImage luma;
            ASSERT_TRUE(code && DecodeCode(*code, 1, -1, luma));
            expected.assign(luma.m_pPixels,
                            luma.m_pPixels + size_t{luma.m_nWidth} * luma.m_nHeight);
        }
        // Five spare bytes after each row: 37 pixels in RGB are a row of 111 bytes and a stride of
        // 116.
        const size_t row = size_t{plain.width} * c.channels, stride = row + 5;
        Bytes buffer(stride * plain.height, 0xEE);
        const tyx_pixel_format format = {c.channels, 8, 0, {0}};
        uint32_t w = 0, h = 0;
        // The size passed leaves out the padding of the last row: for 37 x 23 in RGB that is 116 *
        // 22 + 111 = 2663 bytes, while the vector holds 2668. The call must accept this, and a
        // write into those last 5 bytes shows up in the check below.
        ASSERT_EQ(tyx_decode_into(file.data(), file.size(), nullptr, &format, buffer.data(),
                                  stride * (plain.height - 1) + row, stride, &w, &h),
                  TYX_OK);
        EXPECT_EQ(w, plain.width);
        EXPECT_EQ(h, plain.height);
        // Expected rows are packed and buffer rows lie a stride apart, so the same row starts at y
        // * row in one and y * stride in the other.
        for (uint32_t y = 0; y < h; ++y) {
            EXPECT_TRUE(std::equal(expected.begin() + y * row, expected.begin() + (y + 1) * row,
                                   buffer.begin() + y * stride))
                << "row " << y;
            // The bytes from the end of the row to the start of the next must still hold the fill
            // value.
            EXPECT_TRUE(std::all_of(buffer.begin() + y * stride + row,
                                    buffer.begin() + (y + 1) * stride,
                                    [](uint8_t b) { return b == 0xEE; }))
                << "padding of row " << y;
        }
        // No format: the file's own channels, as tyx_decode_ex hands them out.
        if (c.channels == plain.channels) {
            // A packed buffer of exactly the picture's size. The null width and height show that a
            // caller who knows the size need not ask for it.
            Bytes own(plain.pixels.size());
            ASSERT_EQ(tyx_decode_into(file.data(), file.size(), nullptr, nullptr, own.data(),
                                      own.size(), row, nullptr, nullptr),
                      TYX_OK);
            EXPECT_EQ(own, plain.pixels);
        }
    }
}

TEST(CapiDecodeOptions, RefusesWhatItCannotHonour)
{
    const Bytes file = FileBytes(TestData("conformance-v3/g-camera131x97-q75.tyx"));  // 131 x 97
    // 12707 pixels, which is also the size in bytes at one 8-bit channel.
    const size_t row = 131, pixels = 131 * 97;
    // Three bytes a pixel cover the largest size that any case below claims for the buffer.
    Bytes buffer(pixels * 3);
    // The change is a plain function pointer, so only lambdas without captures fit. Each one
    // starts from fresh defaults and cannot affect another case.
    const auto options = [](void (*change)(tyx_decode_options&)) {
        tyx_decode_options o;
        tyx_decode_options_init(&o);
        change(o);
        return o;
    };
    // A bufferSize of 0 makes the loop pass a null buffer.
    struct Case {
        const char* what;
        tyx_decode_options options;
        tyx_pixel_format format;
        size_t bufferSize, stride;
        tyx_status status;
    };
    const tyx_decode_options defaults = options([](tyx_decode_options&) {});
    const tyx_pixel_format grey = {1, 8, 0, {0}};
    // Limits are tested on both sides. At 16 bits the picture needs 25414 bytes, and 25413 are
    // refused; 1024 threads pass and 1025 do not; max_pixels of 12707 admits the picture and 12706
    // refuses it, so the limit is inclusive, while 0 means none. With a doubled stride, 96 full
    // strides and one bare row are enough for 97 rows.
    const Case cases[] = {
        {"the defaults", defaults, grey, pixels, row, TYX_OK},
        {"two channels without alpha",
         defaults,
         {2, 8, 0, {0}},
         pixels * 2,
         row * 2,
         TYX_ERROR_INVALID_ARGUMENT},
        {"alpha on three channels",
         defaults,
         {3, 8, 1, {0}},
         pixels * 3,
         row * 3,
         TYX_ERROR_INVALID_ARGUMENT},
        {"five channels",
         defaults,
         {5, 8, 1, {0}},
         pixels * 3,
         row * 3,
         TYX_ERROR_INVALID_ARGUMENT},
        {"12 bits", defaults, {1, 12, 0, {0}}, pixels * 2, row * 2, TYX_ERROR_INVALID_ARGUMENT},
        {"16 bits", defaults, {1, 16, 0, {0}}, pixels * 2, row * 2, TYX_OK},
        {"16 bits, a byte short",
         defaults,
         {1, 16, 0, {0}},
         pixels * 2 - 1,
         row * 2,
         TYX_ERROR_INVALID_ARGUMENT},
        {"grey and alpha, a stride of 8 bits",
         defaults,
         {2, 8, 1, {0}},
         pixels * 2,
         row,
         TYX_ERROR_INVALID_ARGUMENT},
        {"a format's reserved field",
         defaults,
         {1, 8, 0, {1}},
         pixels,
         row,
         TYX_ERROR_INVALID_ARGUMENT},
        {"a short stride", defaults, grey, pixels, row - 1, TYX_ERROR_INVALID_ARGUMENT},
        {"a buffer a byte short", defaults, grey, pixels - 1, row, TYX_ERROR_INVALID_ARGUMENT},
        {"no buffer at all", defaults, grey, 0, row, TYX_ERROR_INVALID_ARGUMENT},
        {"the last row needs no stride", defaults, grey, row * 96 * 2 + row, row * 2, TYX_OK},
        {"-1 threads", options([](tyx_decode_options& o) { o.threads = -1; }), grey, pixels, row,
         TYX_ERROR_INVALID_ARGUMENT},
        {"1025 threads", options([](tyx_decode_options& o) { o.threads = 1025; }), grey, pixels,
         row, TYX_ERROR_INVALID_ARGUMENT},
        {"1024 threads", options([](tyx_decode_options& o) { o.threads = 1024; }), grey, pixels,
         row, TYX_OK},
        {"100001 passes", options([](tyx_decode_options& o) { o.passes = 100001; }), grey, pixels,
         row, TYX_ERROR_INVALID_ARGUMENT},
        {"an options' reserved field", options([](tyx_decode_options& o) { o.reserved[15] = 1; }),
         grey, pixels, row, TYX_ERROR_INVALID_ARGUMENT},
        {"scale 3", options([](tyx_decode_options& o) { o.scale = 3; }), grey, pixels, row,
         TYX_ERROR_UNSUPPORTED_SCALE},
        {"one pixel under the picture",
         options([](tyx_decode_options& o) { o.max_pixels = 12706; }), grey, pixels, row,
         TYX_ERROR_TOO_LARGE},
        {"the picture's pixels", options([](tyx_decode_options& o) { o.max_pixels = 12707; }), grey,
         pixels, row, TYX_OK},
        {"the limit at double size", options([](tyx_decode_options& o) {
             // The limit counts the pixels of the result, not of the file: twice the size is 262 x
             // 194 = 50828, well above 12707.
             o.scale = 2;
             o.max_pixels = 12707;
         }),
         grey, pixels, row, TYX_ERROR_TOO_LARGE},
        {"no limit", options([](tyx_decode_options& o) { o.max_pixels = 0; }), grey, pixels, row,
         TYX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tyx_decode_into(file.data(), file.size(), &c.options, &c.format,
                                  c.bufferSize ? buffer.data() : nullptr, c.bufferSize, c.stride,
                                  nullptr, nullptr),
                  c.status);
        // The calls that hand out memory refuse the same options alike.
        if (c.format.channels == 1 && c.format.reserved[0] == 0 && c.bufferSize == pixels &&
            c.stride == row) {
            // These calls take neither format nor buffer, so only cases with plain grey, an exact
            // buffer and an exact stride come here. What is wrong in them can then lie only in the
            // options, and the same status is due.
            const Decoded d = DecodeEx(file, &c.options);
            EXPECT_EQ(d.status, c.status);
            if (d.status != TYX_OK) {
                EXPECT_EQ(d.width, 0u);
            }
            tyx_decoder* decoder = nullptr;
            EXPECT_EQ(tyx_decoder_create_ex(file.data(), file.size(), &c.options, &decoder),
                      c.status);
            tyx_decoder_free(decoder);
        }
    }
}

namespace {

// The process's resident size now and at its peak since the last ResetPeak, in bytes; 0 when
// the system does not tell.
uint64_t StatusBytes(const char* field)
{
    // The field must include its colon. The text after it is blanks, a number and a unit of kB;
    // stoull skips the blanks and stops at the unit, so 2048 kB gives 2097152.
    const std::string status = ReadWholeFile("/proc/self/status");
    const size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + std::strlen(field))) * 1024;
}

bool ResetPeak()
{
    // Writing 5 to this file makes Linux set the peak, VmHWM, back to the current resident size.
    // The text is buffered and reaches the kernel when the file is closed, so the close has to
    // come before the caller reads the peak.
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    const bool ok = file && std::fputs("5", file) >= 0;
    if (file)
        std::fclose(file);
    return ok;
}

}  // namespace

// A few kilobytes describing hundreds of megapixels: refused under the default limit from the
// head, before the partition is read or the picture allocated.
TEST(CapiDecodeOptions, TinyFilesOfHugePicturesAreRefusedInLittleMemory)
{
    // Where /proc lacks these files there is nothing to measure, and the test is skipped rather
    // than failed.
    if (!ResetPeak() || StatusBytes("VmHWM:") == 0)
        GTEST_SKIP() << "the system does not tell a process's peak memory";
    for (const char* name :
         {"huge/c16384-444.tyx", "huge/c16384-420.tyx", "huge/g65535x4096.tyx"}) {
        SCOPED_TRACE(name);
        const Bytes file = FileBytes(TestData(name));
        ASSERT_FALSE(file.empty());
        // Reset for each file, so the peak of one does not count against the next.
        ASSERT_TRUE(ResetPeak());
        // Taken after the file is loaded, so its bytes are not part of the growth.
        const uint64_t before = StatusBytes("VmRSS:");
        tyx_info info;
        ASSERT_EQ(tyx_get_info(file.data(), file.size(), &info), TYX_OK);
        // Shows that the refusals below are due to the default limit, and that tyx_get_info does
        // not apply that limit itself.
        EXPECT_GT(uint64_t{info.width} * info.height, uint64_t{64} << 20);
        EXPECT_EQ(DecodeEx(file, nullptr).status, TYX_ERROR_TOO_LARGE);
        // Starting at 1 proves that the refusal writes the 0 expected below.
        uint32_t w = 1, h = 1;
        EXPECT_EQ(tyx_decoded_size(file.data(), file.size(), nullptr, &w, &h), TYX_ERROR_TOO_LARGE);
        EXPECT_EQ(w, 0u);
        // Far too small for the picture, yet the status expected is that of the pixel limit, so
        // the limit must be judged before the buffer's size.
        uint8_t pixel[3];
        EXPECT_EQ(tyx_decode_into(file.data(), file.size(), nullptr, nullptr, pixel, sizeof pixel,
                                  3, nullptr, nullptr),
                  TYX_ERROR_TOO_LARGE);
        tyx_decoder* decoder = nullptr;
        EXPECT_EQ(tyx_decoder_create_ex(file.data(), file.size(), nullptr, &decoder),
                  TYX_ERROR_TOO_LARGE);
        const uint64_t peak = StatusBytes("VmHWM:");
        // The min keeps the unsigned difference from wrapping when the peak is below the first
        // reading; it is then 0. The bound of 50 MiB is less than a single byte for each pixel of
        // even the default limit.
        EXPECT_LT(peak - std::min(peak, before), uint64_t{50} << 20) << "bytes beyond " << before;
    }
}

// A quarter and an eighth of the size: the adaptive code's own small decodes, refused by the
// fixed grid and where a side would have no pixel.
TEST(CapiDecodeOptions, QuarterAndEighthSizes)
{
    struct Case {
        const char* file;
        double scale;
        tyx_status status;
        uint32_t width, height;
    };
    // Sides are divided and rounded down: 4100 x 260 at an eighth is 512 x 32, from 512.5 and
    // 32.5. The 5 x 3 picture at a quarter would be 1 x 0, so it is refused, and the fixed grid is
    // refused although 64 divides evenly. Refused cases expect a size of 0 x 0.
    const Case cases[] = {
        {"conformance-v3/c-wide4100x260-444-q15.tyx", 0.25, TYX_OK, 1025, 65},
        {"conformance-v3/c-wide4100x260-444-q15.tyx", 0.125, TYX_OK, 512, 32},
        {"conformance-v3/g-camera131x97-q75.tyx", 0.125, TYX_OK, 16, 12},
        {"conformance/a-camera128-q75.tyx", 0.25, TYX_OK, 32, 32},      // version 1
        {"conformance-color/c48x32-444-q80.tyx", 0.125, TYX_OK, 6, 4},  // version 2
        {"conformance-v3/c-blobs37x23-420-q40.tyx", 0.125, TYX_OK, 4, 2},
        {"conformance-v3/c-blobs5x3-444-q70.tyx", 0.25, TYX_ERROR_UNSUPPORTED_SCALE, 0, 0},
        {"conformance/f-crop64-full-5-7.tyx", 0.25, TYX_ERROR_UNSUPPORTED_SCALE, 0, 0},
        {"conformance/f-crop64-full-5-7.tyx", 0.125, TYX_ERROR_UNSUPPORTED_SCALE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.scale));
        const Bytes file = FileBytes(TestData(c.file));
        const tyx_decode_options o = Options(c.scale);
        uint32_t w = 0, h = 0;
        // The size query must refuse exactly where the decode does, so a caller can rely on it
        // before allocating.
        EXPECT_EQ(tyx_decoded_size(file.data(), file.size(), &o, &w, &h), c.status);
        const Decoded d = DecodeEx(file, &o);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The old call and the pass-by-pass decoder take the new sizes too.
        EXPECT_EQ(DecodeOld(file, c.scale, -1).pixels, d.pixels);
        tyx_decoder* decoder = nullptr;
        // For the refused cases the comparison above is of two empty vectors; here the status
        // itself is checked.
        EXPECT_EQ(tyx_decoder_create(file.data(), file.size(), c.scale, &decoder), c.status);
        tyx_decoder_free(decoder);
    }
}
