#pragma once
// The container of the adaptive code's files: the one reader and writer of their heads, their
// checksums and their plane records (the layouts are in AdaptiveCode.h and ColorCode.h).
//   - Versions 2 and 3: a 16-byte head (magic, version, size, chroma layout, planes, CRC-16 of
//     the whole file but its own two bytes, encoding time, two zero bytes), then per plane its
//     record: the four bytes of its settings, its body length (u32) and its body. A grey code
//     of version 3 is the case of one plane, a colour one of three.
//   - Version 1: the same first eight bytes, then the one plane's settings, the CRC-16 of the
//     body, the encoding time and the body.
// The readers check every length against the bytes before anything is allocated.

#include "codec/CodeFault.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

constexpr size_t kContainerHeadSize = 16;
constexpr size_t kPlaneRecordSize = 8;  // settings and body length
constexpr int kMaxPlanes = 3;
constexpr uint64_t kContainerMaxPixels = uint64_t(1) << 28;

// The head of a file of versions 1 to 3.
struct ContainerHead {
    int version = 0;
    int width = 0, height = 0;
    int layout = 0;  // versions 2 and 3: byte 8 (0 4:2:0, 1 4:4:4; 0 for grey)
    int planes = 0;  // 1 grey, 3 colour
    uint16_t encodingTime = 0;
};

// A plane's record within a file's bytes.
struct PlaneRecord {
    const uint8_t* settings = nullptr;  // four bytes
    const uint8_t* body = nullptr;
    size_t length = 0;  // the body's, as the record says
};

// The four bytes of a plane's settings within the reader's ranges.
bool PlaneSettingsValid(const uint8_t* settings);

// The CRC-16 of a file of versions 2 and 3 (at least its head) as bytes 10-11 hold it.
uint16_t ContainerChecksum(const uint8_t* data, size_t size);

// Bytes 0-7 of a file, the same in every version: the magic, the version and the size.
void PutContainerStart(uint8_t* out, int version, int width, int height);

// What reading a whole file comes to once its records were walked: `cut` (a record or a body
// runs past the end) EndsEarly, or Damaged when the checksum holds; any other mismatch of the
// checksum Checksum; bytes after the last record (at `end`) Damaged.
CodeFault ContainerVerdict(bool checksumMatches, bool cut, size_t end, size_t size);

// Reads the head of a file of versions 2 and 3 (its magic and version already checked, at
// least kContainerHeadSize bytes): TooLarge or Damaged when a field is out of range, also
// when `planes` (1 or 3; 0: either) is not the file's.
CodeFault ReadPlanesHead(const uint8_t* data, ContainerHead& head, int planes = 0);

// Walks the plane records of a file of versions 2 and 3 whose head was read, as far as its
// `size` bytes go: every record whose settings and length lie within them in `records`
// (`count` of them; the last one's body may run past the end). `cut`: a record or a body runs
// past the end; otherwise `end` is where the last plane ends.
struct RecordWalk {
    std::array<PlaneRecord, kMaxPlanes> records{};
    int count = 0;
    bool cut = false;
    size_t end = kContainerHeadSize;
};
RecordWalk WalkRecords(const uint8_t* data, size_t size, const ContainerHead& head);

// Reads a whole file of versions 2 and 3 (its magic and version already checked, at least
// kContainerHeadSize bytes): its head and its planes' records, each body within the file and
// nothing after the last, with the file's checksum. A file cut short shows as a record that
// runs past the end (EndsEarly, or Damaged when the checksum holds), any other mismatch of the
// checksum as Checksum.
CodeFault ReadContainer(const uint8_t* data, size_t size, ContainerHead& head, RecordWalk& walk,
                        int planes = 0);

// The head and the one plane of a file of version 1 (at least kContainerHeadSize bytes): the
// body is the rest of the file; true when its checksum holds. The fields are the plane
// reader's to check.
bool ReadVersion1(const uint8_t* data, size_t size, ContainerHead& head, PlaneRecord& plane);

// A plane to write: its settings and its body.
struct PlaneOut {
    std::array<uint8_t, 4> settings{};
    const std::vector<uint8_t>* body = nullptr;
};

// The size of a file of `version` whose `planes` bodies take `bodies` bytes in all.
inline size_t ContainerSize(int version, int planes, size_t bodies)
{
    return kContainerHeadSize + (version >= 2 ? planes * kPlaneRecordSize : 0) + bodies;
}

// The bytes of a file of versions 2 and 3 (head.version, head.planes of them in `planes`).
std::vector<uint8_t> WriteContainer(const ContainerHead& head, const PlaneOut* planes);

// The bytes of a file of version 1 (one plane).
std::vector<uint8_t> WriteVersion1(const ContainerHead& head, const PlaneOut& plane);

}  // namespace adaptive
