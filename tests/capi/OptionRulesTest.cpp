// The encode options' rules as the C interface and the tool apply them: the same refusals in
// the same words (each names the option as its front end spells it), the same defaults, and
// the versioned init beside the one that programs built against version 1.1 call.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <tyx/tyx.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives one set of rules by two roads: command-line arguments run through the tool as a process,
// and fields of a tyx_encode_options handed to tyx_validate_options and tyx_encode. A table row
// holds both spellings with both expected sentences, so wording or a range that changes on one
// side alone fails here. The C side explains itself through tyx_last_error, and the second test
// pins how long that text lives and which thread sees it. The last test fills the struct by
// versioned init and by the exported symbol, and checks which layout numbers are taken.
TEST(OptionRules, ToolAndLibraryRefuseAlike)
{
    struct Case {
        const char* args;  // of tyx encode
        std::function<void(tyx_encode_options&)> set;
        const char* tool;  // the tool's sentence
        const char* c;     // tyx_last_error's
    };
    const Case cases[] = {
        {"-q 120", [](tyx_encode_options& o) { o.quality = 120; },
         "--quality must lie between 0 and 100 (got 120)",
         "quality must lie between 0 and 100 (got 120)"},
        {"--quality=-2", [](tyx_encode_options& o) { o.quality = -2; },
         "--quality must lie between 0 and 100 (got -2)",
         "quality must lie between 0 and 100 (got -2)"},
        {"--bpp 0.005", [](tyx_encode_options& o) { o.bits_per_pixel = 0.005; },
         "--bpp must lie between 0.01 and 8 (got 0.005)",
         "bits_per_pixel must lie between 0.01 and 8 (got 0.005)"},
        {"--psnr 100", [](tyx_encode_options& o) { o.psnr = 100; },
         "--psnr must lie between 10 and 99 (got 100)",
         "psnr must lie between 10 and 99 (got 100)"},
        {"--effort -1", [](tyx_encode_options& o) { o.effort = -1; },
         "--effort must be a whole number between 1 and 9 (got -1)",
         "effort must be a whole number between 1 and 9 (got -1)"},
        {"--threads 2000", [](tyx_encode_options& o) { o.threads = 2000; },
         "--threads must be a whole number between 0 and 1024 (got 2000)",
         "threads must be a whole number between 0 and 1024 (got 2000)"},
        {"--chroma 422", [](tyx_encode_options& o) { o.chroma = 422; },
         "--chroma must be 420 or 444 (got 422)", "chroma must be 420 or 444 (got 422)"},
        {"--format fixed --contrast-bits 4",
         [](tyx_encode_options& o) {
             // The defaults choose the adaptive code, so the fixed grid is selected here to let
             // the value 4 be judged by its own range.
             o.format = TYX_FORMAT_FIXED;
             o.contrast_bits = 4;
         },
         "--contrast-bits must be 5 or 6 (got 4)", "contrast_bits must be 5 or 6 (got 4)"},
        {"--format fixed --mc-percent 5",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.mc_percent = 5;
         },
         "--mc-percent must be a whole number between 10 and 100 (got 5)",
         "mc_percent must be a whole number between 10 and 100 (got 5)"},
        {"--format fixed --quality 50",
         [](tyx_encode_options& o) {
             // A quality of 50 lies within 0 to 100, so the format alone is the reason for the
             // refusal.
             o.format = TYX_FORMAT_FIXED;
             o.quality = 50;
         },
         "--quality is an option of the adaptive code, not of the fixed grid (--format fixed)",
         "quality is an option of the adaptive code, not of the fixed grid (format fixed)"},
        {"--format adaptive --method fast", [](tyx_encode_options& o) { o.method = 1; },
         "--method is an option of the fixed grid, not of the adaptive code (--format adaptive)",
         "method is an option of the fixed grid, not of the adaptive code (format adaptive)"},
        {"--bpp 1 --psnr 30",
         [](tyx_encode_options& o) {
             // Both values are in range on their own: 30 within 10 to 99, 1 within 0.01 to 8.
             // Although psnr is set first, the sentence starts with bits_per_pixel, since a struct
             // keeps no order of assignment.
             o.psnr = 30;
             o.bits_per_pixel = 1;
         },
         "--bpp and --psnr exclude each other: give at most one of --quality, --bpp, --psnr",
         "bits_per_pixel and psnr exclude each other: give at most one of quality, "
         "bits_per_pixel, psnr"},
        // Whole pictures: the C fields take 0 for their default beside the tool's range.
        {"--depth 9", [](tyx_encode_options& o) { o.depth = 9; },
         "--depth must be 8, 10 or 12 (got 9)", "depth must be 0, 8, 10 or 12 (got 9)"},
        {"--depth 16", [](tyx_encode_options& o) { o.depth = 16; },
         "--depth must be 8, 10 or 12 (got 16)", "depth must be 0, 8, 10 or 12 (got 16)"},
        {"--alpha-quality 101", [](tyx_encode_options& o) { o.alpha_quality = 101; },
         "--alpha-quality must be a whole number between 1 and 100 (got 101)",
         "alpha_quality must be a whole number between 0 and 100 (got 101)"},
        {"--format fixed --lossless",
         [](tyx_encode_options& o) {
             o.format = TYX_FORMAT_FIXED;
             o.lossless = 1;
         },
         "--lossless is an option of the adaptive code, not of the fixed grid (--format fixed)",
         "lossless is an option of the adaptive code, not of the fixed grid (format fixed)"},
        {"--depth 10 --method fast",
         [](tyx_encode_options& o) {
             // The tool gets no --format here, so its sentence names both options and their
             // formats. A C struct holds a format in any case, so the same clash appears as a
             // depth of 10, allowed in itself, against the fixed grid.
             o.format = TYX_FORMAT_FIXED;
             o.depth = 10;
         },
         "--method is an option of the fixed grid and --depth of the adaptive code: give the "
         "options of one format",
         "depth is an option of the adaptive code, not of the fixed grid (format fixed)"},
        {"--lossless --bpp 2",
         [](tyx_encode_options& o) {
             o.lossless = 1;
             o.bits_per_pixel = 2;
         },
         "--lossless codes every sample exactly: it takes no --bpp",
         "lossless codes every sample exactly: it takes no bits_per_pixel"},
        {"--lossless --alpha-quality 50",
         [](tyx_encode_options& o) {
             // 50 is within the range of alpha_quality; it is refused for standing beside
             // lossless.
             o.lossless = 1;
             o.alpha_quality = 50;
         },
         "--lossless codes alpha exactly too: it takes no --alpha-quality below 100",
         "lossless codes alpha exactly too: it takes no alpha_quality below 100"},
    };
    // The picture exists but the output folder does not. The option's sentence is still expected,
    // so options have to be checked before the output is opened.
    const std::string files =
        ShellQuote(TestData("camera128.bmp")) + " /nonexistent-folder/out.tyx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolResult r = RunTool("encode " + files + " " + c.args);
        // Status 2 marks a usage error, as opposed to 1 for input that decode or info refuses.
        EXPECT_EQ(r.status, 2);
        // The whole output is compared, so a second message or a progress line would fail the test
        // too.
        EXPECT_EQ(r.out, std::string("tyx encode: ") + c.tool + " (see 'tyx encode --help')\n");

        tyx_encode_options options;
        // Fresh defaults for each row keep one row's settings out of the next.
        ASSERT_EQ(tyx_encode_options_init(&options), TYX_OK);
        c.set(options);
        EXPECT_EQ(tyx_validate_options(&options), TYX_ERROR_INVALID_ARGUMENT);
        EXPECT_STREQ(tyx_last_error(), c.c);
        // tyx_encode refuses the same options with the same words.
        const uint8_t pixels[4] = {1, 2, 3, 4};
        uint8_t* data = nullptr;
        size_t size = 0;
        // The picture arguments are valid: 2 x 2 pixels of one channel with a stride of 2 fill
        // exactly the four bytes. That leaves the options as the only cause of the refusal.
        EXPECT_EQ(tyx_encode(pixels, 2, 2, 2, 1, &options, &data, &size),
                  TYX_ERROR_INVALID_ARGUMENT);
        EXPECT_STREQ(tyx_last_error(), c.c);
        // A refused call hands out no buffer, so there is nothing to release.
        EXPECT_EQ(data, nullptr);
    }
}

TEST(OptionRules, LastErrorIsPerThreadAndNamesTheArgument)
{
    const uint8_t pixels[12] = {};
    uint8_t* data = nullptr;
    size_t size = 0;
    // Width 4 with one channel needs 4 bytes a row and the stride is 3. The null options are no
    // fault: the message speaks of the stride.
    ASSERT_EQ(tyx_encode(pixels, 4, 1, 3, 1, nullptr, &data, &size), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(tyx_last_error(), "stride must be at least width * channels = 4 (got 3)");
    // A call that succeeds leaves it; another thread has its own.
    tyx_encode_options options;
    ASSERT_EQ(tyx_encode_options_init(&options), TYX_OK);
    EXPECT_EQ(tyx_validate_options(&options), TYX_OK);
    EXPECT_STREQ(tyx_last_error(), "stride must be at least width * channels = 4 (got 3)");
    std::string before = "unset", after, status;
    // The new thread reads its text before and after a failing call of its own. The strings copy
    // the text inside the thread, and join comes before they are read, so there is neither a race
    // nor a pointer that outlives the thread.
    std::thread([&] {
        before = tyx_last_error();
        const uint8_t byte = 0;
        tyx_info info;
        status = tyx_status_text(tyx_get_info(&byte, 1, &info));
        after = tyx_last_error();
    }).join();
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, status);  // a call with no more to say than its status gives its text
    // Two channels of width 4 would need a stride of 8, and 4 is given, yet the message names the
    // channels: their number is checked before the stride that depends on it.
    EXPECT_EQ(tyx_encode(pixels, 4, 1, 4, 2, nullptr, &data, &size), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(tyx_last_error(), "channels must be 1 or 3 (got 2)");
}

TEST(OptionRules, VersionedInitAndTheOneOfOlderPrograms)
{
    tyx_encode_options options;
    ASSERT_EQ(tyx_encode_options_init(&options), TYX_OK);
    EXPECT_EQ(options.format, TYX_FORMAT_ADAPTIVE);
    // -1 stands outside the range 0 to 100 and means that no quality was given. It passes
    // validation, while -2 in the table above is refused; an effort of 0 beside the range 1 to 9
    // works likewise.
    EXPECT_EQ(options.quality, -1);
    EXPECT_EQ(options.effort, 0);
    EXPECT_EQ(options.grey, 0);
    // Null options are accepted and stand for the defaults.
    EXPECT_EQ(tyx_validate_options(nullptr), TYX_OK);

    // Another major layout, or a newer minor one, is refused and leaves nothing to encode with.
    for (int abi : {TYX_ABI_VERSION + 1, TYX_ABI_VERSION + 0x100, 0}) {
        EXPECT_EQ(tyx_encode_options_init_abi(&options, abi), TYX_ERROR_INVALID_ARGUMENT) << abi;
        EXPECT_NE(std::string(tyx_last_error()).find("struct layout"), std::string::npos);
        // The struct held valid defaults before the loop, so this refusal shows that a failed init
        // overwrites them; a caller who ignores the status cannot encode by accident.
        EXPECT_EQ(tyx_validate_options(&options), TYX_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(tyx_encode_options_init_abi(nullptr, TYX_ABI_VERSION), TYX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tyx_encode_options_init_abi(&options, 0x0101), TYX_OK);  // an older minor layout
    // A program built against 1.2 has zeros where 1.3's fields are: the defaults, accepted.
    ASSERT_EQ(tyx_encode_options_init_abi(&options, 0x0102), TYX_OK);
    EXPECT_EQ(options.depth, 0);
    EXPECT_EQ(options.lossless, 0);
    EXPECT_EQ(options.alpha_quality, 0);
    EXPECT_EQ(options.strip, 0);
    EXPECT_EQ(tyx_validate_options(&options), TYX_OK);
    // From depth to the end of reserved there must be 14 ints. A new int field has to take one int
    // from reserved; otherwise the end moves, and the build stops here.
    static_assert(offsetof(tyx_encode_options, depth) + 14 * sizeof(int) ==
                      offsetof(tyx_encode_options, reserved) + sizeof options.reserved,
                  "1.3's fields take the place of 1.2's reserved[0..3]");

    // The symbol that programs built against 1.1 call keeps that version's defaults.
    using OldInit = void (*)(tyx_encode_options*);
    // Looking the symbol up by its string reaches the exported function itself, which gives other
    // defaults than the same name written in source above. It returns no status, hence the void
    // type.
    const auto old = reinterpret_cast<OldInit>(dlsym(RTLD_DEFAULT, "tyx_encode_options_init"));
    ASSERT_NE(old, nullptr);
    old(&options);
    EXPECT_EQ(options.format, TYX_FORMAT_FIXED);
    // A method is refused with the adaptive code, so this passes only because the old defaults
    // chose the fixed grid.
    options.method = TYX_METHOD_FAST;
    EXPECT_EQ(tyx_validate_options(&options), TYX_OK);
}

}  // namespace
