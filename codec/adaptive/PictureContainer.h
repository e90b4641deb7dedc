#pragma once
// The container of TYX version 4: a whole picture (grey or colour, an alpha plane, 1 to 16
// bits a sample, lossy or lossless) and its metadata. The one reader and writer of its head,
// its boxes and its records; the code it holds is PictureFileCode.h's.
//
// File (numbers little-endian):
//   offset 0   3 bytes  "TYX"
//          3   1 byte   version, 4
//          4   u16      width W (1..), 6 u16 height H (1..), W x H <= 2^28
//          8   1 byte   chroma layout: 0 4:2:0, 1 4:4:4 (ColorCode.h); 0 for grey and for a
//                       lossless picture
//          9   1 byte   colour planes: 1 grey, 3 colour
//         10   u16      CRC-16 (CCITT) of the whole file but these two bytes (as version 3)
//         12   u16      encoding time in whole seconds
//         14   1 byte   depth, bits a sample: 8, 10 or 12 for a lossy picture, 1..16 lossless
//         15   1 byte   flags: bit 0 an alpha record follows the picture's, bit 1 the picture
//                       is lossless; the others 0
//         16   1 byte   box count N (0..3)
//         17   N x 8    the box table: per box its type (4 bytes: "ICCP" an ICC colour
//                       profile, "EXIF" EXIF from its TIFF header on, "XMP " an XMP packet)
//                       and its length (u32, 1..); each type at most once
//              then the boxes' bytes in the table's order, each as the source held it
//              then the records, each: 1 byte coding (0 the adaptive code, 1 the lossless
//              code, codec/lossless/Lossless.h); coding 0: the plane's 4 bytes of settings (as
//              version 3); then u32 body length L (at most what is left of the file) and
//              the L bytes of the body. Nothing follows the last record.
//              A lossy picture: one record of coding 0 per colour plane (Y, or Y Cb Cr), each
//              a version 3 plane body (AdaptiveCode.h); at depths 10 and 12 the planes hold
//              the wide samples (AdaptiveWide.h). A lossless picture: one record of coding 1,
//              every colour channel interleaved (1 or 3 channels at the depth).
//              With flag bit 0, the alpha record last: coding 1 (one channel at the depth),
//              or, for a lossy picture, coding 0 (a grey plane of W x H: 8 bits, or wide at
//              10 and 12).
// The box table comes before the boxes' bytes, so that the first 41 bytes of any file tell
// every box's size (ReadCodeHead from kCodeHeadBytes). A reader checks every length against
// the bytes before it allocates.

#include "codec/CodeFault.h"
#include "image/Picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace adaptive {

constexpr int kPictureVersion = 4;
constexpr size_t kPictureHeadSize = 17;  // up to and with the box count
constexpr size_t kBoxEntrySize = 8;
constexpr int kBoxKinds = 3;
constexpr int kMaxPictureRecords = 4;  // three colour planes and alpha

enum class Box { Icc = 0, Exif = 1, Xmp = 2 };
// The type bytes of a box kind ("ICCP", "EXIF", "XMP ").
const char* BoxType(Box kind);

enum class Coding { Adaptive = 0, Lossless = 1 };

struct PictureHead {
    int width = 0, height = 0;
    int layout = 0;  // 0 4:2:0, 1 4:4:4
    int planes = 1;  // colour planes: 1 grey, 3 colour
    int depth = 8;
    bool alpha = false;
    bool lossless = false;
    uint16_t encodingTime = 0;
    // The records the head asks for: colour's, then alpha's.
    int ColourRecords() const { return lossless ? 1 : planes; }
    int Records() const { return ColourRecords() + (alpha ? 1 : 0); }
};

// A record within a file's bytes.
struct PictureRecord {
    Coding coding = Coding::Adaptive;
    const uint8_t* settings = nullptr;  // coding 0: four bytes
    const uint8_t* body = nullptr;
    size_t length = 0;  // the body's, as the record says
};

// What a reader found in a file's bytes (or in their first part).
struct PictureLayout {
    PictureHead head;
    // Each box kind's bytes (nullptr: none) and length as the table says; `data` is set only
    // when the box lies within the bytes read.
    struct BoxBytes {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
    };
    std::array<BoxBytes, kBoxKinds> boxes{};
    std::array<PictureRecord, kMaxPictureRecords> records{};
    int count = 0;     // records whose coding, settings and length lie within the bytes
    bool cut = false;  // a box, a record or a body runs past the end of the bytes
    size_t end = 0;    // where the last record ends (when not cut)
    // Of a refusal of the boxes: what is wrong, e.g. "two metadata boxes of type ICCP".
    std::string problem;
};

// Reads the head, the box table and, as far as the `size` bytes go, the boxes and the records
// of a version 4 file (its magic and version already checked): TooLarge or Damaged for a field
// out of range (a depth, a flag, a box type unknown or twice, a coding byte, a record's coding
// against the head), EndsEarly when the bytes end within the head or the box table. A cut
// past them shows in `cut`.
CodeFault ReadPictureLayout(const uint8_t* data, size_t size, PictureLayout& layout);

// Reads a whole version 4 file: its layout with every box and record within the file, nothing
// after the last, and its checksum. A file cut short shows as EndsEarly (Damaged when the
// checksum holds), any other mismatch of the checksum as Checksum.
CodeFault ReadPictureContainer(const uint8_t* data, size_t size, PictureLayout& layout);

// A record to write.
struct PictureRecordOut {
    Coding coding = Coding::Adaptive;
    std::array<uint8_t, 4> settings{};  // coding 0
    const std::vector<uint8_t>* body = nullptr;
};

// The size of a file of this head with these boxes and records' bodies of `bodies` bytes in
// all, `adaptive` of the records of coding 0.
size_t PictureFileSize(const PictureMetadata& metadata, int records, int adaptive, size_t bodies);
// The same of `count` records to write.
size_t PictureFileSize(const PictureMetadata& metadata, const PictureRecordOut* records, int count);

// The bytes of a version 4 file: the head, the metadata's boxes (the empty ones left out) and
// head.Records() records.
std::vector<uint8_t> WritePictureContainer(const PictureHead& head, const PictureMetadata& metadata,
                                           const PictureRecordOut* records);

}  // namespace adaptive
