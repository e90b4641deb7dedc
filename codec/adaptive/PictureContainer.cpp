/*
 * Reads and writes the version 4 container; both directions follow the same order of head, box
 * table, box bytes and records. ReadPictureLayout makes one forward walk and keeps pointers into
 * the caller's buffer, so a layout is valid only as long as those bytes. ReadPictureContainer adds
 * the checksum and the verdict on the file's end. WritePictureContainer appends the parts in
 * order, goes back for the box count and sets the checksum last.
 */
#include "codec/adaptive/PictureContainer.h"

#include "codec/adaptive/AdaptiveContainer.h"
#include "codec/adaptive/Crc16.h"
#include "codec/adaptive/LittleEndian.h"

#include <cstring>

namespace adaptive {

namespace {

// Indexed by the coding byte. The body length is the last four bytes of either form, so it lies at
// kRecordSize[coding] - 4: offset 5 with settings, offset 1 without.
constexpr size_t kRecordSize[2] = {1 + 4 + 4, 1 + 4};  // coding 0, coding 1: before the body

const std::vector<uint8_t>& BoxOf(const PictureMetadata& metadata, int kind)
{
    return kind == 0 ? metadata.icc : kind == 1 ? metadata.exif : metadata.xmp;
}

}  // namespace

const char* BoxType(Box kind)
{
    return kind == Box::Icc ? "ICCP" : kind == Box::Exif ? "EXIF" : "XMP ";
}

CodeFault ReadPictureLayout(const uint8_t* data, size_t size, PictureLayout& layout)
{
    layout = PictureLayout{};
    if (size < kPictureHeadSize)
        return CodeFault::EndsEarly;
    PictureHead& head = layout.head;
    head.width = static_cast<int>(ReadU16(data + 4));
    head.height = static_cast<int>(ReadU16(data + 6));
    head.layout = data[8];
    head.planes = data[9];
    head.encodingTime = static_cast<uint16_t>(ReadU16(data + 12));
    head.depth = data[14];
    const int flags = data[15];
    head.alpha = (flags & 1) != 0;
    head.lossless = (flags & 2) != 0;
    const int boxes = data[16];
    // The product is taken in 64 bits because 65535 x 65535 does not fit an int. It comes before
    // the other range checks, so an oversized picture gives TooLarge even when another field is
    // bad too.
    if (uint64_t(head.width) * head.height > kContainerMaxPixels)
        return CodeFault::TooLarge;
    const bool depthValid = head.lossless ? head.depth >= 1 && head.depth <= 16
                                          : head.depth == 8 || head.depth == 10 || head.depth == 12;
    const int maxLayout = head.planes == 3 && !head.lossless ? 1 : 0;
    if (head.width == 0 || head.height == 0 || (head.planes != 1 && head.planes != 3) ||
        head.layout > maxLayout || !depthValid || (flags & ~3) != 0)
        return CodeFault::Damaged;
    if (boxes > kBoxKinds) {
        layout.problem =
            "the file holds " + std::to_string(boxes) + " metadata boxes, more than the 3 it may";
        return CodeFault::Damaged;
    }

    // The box table, then the boxes' bytes as far as the bytes go.
    size_t at = kPictureHeadSize;
    if (size - at < boxes * kBoxEntrySize)
        return CodeFault::EndsEarly;
    // 64 bits, so that three u32 lengths cannot wrap it. With boxes of 100 and 50 bytes the table
    // ends at 17 + 16 = 33, the boxes start at 33 and 133, and boxesEnd becomes 183.
    uint64_t boxesEnd = at + boxes * kBoxEntrySize;
    std::array<uint64_t, kBoxKinds> starts{};
    for (int b = 0; b < boxes; ++b, at += kBoxEntrySize) {
        int kind = -1;
        for (int k = 0; k < kBoxKinds; ++k)
            if (std::memcmp(data + at, BoxType(static_cast<Box>(k)), 4) == 0)
                kind = k;
        const uint32_t length = ReadU32(data + at + 4);
        // A length other than 0 doubles as the mark of a kind already seen, which works because
        // empty boxes are refused here. The test of kind comes first so that -1 never indexes the
        // array.
        if (kind < 0 || layout.boxes[kind].length != 0 || length == 0) {
            layout.problem = kind < 0 ? "a metadata box of an unknown type"
                                      : std::string(length == 0 ? "an empty metadata box of type "
                                                                : "two metadata boxes of type ") +
                                            BoxType(static_cast<Box>(kind));
            return CodeFault::Damaged;
        }
        layout.boxes[kind].length = length;
        starts[kind] = boxesEnd;
        boxesEnd += length;
    }
    for (int k = 0; k < kBoxKinds; ++k)
        if (layout.boxes[k].length != 0 && starts[k] + layout.boxes[k].length <= size)
            layout.boxes[k].data = data + starts[k];
    if (boxesEnd > size) {
        layout.cut = true;
        return CodeFault::None;
    }

    // The records: colour's codings as the head says, alpha's either (lossless for a
    // lossless picture).
    at = static_cast<size_t>(boxesEnd);
    const int records = head.Records();
    for (int r = 0; r < records; ++r) {
        if (size - at < 1) {
            layout.cut = true;
            return CodeFault::None;
        }
        const int coding = data[at];
        const bool isAlpha = r == head.ColourRecords();
        // -1 lets the alpha record of a lossy picture have either coding; the other records have
        // just one that fits.
        const int expected = head.lossless ? 1 : isAlpha ? -1 : 0;
        if (coding > 1 || (expected >= 0 && coding != expected))
            return CodeFault::Damaged;
        if (size - at < kRecordSize[coding]) {
            layout.cut = true;
            return CodeFault::None;
        }
        PictureRecord& record = layout.records[layout.count++];
        record.coding = static_cast<Coding>(coding);
        record.settings = coding == 0 ? data + at + 1 : nullptr;
        record.length = ReadU32(data + at + kRecordSize[coding] - 4);
        at += kRecordSize[coding];
        record.body = data + at;
        // Compared with what is left, not added to `at`, so a huge length cannot wrap. The record
        // is already counted, so its settings and stated length stay readable when only the body
        // is cut.
        if (record.length > size - at) {
            layout.cut = true;
            return CodeFault::None;
        }
        at += record.length;
    }
    layout.end = at;
    return CodeFault::None;
}

CodeFault ReadPictureContainer(const uint8_t* data, size_t size, PictureLayout& layout)
{
    const CodeFault fault = ReadPictureLayout(data, size, layout);
    // EndsEarly is not returned at once: together with a cut it goes to ContainerVerdict, which
    // weighs it against the checksum.
    if (fault == CodeFault::TooLarge || fault == CodeFault::Damaged)
        return fault;
    const bool checksumMatches =
        size >= kContainerHeadSize && ContainerChecksum(data, size) == ReadU16(data + 10);
    return ContainerVerdict(checksumMatches, fault == CodeFault::EndsEarly || layout.cut,
                            layout.end, size);
}

size_t PictureFileSize(const PictureMetadata& metadata, int records, int adaptive, size_t bodies)
{
    size_t size = kPictureHeadSize;
    for (int k = 0; k < kBoxKinds; ++k)
        if (!BoxOf(metadata, k).empty())
            size += kBoxEntrySize + BoxOf(metadata, k).size();
    // Example: a 100-byte profile, one adaptive and one lossless record and 1000 bytes of bodies
    // make 17 + 108 + 9 + 5 + 1000 = 1139.
    return size + adaptive * kRecordSize[0] + (records - adaptive) * kRecordSize[1] + bodies;
}

size_t PictureFileSize(const PictureMetadata& metadata, const PictureRecordOut* records, int count)
{
    int adaptive = 0;
    size_t bodies = 0;
    for (int r = 0; r < count; ++r) {
        adaptive += records[r].coding == Coding::Adaptive ? 1 : 0;
        bodies += records[r].body->size();
    }
    return PictureFileSize(metadata, count, adaptive, bodies);
}

std::vector<uint8_t> WritePictureContainer(const PictureHead& head, const PictureMetadata& metadata,
                                           const PictureRecordOut* records)
{
    const int count = head.Records();
    std::vector<uint8_t> out(kPictureHeadSize);
    out.reserve(PictureFileSize(metadata, records, count));
    PutContainerStart(out.data(), kPictureVersion, head.width, head.height);
    out[8] = static_cast<uint8_t>(head.layout);
    out[9] = static_cast<uint8_t>(head.planes);
    PutU16(&out[12], head.encodingTime);
    out[14] = static_cast<uint8_t>(head.depth);
    out[15] = static_cast<uint8_t>((head.alpha ? 1 : 0) | (head.lossless ? 2 : 0));
    int boxes = 0;
    for (int k = 0; k < kBoxKinds; ++k) {
        const std::vector<uint8_t>& box = BoxOf(metadata, k);
        if (box.empty())
            continue;
        ++boxes;
        uint8_t entry[kBoxEntrySize];
        std::memcpy(entry, BoxType(static_cast<Box>(k)), 4);
        PutU32(entry + 4, static_cast<uint32_t>(box.size()));
        out.insert(out.end(), entry, entry + kBoxEntrySize);
    }
    // Known only now that the empty boxes have been passed over; the second loop needs no such
    // test, as inserting an empty box adds nothing.
    out[16] = static_cast<uint8_t>(boxes);
    for (int k = 0; k < kBoxKinds; ++k) {
        const std::vector<uint8_t>& box = BoxOf(metadata, k);
        out.insert(out.end(), box.begin(), box.end());
    }
    for (int r = 0; r < count; ++r) {
        const PictureRecordOut& record = records[r];
        const int coding = static_cast<int>(record.coding);
        uint8_t bytes[kRecordSize[0]];
        bytes[0] = static_cast<uint8_t>(coding);
        if (coding == 0)
            std::memcpy(bytes + 1, record.settings.data(), 4);
        PutU32(bytes + kRecordSize[coding] - 4, static_cast<uint32_t>(record.body->size()));
        out.insert(out.end(), bytes, bytes + kRecordSize[coding]);
        out.insert(out.end(), record.body->begin(), record.body->end());
    }
    // Has to stay the last write, since the CRC covers the head, boxes and records written above.
    PutU16(&out[10], ContainerChecksum(out.data(), out.size()));
    return out;
}

}  // namespace adaptive
