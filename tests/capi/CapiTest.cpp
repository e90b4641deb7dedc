// The C interface as a C caller uses it, against the tool: the same files and pixels, the
// status of each refusal, the progress function on the caller's thread, the pass-by-pass
// decoder, the file's facts and blocks.

#include "CapiFromC.h"
#include "TestFiles.h"
#include "ToolRunner.h"

#include "image/GrayImage.h"

#include <tyx/tyx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A grey picture of one byte a pixel, its rows packed without gaps, so that the width is also the
// stride and pixels holds width x height bytes. The default value, 0 x 0 with no pixels, doubles
// as the result of a failed read.
struct Picture {
    uint32_t width = 0, height = 0;
    Bytes pixels;
};

// A failed read isn't reported here but comes back as the empty picture. A caller then notices it
// later, for instance when the encoder refuses a width of zero.
Picture ReadBitmap(const std::string& path)
{
    CGrayImage image;
    CFile file(path, CFile::modeRead);
    Picture picture;
    if (!image.ReadImage(file))
        return picture;
    picture.width = image.m_nWidth;
    picture.height = image.m_nHeight;
    // The width is widened to size_t before the multiplication, so that the product isn't formed
    // in 32 bits.
    picture.pixels.assign(image.m_pPixels,
                          image.m_pPixels + size_t{image.m_nWidth} * image.m_nHeight);
    return picture;
}

// Gives `file` the encoding time of `from`, the one field two encodes may differ in: bytes
// 10-11 of the fixed grid's head, 14-15 of version 1's, 12-13 of the later ones' (whose
// checksum in bytes 10-11 covers it).
void TakeTime(Bytes& file, const Bytes& from)
{
    // Byte 3 holds the version, and the offsets come from `from` alone, so both files must be of
    // the same version and long enough. Callers compare the sizes first. Byte 3 itself isn't
    // copied, so a difference in version still shows in the comparison that follows.
    const size_t time = from[3] == 0 ? 10 : from[3] == 1 ? 14 : 12;
    // From version 2 on, the copy starts at the checksum and runs through the time, bytes 10 to
    // 13, because two files with different times also differ in their checksums. For versions 0
    // and 1 only the two time bytes are taken.
    const size_t first = from[3] >= 2 ? 10 : time;
    for (size_t i = first; i < time + 2; ++i)
        file[i] = from[i];
}

Bytes FileBytes(const std::string& path)
{
    const std::string s = ReadWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// tyx_encode into a vector; the status, and the outputs cleared on a refusal.
tyx_status Encode(const Picture& p, const tyx_encode_options* options, Bytes& file)
{
    // Both outputs start as values that are neither null nor zero, so the checks on a refusal pass
    // only if tyx_encode itself cleared them.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 1;
    const tyx_status status =
        tyx_encode(p.pixels.data(), p.width, p.height, p.width, 1, options, &data, &size);
    if (status != TYX_OK) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        file.clear();
        return status;
    }
    file.assign(data, data + size);
    // The buffer came from the library and goes back through tyx_free, after its bytes have been
    // copied into the vector.
    tyx_free(data);
    return status;
}

// The bytes of a file; an empty one as a valid pointer to no bytes (NULL is a refused argument).
const uint8_t* Data(const Bytes& file)
{
    static const uint8_t none = 0;
    return file.empty() ? &none : file.data();
}

// Decodes a one-channel file in a single call. A refusal leaves picture.pixels as it was, and a
// success replaces it. The tests give -1 for passes where the tool is run without --iterations,
// which leaves the number of passes to the decoder.
tyx_status Decode(const Bytes& file, double scale, int passes, Picture& picture)
{
    uint8_t* pixels = nullptr;
    int channels = 0;
    const tyx_status status = tyx_decode(Data(file), file.size(), scale, passes, &pixels,
                                         &picture.width, &picture.height, &channels);
    if (status != TYX_OK) {
        EXPECT_EQ(pixels, nullptr);
        return status;
    }
    EXPECT_EQ(channels, 1);
    picture.pixels.assign(pixels, pixels + size_t{picture.width} * picture.height);
    tyx_free(pixels);
    return status;
}

// A small encoded file of each format, for the tests that read files.
Bytes SmallFile(int format)
{
    const Picture p = ReadBitmap(TestData("camera131x97.bmp"));
    tyx_encode_options options;
    // The init call has to come before any field is set: the struct is otherwise uninitialised,
    // and a later call would undo the choices.
    tyx_encode_options_init(&options);
    options.format = format;
    options.method = TYX_METHOD_FAST;
    if (format == TYX_FORMAT_ADAPTIVE) {
        // The fast method is refused together with the adaptive format, as EachRefusalHasItsStatus
        // checks, so the method set above has to be replaced here.
        options.method = TYX_METHOD_FULL;
        options.quality = 40;
    }
    Bytes file;
    // An EXPECT, since a fatal ASSERT can't be used in a function that returns a value. After a
    // failure the result is an empty vector, because Encode clears it.
    EXPECT_EQ(Encode(p, &options, file), TYX_OK);
    return file;
}

// Gives each test that runs the tool a scratch folder for its output files. If the folder can't be
// created, the fatal failure in SetUp keeps the test body from running.
class CapiTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.Create("tyx-capi")); }
    std::string Out(const std::string& name) const { return m_scratch.Path() + "/" + name; }
    ScratchFolder m_scratch;
};

TEST_F(CapiTool, FilesAndPixelsEqualTheToolsButTheTime)
{
    // One comparison described twice: encodeArgs and decodeArgs are what the tool is told, while
    // set, scale and passes say the same to the C interface. The two sides have to be changed
    // together, or the case compares different requests.
    struct Case {
        const char* image;
        const char* encodeArgs;
        std::function<void(tyx_encode_options&)> set;
        const char* decodeArgs;
        double scale;
        int passes;
    };
    // The first case changes nothing on either side, so it also checks that the defaults of
    // tyx_encode_options_init are those of the tool. "--size half" pairs with 0.5, "double" with 2
    // and "quadruple" with 4.
    const Case cases[] = {
        {"camera128.bmp", "", [](tyx_encode_options&) {}, "", 1, -1},
        {"camera131x97.bmp", "--method fast --contrast-bits 6 --brightness-bits 8",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.method = TYX_METHOD_FAST;
             o.contrast_bits = 6;
             o.brightness_bits = 8;
         },
         "--size double --iterations 3", 2, 3},
        {"camera128.bmp", "--method mc --mc-percent 30 --seed 7",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.method = TYX_METHOD_MONTE_CARLO;
             o.mc_percent = 30;
             // The seed counts only as part of a pair with this flag, and the tool gets the same
             // 7, so that both runs of the random method can be compared byte for byte.
             o.seeded = 1;
             o.seed = 7;
         },
         "--size half", 0.5, -1},
        {"camera131x97.bmp", "--format adaptive", [](tyx_encode_options& o) { o.format = 1; }, "",
         1, -1},
        {"camera128.bmp", "--format adaptive --quality 30",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.quality = 30;
         },
         "--iterations 2", 1, 2},
        {"camera131x97.bmp", "--format adaptive --bpp 0.6",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.bits_per_pixel = 0.6;
         },
         "--size double", 2, -1},
        {"camera128.bmp", "--format adaptive --quality 50 --effort 2",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.quality = 50;
             o.effort = 2;
         },
         "", 1, -1},
        {"camera131x97.bmp", "--format adaptive --quality 40",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.quality = 40;
         },
         "--size quadruple --iterations 4", 4, 4},
        {"camera131x97.bmp", "--format adaptive --bpp 0.6 --tune psnr",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.bits_per_pixel = 0.6;
             o.tune = TYX_TUNE_PSNR;
         },
         "", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.encodeArgs + " / " + c.decodeArgs);
        const std::string code = Out("tool.tyx"), decoded = Out("tool.bmp");
        ToolResult r = RunTool("encode " + ShellQuote(TestData(c.image)) + " " + ShellQuote(code) +
                               " " + c.encodeArgs);
        ASSERT_EQ(r.status, 0) << r.out;
        Bytes tool = FileBytes(code);

        tyx_encode_options options;
        tyx_encode_options_init(&options);
        c.set(options);
        Bytes ours;
        ASSERT_EQ(Encode(ReadBitmap(TestData(c.image)), &options, ours), TYX_OK);
        // Fatal, because TakeTime next writes into `ours` at offsets taken from the tool's file.
        ASSERT_EQ(ours.size(), tool.size());
        TakeTime(ours, tool);
        EXPECT_TRUE(ours == tool);

        r = RunTool("decode " + ShellQuote(code) + " " + ShellQuote(decoded) + " " + c.decodeArgs);
        ASSERT_EQ(r.status, 0) << r.out;
        const Picture expected = ReadBitmap(decoded);
        Picture picture;
        // Decodes the tool's own file rather than `ours`, so a difference in pixels points at the
        // decoder and not at the encoder.
        ASSERT_EQ(Decode(tool, c.scale, c.passes, picture), TYX_OK);
        EXPECT_EQ(picture.width, expected.width);
        EXPECT_EQ(picture.height, expected.height);
        EXPECT_TRUE(picture.pixels == expected.pixels);
    }
}

TEST(Capi, EachRefusalHasItsStatus)
{
    const Picture p = ReadBitmap(TestData("camera128.bmp"));
    const Bytes fixed = SmallFile(TYX_FORMAT_FIXED), adaptive = SmallFile(TYX_FORMAT_ADAPTIVE);
    ASSERT_FALSE(fixed.empty());
    ASSERT_FALSE(adaptive.empty());

    struct Options {
        const char* what;
        std::function<void(tyx_encode_options&)> set;
    };
    // Each entry starts from the defaults and breaks one rule. Where the rule depends on the
    // format, the entry sets the format itself, so the result doesn't hang on which one is the
    // default.
    const Options badOptions[] = {
        {"format 2", [](tyx_encode_options& o) { o.format = 2; }},
        {"method 3", [](tyx_encode_options& o) { o.method = 3; }},
        {"contrast bits 4", [](tyx_encode_options& o) { o.contrast_bits = 4; }},
        {"brightness bits 9", [](tyx_encode_options& o) { o.brightness_bits = 9; }},
        {"mc percent 9", [](tyx_encode_options& o) { o.mc_percent = 9; }},
        {"threads -1", [](tyx_encode_options& o) { o.threads = -1; }},
        {"a reserved field", [](tyx_encode_options& o) { o.reserved[9] = 1; }},
        {"effort with the fixed grid",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.effort = 3;
         }},
        {"tune 2",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.tune = 2;
         }},
        {"tune with the fixed grid",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.tune = TYX_TUNE_PSNR;
         }},
        {"effort 10",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.effort = 10;
         }},
        {"quality with the fixed grid",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.quality = 50;
         }},
        {"quality 101",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.quality = 101;
         }},
        {"bpp 0.001",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.bits_per_pixel = 0.001;
         }},
        {"psnr NaN",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             // NaN makes every ordered comparison false, so a range test that only asks whether
             // the value is too small or too large would let it through.
             o.psnr = std::nan("");
         }},
        {"two targets",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             // Quality and PSNR are each a target for the encoder, and what is refused here is the
             // pair: a quality of 50 is accepted in the comparison with the tool.
             o.quality = 50;
             o.psnr = 30;
         }},
        {"a method with the adaptive code",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_ADAPTIVE;
             o.method = TYX_METHOD_FAST;
         }},
        {"chroma 422", [](tyx_encode_options& o) { o.chroma = 422; }},
    };
    for (const Options& c : badOptions) {
        // Fresh options for each entry, so that one entry's bad value can't cause the refusal of
        // the next.
        tyx_encode_options options;
        tyx_encode_options_init(&options);
        c.set(options);
        Bytes file;
        EXPECT_EQ(Encode(p, &options, file), TYX_ERROR_INVALID_ARGUMENT) << c.what;
    }

    uint8_t* data = nullptr;
    size_t size = 0;
    const uint8_t* px = p.pixels.data();
    struct Call {
        const char* what;
        tyx_status status;
    };
    // The calls run while the table is filled, and the loop below only compares the stored
    // statuses. A stride of 15 is one byte short for 16 pixels of one channel. A stride of 40
    // would do for one channel but not for three, which need 16 x 3 = 48, so the check has to
    // count the channels.
    const Call calls[] = {
        {"NULL pixels", tyx_encode(nullptr, 8, 8, 8, 1, nullptr, &data, &size)},
        {"NULL output", tyx_encode(px, 8, 8, 8, 1, nullptr, nullptr, &size)},
        {"zero width", tyx_encode(px, 0, 8, 8, 1, nullptr, &data, &size)},
        {"zero height", tyx_encode(px, 8, 0, 8, 1, nullptr, &data, &size)},
        {"width 65536", tyx_encode(px, 65536, 1, 65536, 1, nullptr, &data, &size)},
        {"stride below the width", tyx_encode(px, 16, 8, 15, 1, nullptr, &data, &size)},
        {"stride below width x 3", tyx_encode(px, 16, 8, 40, 3, nullptr, &data, &size)},
        {"2 channels", tyx_encode(px, 8, 8, 16, 2, nullptr, &data, &size)},
    };
    for (const Call& c : calls)
        EXPECT_EQ(c.status, TYX_ERROR_INVALID_ARGUMENT) << c.what;
    EXPECT_EQ(data, nullptr);
    // The adaptive code's limit of 2^28 pixels, told before a pixel is read.
    tyx_encode_options adaptiveOptions;
    tyx_encode_options_init(&adaptiveOptions);
    adaptiveOptions.format = TYX_FORMAT_ADAPTIVE;
    // 16384 x 16384 is exactly 2^28, and 16385 x 16385 = 268468225 is just above it. The buffer px
    // is still that of p, so the refusal must come from the dimensions alone.
    EXPECT_EQ(tyx_encode(px, 16385, 16385, 16385, 1, &adaptiveOptions, &data, &size),
              TYX_ERROR_TOO_LARGE);
    // Targets that no file reaches, as the tool refuses them.
    Bytes none;
    adaptiveOptions.bits_per_pixel = 0.01;
    EXPECT_EQ(Encode(p, &adaptiveOptions, none), TYX_ERROR_TARGET_UNREACHED);
    // The first target is withdrawn before the second is set, since two targets at once are an
    // invalid argument and would hide the status wanted here. A value of -1 counts as no target.
    adaptiveOptions.bits_per_pixel = -1;
    adaptiveOptions.psnr = 99;
    EXPECT_EQ(Encode(p, &adaptiveOptions, none), TYX_ERROR_TARGET_UNREACHED);

    // Both helpers take the bytes by value, so `fixed` and `adaptive` stay intact for the other
    // entries. An offset past the end makes at() throw instead of writing outside the vector.
    auto with = [](Bytes bytes, size_t at, uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Halfway through what follows the first 16 bytes, so the damage lies in the body: a file of
    // 1016 bytes would give 16 + 500 = 516.
    const size_t middle = 16 + (adaptive.size() - 16) / 2;
    struct File {
        const char* what;
        Bytes bytes;
        double scale;
        tyx_status status;
    };
    // The changed byte is XORed with a value other than zero, so it differs whatever it was
    // before. Version 9 is written into byte 3, the byte TakeTime reads the version from.
    const File files[] = {
        {"a bitmap", {'B', 'M', 0, 0, 0, 0, 0, 0}, 1, TYX_ERROR_UNSUPPORTED_FILE},
        {"empty", {}, 1, TYX_ERROR_UNSUPPORTED_FILE},
        {"fixed, cut", cut(fixed, fixed.size() - 3), 1, TYX_ERROR_TRUNCATED_FILE},
        {"adaptive, cut", cut(adaptive, middle), 1, TYX_ERROR_TRUNCATED_FILE},
        {"adaptive, a changed byte", with(adaptive, middle, uint8_t(adaptive[middle] ^ 0x21)), 1,
         TYX_ERROR_DAMAGED_FILE},
        {"fixed, bad bit counts", with(fixed, 8, 0xff), 1, TYX_ERROR_DAMAGED_FILE},
        {"version 9", with(fixed, 3, 9), 1, TYX_ERROR_UNSUPPORTED_VERSION},
        {"scale 3", fixed, 3, TYX_ERROR_UNSUPPORTED_SCALE},
        {"scale 0", adaptive, 0, TYX_ERROR_UNSUPPORTED_SCALE},
        {"scale NaN", fixed, std::nan(""), TYX_ERROR_UNSUPPORTED_SCALE},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.what);
        Picture picture;
        EXPECT_EQ(Decode(f.bytes, f.scale, -1, picture), f.status);
        // A non-null start value, so that the null check below proves that a refused create
        // cleared the pointer.
        tyx_decoder* decoder = reinterpret_cast<tyx_decoder*>(1);
        EXPECT_EQ(tyx_decoder_create(Data(f.bytes), f.bytes.size(), f.scale, &decoder), f.status);
        EXPECT_EQ(decoder, nullptr);
        // The functions inside take no scale, so the entries that are refused only for their scale
        // say nothing about them. NaN also fails this comparison and is left out.
        if (f.scale == 1) {
            // The head alone tells the file's size: faults past it are the decode's to find.
            const bool inBody = f.status == TYX_ERROR_TRUNCATED_FILE ||
                                std::string(f.what) == "adaptive, a changed byte";
            tyx_info info;
            EXPECT_EQ(tyx_get_info(Data(f.bytes), f.bytes.size(), &info),
                      inBody ? TYX_OK : f.status);
            EXPECT_EQ(tyx_check_file(Data(f.bytes), f.bytes.size(), 0), f.status);
            tyx_block* blocks = nullptr;
            // Starts at 7 so that the zero expected below must have been written by the refused
            // call.
            size_t count = 7;
            EXPECT_EQ(tyx_get_blocks(Data(f.bytes), f.bytes.size(), &blocks, &count), f.status);
            EXPECT_EQ(count, 0u);
        }
    }

    Picture picture;
    EXPECT_EQ(tyx_decode(nullptr, 10, 1, -1, &data, &picture.width, &picture.height, nullptr),
              TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Decode(fixed, 1, 100001, picture), TYX_ERROR_INVALID_ARGUMENT);
    // A picture one pixel wide has none left at half the size.
    const Picture column{1, 9, Bytes(9, 100)};
    Bytes thin;
    // Null options are accepted and stand for the defaults.
    ASSERT_EQ(Encode(column, nullptr, thin), TYX_OK);
    EXPECT_EQ(Decode(thin, 0.5, -1, picture), TYX_ERROR_UNSUPPORTED_SCALE);
    EXPECT_EQ(Decode(thin, 2, -1, picture), TYX_OK);
    EXPECT_EQ(picture.width, 2u);
    EXPECT_EQ(tyx_get_info(fixed.data(), fixed.size(), nullptr), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tyx_decoder_pass(nullptr), TYX_ERROR_INVALID_ARGUMENT);
    // The answer for a null decoder is -1, which can't be confused with 0, the count of a decoder
    // that hasn't made a pass yet.
    EXPECT_EQ(tyx_decoder_passes(nullptr), -1);
    EXPECT_EQ(tyx_decoder_picture(nullptr, nullptr, nullptr, nullptr), nullptr);
    // Freeing null must do nothing; the check is that the test gets past these two calls.
    tyx_decoder_free(nullptr);
    tyx_free(nullptr);

    // Every status has a sentence.
    for (int s = TYX_OK; s <= TYX_ERROR_INTERNAL; ++s) {
        // The loop relies on the statuses being consecutive, with TYX_ERROR_INTERNAL as the last.
        // A status added after that one would not be checked.
        const std::string text = tyx_status_text(static_cast<tyx_status>(s));
        EXPECT_EQ(text.back(), '.') << s;
    }
    EXPECT_STREQ(tyx_status_text(static_cast<tyx_status>(99)), "Unknown status.");
}

// Records the reports of one encode and can stop it. The caller's thread is noted when the object
// is built, so it has to be built on the thread that calls tyx_encode and must live until that
// call returns.
struct ProgressLog {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<int> seen;
    bool elsewhere = false;
    int stopAtCall = -1;  // the call (0 = the first) that returns 0

    static int Report(void* user, int percent)
    {
        auto* log = static_cast<ProgressLog*>(user);
        // Or-ing keeps the flag set once a single report has come from another thread, whatever
        // the later ones do.
        log->elsewhere |= std::this_thread::get_id() != log->caller;
        log->seen.push_back(percent);
        // The report has already been added, so size - 1 is the number of this call counted from
        // 0. With stopAtCall = 1 the first call gives 0 and goes on, and the second gives 1 and
        // returns 0, which stops the run. The default of -1 never matches.
        return static_cast<int>(log->seen.size()) - 1 == log->stopAtCall ? 0 : 1;
    }
};

TEST(Capi, ProgressReachesTheCallersThreadAndStopsTheRun)
{
    const Picture p = ReadBitmap(TestData("camera256.bmp"));
    tyx_encode_options options;
    tyx_encode_options_init(&options);
    options.threads = 1;  // a run long enough for reports between 0 and 100
    options.progress = &ProgressLog::Report;

    ProgressLog whole;
    options.progress_user = &whole;
    Bytes file;
    ASSERT_EQ(Encode(p, &options, file), TYX_OK);
    EXPECT_FALSE(whole.elsewhere);
    ASSERT_GE(whole.seen.size(), 2u);
    EXPECT_EQ(whole.seen.front(), 0);
    EXPECT_EQ(whole.seen.back(), 100);
    // Strictly rising, so a percentage reported twice is a failure as well.
    for (size_t i = 1; i < whole.seen.size(); ++i)
        EXPECT_GT(whole.seen[i], whole.seen[i - 1]);
    Bytes quiet;  // the same file without a progress function, but for its checksum and time
    options.progress = nullptr;
    ASSERT_EQ(Encode(p, &options, quiet), TYX_OK);
    ASSERT_EQ(quiet.size(), file.size());
    // These are the four bytes TakeTime copies for versions from 2 on.
    for (int i = 10; i < 14; ++i)
        quiet[i] = file[i];
    EXPECT_TRUE(quiet == file);

    options.progress = &ProgressLog::Report;
    // Has to come after the comparison above, because Encode clears `file` when the run is
    // stopped. Exactly stopAt + 1 reports may arrive: none may follow the one that returned 0.
    for (int stopAt : {0, 1}) {
        ProgressLog stop;
        stop.stopAtCall = stopAt;
        options.progress_user = &stop;
        EXPECT_EQ(Encode(p, &options, file), TYX_ERROR_STOPPED) << stopAt;
        EXPECT_EQ(stop.seen.size(), size_t(stopAt) + 1);
        EXPECT_FALSE(stop.elsewhere);
    }
}

TEST(Capi, DecoderPassesEqualTheDecodeOfAsManyPasses)
{
    for (int format : {TYX_FORMAT_FIXED, TYX_FORMAT_ADAPTIVE}) {
        const Bytes file = SmallFile(format);
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE("format " + std::to_string(format) + " scale " + std::to_string(scale));
            tyx_decoder* decoder = nullptr;
            {
                const Bytes copy = file;  // the decoder keeps what it needs of the file
                ASSERT_EQ(tyx_decoder_create(copy.data(), copy.size(), scale, &decoder), TYX_OK);
            }
            // Starts at 0 to compare the picture before any pass too. The decoder is carried on by
            // one pass per round, while Decode starts afresh with n passes, so the two agree only
            // if the decoder keeps its whole state between passes.
            for (int n = 0; n <= 4; ++n) {
                if (n > 0) {
                    ASSERT_EQ(tyx_decoder_pass(decoder), TYX_OK);
                }
                EXPECT_EQ(tyx_decoder_passes(decoder), n);
                Picture expected;
                ASSERT_EQ(Decode(file, scale, n, expected), TYX_OK);
                uint32_t width = 0, height = 0;
                int channels = 0;
                // The pixels belong to the decoder: they are fetched anew after each pass, not
                // given to tyx_free, and used only before tyx_decoder_free.
                const uint8_t* pixels = tyx_decoder_picture(decoder, &width, &height, &channels);
                ASSERT_NE(pixels, nullptr);
                EXPECT_EQ(width, expected.width);
                EXPECT_EQ(height, expected.height);
                EXPECT_EQ(channels, 1);
                EXPECT_TRUE(Bytes(pixels, pixels + size_t{width} * height) == expected.pixels)
                    << n << " passes";
            }
            tyx_decoder_free(decoder);
        }
    }
}

TEST(Capi, InfoAndBlocksDescribeTheFile)
{
    const Bytes fixed = SmallFile(TYX_FORMAT_FIXED), adaptive = SmallFile(TYX_FORMAT_ADAPTIVE);
    // The file is held by reference, so the two vectors above must outlive the cases. A passes
    // value of 0 means that no particular default is expected.
    struct Case {
        const Bytes& file;
        int format, version, passes;
    };
    for (const Case& c :
         {Case{fixed, TYX_FORMAT_FIXED, 0, 20}, Case{adaptive, TYX_FORMAT_ADAPTIVE, 3, 0}}) {
        tyx_info info;
        // Filled with a pattern other than zero, so that a field tyx_get_info leaves unwritten
        // fails the checks for zero below.
        std::memset(&info, 0xab, sizeof info);
        ASSERT_EQ(tyx_get_info(c.file.data(), c.file.size(), &info), TYX_OK);
        EXPECT_EQ(info.width, 131u);
        EXPECT_EQ(info.height, 97u);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.chroma, 0);
        EXPECT_EQ(info.encoding_time, uint32_t(c.file[c.version == 0 ? 10 : 12]));
        // Files before version 4: 8 bits, no alpha, lossy, no metadata.
        EXPECT_EQ(info.depth, 8);
        EXPECT_EQ(info.alpha, 0);
        EXPECT_EQ(info.lossless, 0);
        EXPECT_EQ(info.metadata, 0u);
        EXPECT_EQ(info.reserved[3], 0);
        // With c.passes = 0 the value is compared with itself, which always holds, and only the
        // lower bound on the next line counts.
        EXPECT_EQ(info.default_passes, c.passes ? c.passes : info.default_passes);
        EXPECT_GE(info.default_passes, 1);

        tyx_block* blocks = nullptr;
        size_t count = 0;
        ASSERT_EQ(tyx_get_blocks(c.file.data(), c.file.size(), &blocks, &count), TYX_OK);
        ASSERT_NE(blocks, nullptr);
        uint64_t area = 0;
        for (size_t i = 0; i < count; ++i) {
            const tyx_block& b = blocks[i];
            EXPECT_EQ(b.plane, 0);
            EXPECT_LT(std::strlen(b.text), sizeof b.text);
            EXPECT_GT(std::strlen(b.text), 0u);
            EXPECT_LE(b.isometry, 7);
            area += uint64_t{b.width} * b.height;
        }
        // Blocks tile the picture, padded to whole blocks.
        if (c.format == TYX_FORMAT_FIXED) {
            // The numbers follow from blocks of 8 x 8: 131 / 8 rounds up to 17 and 97 / 8 to 13,
            // which makes 221 blocks.
            EXPECT_EQ(count, size_t{17 * 13});
        }
        // Not an equality, because of the padding: the fixed grid covers 136 x 104 = 14144 pixels,
        // and the picture has 131 x 97 = 12707.
        EXPECT_GE(area, 131u * 97u);
        tyx_free(blocks);
    }
}

TEST(Capi, ColourIsCodedAsItsLuma)
{
    // Rows 3 x 37 bytes with a gap of 5, and the grey picture the luma rule gives of them.
    const uint32_t w = 37, h = 29, stride = 3 * w + 5;
    // The gaps keep the fill value 0xee, so an encoder that took them for pixels would produce a
    // different file.
    Bytes rgb(size_t{stride} * h, 0xee);
    Picture grey{w, h, Bytes(size_t{w} * h)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[y * stride + 3 * x];
            // The casts keep the low 8 bits on purpose of range: x * 7 + y reaches 280 at the far
            // corner and becomes 24, while 255 - y * 5 stays at 115 or more.
            p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(255 - y * 5), p[2] = uint8_t(x * y);
            // The weights add up to 1000 and the 500 rounds to the nearest value. The first pixel
            // is (0, 255, 0), which gives (149685 + 500) / 1000 = 150. White gives 255, so the
            // result fits a byte.
            grey.pixels[y * w + x] = uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
    for (int format : {TYX_FORMAT_FIXED, TYX_FORMAT_ADAPTIVE}) {
        tyx_encode_options options;
        tyx_encode_options_init(&options);
        options.format = format;
        options.grey = 1;
        Bytes expected;
        ASSERT_EQ(Encode(grey, &options, expected), TYX_OK);
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(tyx_encode(rgb.data(), w, h, stride, 3, &options, &data, &size), TYX_OK);
        Bytes colour(data, data + size);
        tyx_free(data);
        ASSERT_EQ(colour.size(), expected.size()) << format;
        TakeTime(colour, expected);
        EXPECT_TRUE(colour == expected) << format;
    }
}

TEST(Capi, CallsFromSeveralThreadsGiveTheirOwnResults)
{
    // Each thread encodes and decodes its own picture, with a progress function, while the
    // others run; each gets what it gets alone.
    const Picture pictures[] = {ReadBitmap(TestData("camera128.bmp")),
                                ReadBitmap(TestData("camera131x97.bmp"))};
    auto run = [](const Picture& p, int format, Bytes& file, Picture& decoded) {
        tyx_encode_options options;
        tyx_encode_options_init(&options);
        options.format = format;
        options.threads = 2;
        // Each run has its own log, built on the thread that encodes. Report can write to it
        // without a lock as long as reports arrive on that thread.
        ProgressLog log;
        options.progress = &ProgressLog::Report;
        options.progress_user = &log;
        // Nothing is asserted on the worker threads. A refused encode leaves the file empty, and
        // the checks after the join find it.
        if (Encode(p, &options, file) == TYX_OK)
            Decode(file, 1, -1, decoded);
    };
    constexpr int kRuns = 4;
    Bytes alone[kRuns], together[kRuns];
    Picture aloneDecoded[kRuns], togetherDecoded[kRuns];
    // i % 2 picks the picture and i / 2 the format, so the four runs cover both pictures in
    // formats 0 and 1. These runs, one after the other, give the results to compare with.
    for (int i = 0; i < kRuns; ++i)
        run(pictures[i % 2], i / 2, alone[i], aloneDecoded[i]);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Each thread writes only its own elements of the arrays, and the pictures are only read.
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back(
            [&, i] { run(pictures[i % 2], i / 2, together[i], togetherDecoded[i]); });
    // All threads are joined before the results are read, and before the vector is destroyed:
    // destroying a thread that is still joinable ends the program.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kRuns; ++i) {
        ASSERT_FALSE(alone[i].empty()) << i;
        ASSERT_EQ(together[i].size(), alone[i].size()) << i;
        TakeTime(together[i], alone[i]);
        EXPECT_TRUE(together[i] == alone[i]) << i;
        EXPECT_TRUE(togetherDecoded[i].pixels == aloneDecoded[i].pixels) << i;
    }
}

TEST(Capi, TheHeaderServesC)
{
    // Zero means that the whole round trip passed; any other value is the line of the check that
    // failed, which the test output then shows.
    EXPECT_EQ(CapiRoundTripFromC(), 0) << "the check on that line of CapiFromC.c failed";
}

}  // namespace
