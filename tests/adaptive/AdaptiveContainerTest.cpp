// The container of the adaptive code's files (versions 1 to 3): every stored file is written
// back byte for byte by the one writer and its head read alike from a 24-byte prefix; the
// readers of grey, of colour and of the format give one fault for each kind of damage to the
// head and the plane records.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveContainer.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveRestoreChooser.h"
#include "codec/adaptive/ColorCode.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Takes a path relative to the test data folder. A file that cannot be read comes back as an empty
// vector rather than a failure, because ReadWholeFile gives an empty string, so a caller has to
// look at the size or contents itself.
std::vector<uint8_t> Stored(const std::string& name)
{
    const std::string text = ReadWholeFile(TestData(name));
    return {text.begin(), text.end()};
}

// Finds the writer from the code's dynamic type. The pointer cast gives null for anything but a
// grey code, and the reference cast then throws std::bad_cast if the code is not a colour one
// either, so an unexpected type fails the test instead of comparing wrong bytes.
std::vector<uint8_t> Written(const CCode& code)
{
    if (const auto* grey = dynamic_cast<const CAdaptiveCode*>(&code))
        return grey->Bytes();
    return dynamic_cast<const CColorCode&>(code).Bytes();
}

// Every stored adaptive file (versions 1 to 3, grey and colour): read, written again the same
// bytes, and each plane's filter written again as the stream the file holds.
TEST(AdaptiveContainer, StoredFilesAreWrittenBackByteForByte)
{
    // Indexed by the version byte itself, so slot 0 stays unused; the range check on bytes[3]
    // below keeps the index within 1 to 3.
    int files = 0, versions[4] = {};
    for (const char* folder : {"conformance", "conformance-v3", "conformance-color", "adaptive"})
        for (const auto& entry : std::filesystem::directory_iterator(TestData(folder))) {
            if (entry.path().extension() != ".tyx")
                continue;
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            const std::vector<uint8_t> bytes = Stored(name);
            // The size is tested first so that bytes[3] exists. An empty or unreadable file is
            // passed over here too, which is one reason for the minimum counts after the loop.
            if (bytes.size() < 4 || bytes[3] < 1 || bytes[3] > 3)
                continue;  // the fixed grid's
            SCOPED_TRACE(name);
            ++files;
            ++versions[bytes[3]];
            CodeFault fault = CodeFault::None;
            const auto code = AdaptiveFormat().ReadBytes(bytes.data(), bytes.size(), &fault, 2);
            ASSERT_TRUE(code) << CodeFaultText(fault);
            EXPECT_EQ(Written(*code), bytes);

            // The head is read twice, from the first 24 bytes and from the whole file, and both
            // must agree with the fully read code. The std::min below keeps a file shorter than 24
            // bytes from being read past its end.
            for (size_t prefix : {size_t(24), bytes.size()}) {
                CodeHead head;
                ASSERT_TRUE(ReadCodeHead(bytes.data(), std::min(prefix, bytes.size()), head));
                EXPECT_EQ(head.version, bytes[3]);
                EXPECT_EQ(head.width, code->Width());
                EXPECT_EQ(head.height, code->Height());
                EXPECT_EQ(head.channels, code->Channels());
                EXPECT_EQ(head.fullChroma, code->FullChroma());
                EXPECT_EQ(head.encodingTime, code->EncodingTime());
                // The default passes are compared only when the head was read from the whole file;
                // the short prefix is not held to them.
                if (prefix == bytes.size()) {
                    EXPECT_EQ(head.defaultPasses, code->DefaultPasses());
                }
            }

            // A grey code is its own single plane, while a colour code holds its planes in
            // m_planes. The pointers refer into `code`, so they are good only within this turn of
            // the loop.
            std::vector<const CAdaptiveCode*> planes;
            if (const auto* grey = dynamic_cast<const CAdaptiveCode*>(code.get()))
                planes.push_back(grey);
            else
                for (const CAdaptiveCode& plane : dynamic_cast<const CColorCode&>(*code).m_planes)
                    planes.push_back(&plane);
            for (const CAdaptiveCode* plane : planes) {
                // RestoreBytes counts from the start of the body and includes the two bytes ahead
                // of the filter's stream. With a count of 10, the stream is bytes 2 to 9 of the
                // body, 8 bytes; below 2 there is nothing to compare.
                const size_t stream = plane->RestoreBytes();
                if (stream < 2)
                    continue;
                const std::vector<uint8_t> held(
                    plane->m_body.begin() + 2,
                    plane->m_body.begin() + static_cast<std::ptrdiff_t>(stream));
                EXPECT_EQ(
                    adaptive::RestoreStream(plane->Restoration(), plane->Width(), plane->Height()),
                    held);
            }
        }
    // Without these counts the test would pass even if the folders held no matching files; each
    // version must have turned up at least once.
    EXPECT_GT(files, 30);
    EXPECT_GT(versions[1], 0);
    EXPECT_GT(versions[2], 0);
    EXPECT_GT(versions[3], 0);
}

// Gives a copy whose checksum fits its changed bytes, stored low byte first: 0x1234 becomes 0x34
// at byte 10 and 0x12 at byte 11. Damage sealed this way gets past the checksum test, so the
// reader has to find it by its own checks. The input must have at least 12 bytes; the shortest one
// used here has 20.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes)
{
    const uint16_t crc = adaptive::ContainerChecksum(bytes.data(), bytes.size());
    bytes[10] = static_cast<uint8_t>(crc);
    bytes[11] = static_cast<uint8_t>(crc >> 8);
    return bytes;
}

// Changes one byte of a copy, so the shared samples stay intact for the later cases. The checksum
// is left as it was, and `at` must lie inside the file.
std::vector<uint8_t> Set(std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// One fault for each damage, whichever reader is asked: the format's (which tells grey from
// colour by the planes), the grey one's, the colour one's.
TEST(AdaptiveContainer, EachDamageHasOneFaultOnEveryReader)
{
    const std::vector<uint8_t> grey = Stored("conformance-v3/g-noise7x5-q60.tyx");
    const std::vector<uint8_t> colour = Stored("conformance-v3/c-blobs5x3-444-q70.tyx");
    const std::vector<uint8_t> v2 = Stored("conformance-color/c5x3-420-q70.tyx");
    // The cases below edit fixed offsets, byte 3 for the version and byte 9 for the number of
    // planes. If a sample file were replaced by one of another kind, these stop the test before
    // the cases lose their meaning.
    ASSERT_EQ(grey[3], 3);
    ASSERT_EQ(grey[9], 1);
    ASSERT_EQ(colour[9], 3);
    ASSERT_EQ(v2[3], 2);
    std::vector<uint8_t> huge = grey;
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    std::vector<uint8_t> longer = grey;
    longer.push_back(0);
    // Twenty bytes end inside the first plane's record, which still covers byte 23, where a later
    // case spoils the body length.
    const std::vector<uint8_t> cutRecord(grey.begin(), grey.begin() + 20);
    const std::vector<uint8_t> cutBody(grey.begin(), grey.end() - 1);
    const std::vector<uint8_t> cutColour(colour.begin(), colour.end() - 1);
    // Bit flags, tested with & in the loop: kBoth is 1 | 2, and 0 leaves only the format's reader
    // to be asked.
    enum Reader { kGrey = 1, kColour = 2, kBoth = 3 };
    // Several damages appear both with the old checksum and with a mended one, since the fault
    // differs: the record cut at 20 bytes is EndsEarly as it stands but Damaged once resealed, and
    // the extra byte turns from Checksum into Damaged. A new case needs Resealed unless the fault
    // it expects is found before the checksum or is the checksum's own.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CodeFault fault;
        int readers;  // which readers besides the format's give that fault
    } const cases[] = {
        {"grey", grey, CodeFault::None, kGrey},
        {"colour", colour, CodeFault::None, kColour},
        {"colour of version 2", v2, CodeFault::None, kColour},
        {"a picture too large (before the checksum)", huge, CodeFault::TooLarge, kBoth},
        {"a record cut short", cutRecord, CodeFault::EndsEarly, kGrey},
        {"a record cut short, the checksum mended", Resealed(cutRecord), CodeFault::Damaged, kGrey},
        {"a body cut short", cutBody, CodeFault::EndsEarly, kGrey},
        {"a colour body cut short", cutColour, CodeFault::EndsEarly, kColour},
        {"a byte after the last plane", longer, CodeFault::Checksum, kGrey},
        {"a byte after the last plane, the checksum mended", Resealed(longer), CodeFault::Damaged,
         kGrey},
        {"a changed checksum", Set(grey, 10, grey[10] ^ 1), CodeFault::Checksum, kGrey},
        {"two planes", Resealed(Set(grey, 9, 2)), CodeFault::Damaged, kBoth},
        {"grey with a chroma layout", Resealed(Set(grey, 8, 1)), CodeFault::Damaged, kBoth},
        {"a chroma layout 2", Resealed(Set(colour, 8, 2)), CodeFault::Damaged, kBoth},
        {"a reserved byte set", Resealed(Set(grey, 15, 1)), CodeFault::Damaged, kBoth},
        {"grey counted as three planes", Resealed(Set(grey, 9, 3)), CodeFault::Damaged, kBoth},
        {"colour counted as one plane", Resealed(Set(colour, 9, 1)), CodeFault::Damaged, kBoth},
        {"version 2 of one plane", Resealed(Set(v2, 9, 1)), CodeFault::Damaged, kColour},
        {"a body length past the file", Resealed(Set(grey, 23, 1)), CodeFault::Damaged, kGrey},
        {"version 5", Set(grey, 3, 5), CodeFault::NewerVersion, 0},
        {"version 0", Set(grey, 3, 0), CodeFault::NotCode, kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a fault so that the undamaged cases pass only if the reader itself sets None.
        CodeFault fault = CodeFault::NotCode;
        const auto code = AdaptiveFormat().ReadBytes(c.bytes.data(), c.bytes.size(), &fault, 1);
        EXPECT_EQ(fault, c.fault) << CodeFaultText(fault);
        // A code must come back exactly when there is no fault, never a partly read one beside a
        // fault.
        EXPECT_EQ(code != nullptr, c.fault == CodeFault::None);
        if (c.readers & kGrey) {
            CAdaptiveCode::FromBytes(c.bytes.data(), c.bytes.size(), &fault, 1);
            EXPECT_EQ(fault, c.fault) << "grey reader: " << CodeFaultText(fault);
        }
        if (c.readers & kColour) {
            CColorCode::FromBytes(c.bytes.data(), c.bytes.size(), &fault, 1);
            EXPECT_EQ(fault, c.fault) << "colour reader: " << CodeFaultText(fault);
        }
    }
    // Each reader refuses the other's files as damaged.
    CodeFault fault = CodeFault::None;
    // Both files are undamaged and were accepted in the first two cases, so the refusal here is
    // for the kind of picture alone.
    EXPECT_FALSE(CAdaptiveCode::FromBytes(colour.data(), colour.size(), &fault));
    EXPECT_EQ(fault, CodeFault::Damaged);
    EXPECT_FALSE(CColorCode::FromBytes(grey.data(), grey.size(), &fault));
    EXPECT_EQ(fault, CodeFault::Damaged);
}

}  // namespace
