// tyx decode's pixel limit and thread count: a picture beyond the limit is refused from its
// head with a message naming the option, and every thread count writes the same picture.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Decodes one stored picture under different limits and thread counts, each row into a file of its
// own. Status, message and existence of the output are checked row by row; afterwards the files
// from one and three threads are compared with the default one, so those rows must stay in the
// table.
TEST(DecodeLimit, PicturesBeyondTheLimitAreRefusedAndThreadsChangeNoPixel)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.Create("tyx-decode-limit"));
    const std::string dir = scratch.Path();
    const std::string code = ShellQuote(TestData("conformance-v3/c-wide4100x260-444-q15.tyx"));
    struct Case {
        std::string options, out;
        int status;
        const char* says;
    };
    // The limit is inclusive and counts the pixels written: double size gives 8200 x 520 =
    // 4264000, four times as many, and fails where normal size passes. A limit of 0 lifts it.
    const Case cases[] = {
        // 4100 x 260 = 1066000 pixels
        {"--max-pixels 1065999", "a.bmp", 1, "has 1066000 pixels, more than --max-pixels 1065999"},
        {"--max-pixels 1066000", "b.bmp", 0, ""},
        {"--max-pixels 0 --size double", "c.bmp", 0, ""},
        {"--max-pixels 1066000 --size double", "d.bmp", 1, "at double size has 4264000 pixels"},
        {"--threads 1", "one.bmp", 0, ""},
        {"--threads 3", "three.bmp", 0, ""},
        {"--threads 1025", "e.bmp", 2, "--threads takes a whole number from 0 to 1024"},
        {"--max-pixels -1", "f.bmp", 2, "--max-pixels takes a whole number from 0 up"},
        {"", "default.bmp", 0, ""},
    };
    for (const Case& c : cases) {
        const ToolResult r =
            RunTool("decode " + code + " " + ShellQuote(dir + "/" + c.out) + " " + c.options);
        EXPECT_EQ(r.status, c.status) << c.options << ": " << r.out;
        // An empty text is found in any output, so rows that succeed check no message.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.options << ": " << r.out;
        EXPECT_EQ(std::filesystem::exists(dir + "/" + c.out), c.status == 0) << c.options;
    }
    const std::string picture = ReadWholeFile(dir + "/default.bmp");
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(ReadWholeFile(dir + "/one.bmp"), picture);
    EXPECT_EQ(ReadWholeFile(dir + "/three.bmp"), picture);
}
