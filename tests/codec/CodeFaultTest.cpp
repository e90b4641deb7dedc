// Why a reader refuses a file: each kind of damage to a fixed-grid and an adaptive file gives
// its own fault, and a file that is read reports none.

#include "CodecTestSupport.h"
#include "TestFiles.h"

#include "codec/CodeFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A stored fixed-grid file of a 131 x 97 picture. The string's chars are converted to unsigned
// bytes here, so the cases can overwrite single ones by offset.
Bytes FixedFile()
{
    const std::string golden = ReadWholeFile(TestData("golden/camera131x97-fast-6-8.tyx"));
    return Bytes(golden.begin(), golden.end());
}

// A version 1 file as written before slices.
Bytes Version1File()
{
    const std::string stored = ReadWholeFile(TestData("conformance/a-camera131x97-q75.tyx"));
    return Bytes(stored.begin(), stored.end());
}

// Encodes a small synthetic picture afresh, so this file follows the encoder of the day, while the
// other two intact files are stored ones. When no code comes back the result is an empty vector,
// which the size check in the test then catches.
Bytes AdaptiveFile()
{
    CGrayImage image;
    codectest::ToGray(codectest::Synthetic(70, 45, 3), image);
    EncodeRequest request;
    request.format = EncodeRequest::Format::Adaptive;
    request.quality = 60;
    CFractalCodec run;
    EncodeFigures figures;
    std::unique_ptr<CCode> code = EncodeImage(image, request, run, figures);
    CMemFile file;
    if (code)
        code->Write(file);
    return file.Data();
}

// The fault starts as Damaged on purpose: a reader that hands out a code without setting None
// fails the check below, as does one that refuses a file and still reports None.
CodeFault FaultOf(const Bytes& bytes)
{
    CMemFile file(bytes);
    CodeFault fault = CodeFault::Damaged;
    std::unique_ptr<CCode> code = ReadAnyCode(file, &fault);
    EXPECT_EQ(code != nullptr, fault == CodeFault::None);
    return fault;
}

// Works on its own copy, so the intact file stays usable. A size beyond the end lengthens the copy
// with zero bytes, which the "one byte more" case relies on.
Bytes Cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Takes and returns a copy so that calls can nest, as in the 65535 x 65535 cases. An offset past
// the end throws instead of writing outside the vector.
Bytes With(Bytes bytes, size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

TEST(CodeFaults, EachDamageHasItsReason)
{
    // The one called adaptive is the stored version 1 file; the freshly encoded version 3 file is
    // sliced.
    const Bytes fixed = FixedFile(), adaptive = Version1File(), sliced = AdaptiveFile();
    ASSERT_GT(fixed.size(), 12u);
    ASSERT_GT(adaptive.size(), 40u);
    ASSERT_GT(sliced.size(), 40u);
    ASSERT_EQ(sliced[3], 3);
    // The head takes 16 bytes in version 1 and 24 in version 3; what follows is the body.
    const size_t body = adaptive.size() - 16, slicedBody = sliced.size() - 24;
    struct Case {
        const char* what;
        Bytes bytes;
        CodeFault fault;
    };
    // The cases also fix which fault wins. Changing the passes, planes or size leaves the stored
    // checksum alone, yet Damaged or TooLarge is expected, not Checksum.
    const Case cases[] = {
        {"fixed, intact", fixed, CodeFault::None},
        {"adaptive, intact", adaptive, CodeFault::None},
        {"empty", {}, CodeFault::NotCode},
        {"a bitmap", {'B', 'M', 6, 4, 0, 0}, CodeFault::NotCode},
        {"the magic alone", {'T', 'Y', 'X'}, CodeFault::EndsEarly},
        {"a newer version", With(adaptive, 3, 9), CodeFault::NewerVersion},
        {"fixed, head cut", Cut(fixed, 7), CodeFault::EndsEarly},
        {"fixed, body cut", Cut(fixed, fixed.size() - 1), CodeFault::EndsEarly},
        {"fixed, contrast bits 7", With(fixed, 8, 0x02), CodeFault::Damaged},
        {"adaptive, head cut", Cut(adaptive, 15), CodeFault::EndsEarly},
        {"adaptive, body cut in half", Cut(adaptive, 16 + body / 2), CodeFault::EndsEarly},
        {"adaptive, a body byte changed",
         With(adaptive, 16 + body / 2, uint8_t(adaptive[16 + body / 2] ^ 0x5a)),
         CodeFault::Checksum},
        {"adaptive, checksum changed", With(adaptive, 12, uint8_t(adaptive[12] ^ 1)),
         CodeFault::Checksum},
        {"adaptive, 0 passes", With(adaptive, 9, 0), CodeFault::Damaged},
        {"adaptive, 65535 x 65535",
         With(With(With(With(adaptive, 4, 255), 5, 255), 6, 255), 7, 255), CodeFault::TooLarge},
        {"version 3, intact", sliced, CodeFault::None},
        {"version 3, head cut", Cut(sliced, 20), CodeFault::EndsEarly},
        {"version 3, body cut in half", Cut(sliced, 24 + slicedBody / 2), CodeFault::EndsEarly},
        {"version 3, one byte more", With(Cut(sliced, sliced.size() + 1), sliced.size(), 0),
         CodeFault::Checksum},
        {"version 3, a body byte changed",
         With(sliced, 24 + slicedBody / 2, uint8_t(sliced[24 + slicedBody / 2] ^ 0x5a)),
         CodeFault::Checksum},
        {"version 3, checksum changed", With(sliced, 10, uint8_t(sliced[10] ^ 1)),
         CodeFault::Checksum},
        {"version 3, 2 planes", With(sliced, 9, 2), CodeFault::Damaged},
        {"version 3, 65535 x 65535", With(With(With(With(sliced, 4, 255), 5, 255), 6, 255), 7, 255),
         CodeFault::TooLarge},
    };
    // The text after << is built only on a mismatch, so the second read costs nothing when the
    // case passes.
    for (const Case& c : cases)
        EXPECT_EQ(FaultOf(c.bytes), c.fault) << c.what << ": " << CodeFaultText(FaultOf(c.bytes));
}

// The list is written out by hand: a new fault must be added here to be covered.
TEST(CodeFaults, EveryFaultHasAText)
{
    for (CodeFault fault :
         {CodeFault::None, CodeFault::NotCode, CodeFault::NewerVersion, CodeFault::EndsEarly,
          CodeFault::Checksum, CodeFault::Damaged, CodeFault::TooLarge})
        EXPECT_GT(std::string(CodeFaultText(fault)).size(), 5u);
    EXPECT_STREQ(CodeFaultText(CodeFault::EndsEarly), "the file ends early");
    EXPECT_STREQ(CodeFaultText(CodeFault::Checksum), "its checksum does not match");
}

}  // namespace
