/*
 * Turns the bytes of an adaptive file into a head and plane records, and back. For versions 2 and
 * 3, reading settles the head first, since its plane count drives the walk over the records; the
 * checksum and the walk's outcome are then weighed into one verdict. Writing appends the records
 * behind a zeroed head and fills in the checksum last. Version 1 has its own reader and writer,
 * sharing only the first eight bytes. Records point into the caller's buffer, which must outlive
 * them.
 */
#include "codec/adaptive/AdaptiveContainer.h"

#include "codec/adaptive/Crc16.h"
#include "codec/adaptive/LittleEndian.h"

#include <cstring>

namespace adaptive {

namespace {

void ReadStart(const uint8_t* data, ContainerHead& head)
{
    head.version = data[3];
    head.width = static_cast<int>(ReadU16(data + 4));
    head.height = static_cast<int>(ReadU16(data + 6));
}

}  // namespace

// Flag bits 6 and 7 may be set only along with bit 0. The last byte packs two fields: 0x42 gives
// contrastBits 2 and radius 4. Byte 2 is not judged here.
bool PlaneSettingsValid(const uint8_t* s)
{
    const int flags = s[0], passes = s[1], contrastBits = s[3] & 15, radius = s[3] >> 4;
    return !((flags & 1) == 0 && (flags >> 6) != 0) && passes >= 1 && passes <= 64 &&
           contrastBits >= 1 && contrastBits <= 4 && radius >= 1;
}

uint16_t ContainerChecksum(const uint8_t* data, size_t size)
{
    // The CRC of bytes 0-9 seeds the run from byte 12, so the stored checksum never covers itself.
    // A size below 12 would wrap.
    return Crc16(data + 12, size - 12, Crc16(data, 10));
}

void PutContainerStart(uint8_t* out, int version, int width, int height)
{
    std::memcpy(out, "TYX", 3);
    out[3] = static_cast<uint8_t>(version);
    PutU16(out + 4, static_cast<uint32_t>(width));
    PutU16(out + 6, static_cast<uint32_t>(height));
}

CodeFault ContainerVerdict(bool checksumMatches, bool cut, size_t end, size_t size)
{
    // Tested first because `end` means nothing after a cut. A matching checksum means the bytes
    // are as written, so the lengths themselves are wrong.
    if (cut)
        return checksumMatches ? CodeFault::Damaged : CodeFault::EndsEarly;
    if (!checksumMatches || end != size)
        return checksumMatches ? CodeFault::Damaged : CodeFault::Checksum;
    return CodeFault::None;
}

CodeFault ReadPlanesHead(const uint8_t* data, ContainerHead& head, int planes)
{
    ReadStart(data, head);
    head.layout = data[8];
    head.planes = data[9];
    head.encodingTime = static_cast<uint16_t>(ReadU16(data + 12));
    // Multiplied in 64 bits, as 65535 x 65535 overflows an int. 16384 x 16384 is exactly the limit
    // and passes.
    if (uint64_t(head.width) * head.height > kContainerMaxPixels)
        return CodeFault::TooLarge;
    // Version 3 has one or three planes, version 2 three; grey has no chroma layout.
    const bool counted = head.planes == 3 || (head.version == 3 && head.planes == 1);
    // Limiting planes to 1 or 3 also keeps WalkRecords within its array of kMaxPlanes.
    if (head.width == 0 || head.height == 0 || !counted || (planes != 0 && head.planes != planes) ||
        head.layout > (head.planes == 3 ? 1 : 0) || data[14] != 0 || data[15] != 0)
        return CodeFault::Damaged;
    return CodeFault::None;
}

RecordWalk WalkRecords(const uint8_t* data, size_t size, const ContainerHead& head)
{
    RecordWalk walk;
    size_t at = kContainerHeadSize;
    for (int p = 0; p < head.planes; ++p) {
        // `at` never passes `size`, given a full head, so this subtraction cannot wrap.
        if (size - at < kPlaneRecordSize) {
            walk.cut = true;
            return walk;
        }
        PlaneRecord& record = walk.records[walk.count++];
        record.settings = data + at;
        record.length = ReadU32(data + at + 4);
        at += kPlaneRecordSize;
        record.body = data + at;
        // Compared with the bytes left, not by adding to `at`, which could overflow. The record is
        // already counted, so its length may exceed what the file holds.
        if (record.length > size - at) {
            walk.cut = true;
            return walk;
        }
        at += record.length;
    }
    walk.end = at;
    return walk;
}

CodeFault ReadContainer(const uint8_t* data, size_t size, ContainerHead& head, RecordWalk& walk,
                        int planes)
{
    const CodeFault headFault = ReadPlanesHead(data, head, planes);
    // A head fault wins over a checksum mismatch and leaves `walk` untouched.
    if (headFault != CodeFault::None)
        return headFault;
    const bool checksumMatches = ContainerChecksum(data, size) == ReadU16(data + 10);
    walk = WalkRecords(data, size, head);
    return ContainerVerdict(checksumMatches, walk.cut, walk.end, size);
}

bool ReadVersion1(const uint8_t* data, size_t size, ContainerHead& head, PlaneRecord& plane)
{
    ReadStart(data, head);
    head.layout = 0;
    head.planes = 1;
    head.encodingTime = static_cast<uint16_t>(ReadU16(data + 14));
    plane.settings = data + 8;
    plane.body = data + kContainerHeadSize;
    plane.length = size - kContainerHeadSize;
    // Head and plane are filled in even when this is false.
    return Crc16(plane.body, plane.length) == ReadU16(data + 12);
}

std::vector<uint8_t> WriteContainer(const ContainerHead& head, const PlaneOut* planes)
{
    size_t size = kContainerHeadSize;
    for (int p = 0; p < head.planes; ++p)
        size += kPlaneRecordSize + planes[p].body->size();
    // Zero-filled, so bytes 14-15 already hold the zeros ReadPlanesHead demands.
    std::vector<uint8_t> out(kContainerHeadSize);
    out.reserve(size);
    PutContainerStart(out.data(), head.version, head.width, head.height);
    out[8] = static_cast<uint8_t>(head.layout);
    out[9] = static_cast<uint8_t>(head.planes);
    PutU16(&out[12], head.encodingTime);
    for (int p = 0; p < head.planes; ++p) {
        const std::vector<uint8_t>& body = *planes[p].body;
        uint8_t record[kPlaneRecordSize];
        std::memcpy(record, planes[p].settings.data(), 4);
        PutU32(record + 4, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), record, record + kPlaneRecordSize);
        out.insert(out.end(), body.begin(), body.end());
    }
    // Must come last, as it covers every byte appended above.
    PutU16(&out[10], ContainerChecksum(out.data(), out.size()));
    return out;
}

std::vector<uint8_t> WriteVersion1(const ContainerHead& head, const PlaneOut& plane)
{
    const std::vector<uint8_t>& body = *plane.body;
    std::vector<uint8_t> out(kContainerHeadSize + body.size());
    PutContainerStart(out.data(), head.version, head.width, head.height);
    std::memcpy(&out[8], plane.settings.data(), 4);
    PutU16(&out[12], Crc16(body.data(), body.size()));
    PutU16(&out[14], head.encodingTime);
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!body.empty())
        std::memcpy(out.data() + kContainerHeadSize, body.data(), body.size());
    return out;
}

}  // namespace adaptive
