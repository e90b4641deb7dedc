// tyx_get_metadata: a file's colour profile, EXIF and XMP boxes, read from its head and box
// table alone (codec/adaptive/PictureContainer.h has the layout).

#include "capi/Boundary.h"

#include "codec/CodeFormat.h"

#include <cstring>
#include <string>

namespace {

// After the 16 bytes of the version 4 head: u8 box count (0..3), then per box 4 bytes of type,
// u32 length (little-endian) and the bytes.
constexpr size_t kBoxTableAt = 16;
constexpr int kMaxBoxes = 3;
constexpr char kBoxTypes[3][5] = {"ICCP", "EXIF", "XMP "};  // in the order of TYX_METADATA_*

tyx_status Refuse(tyx_status status, std::string reason)
{
    capi::SetLastError(std::move(reason));
    return status;
}

tyx_status FindBox(const uint8_t* data, size_t size, int kind, const uint8_t** box, size_t* boxSize)
{
    if (!data)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, "data must not be NULL");
    if (kind < TYX_METADATA_ICC || kind > TYX_METADATA_XMP)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "kind must be TYX_METADATA_ICC (0), TYX_METADATA_EXIF (1) or "
                      "TYX_METADATA_XMP (2) (got " +
                          std::to_string(kind) + ")");
    CodeHead head;
    CodeFault fault = CodeFault::None;
    if (!ReadCodeHead(data, size, head, &fault))
        return capi::StatusOf(fault == CodeFault::None ? CodeFault::Damaged : fault);
    if (head.version < 4)
        return TYX_OK;  // no boxes before version 4
    if (size <= kBoxTableAt)
        return Refuse(TYX_ERROR_TRUNCATED_FILE, "the file ends before its box table");
    const int count = data[kBoxTableAt];
    if (count > kMaxBoxes)
        return Refuse(TYX_ERROR_DAMAGED_FILE, "the file holds " + std::to_string(count) +
                                                  " metadata boxes, more than the 3 it may");
    size_t at = kBoxTableAt + 1;
    bool seen[3] = {false, false, false};
    for (int i = 0; i < count; ++i) {
        if (size - at < 8)
            return Refuse(TYX_ERROR_TRUNCATED_FILE, "the file ends inside its box table");
        int type = -1;
        for (int t = 0; t < 3; ++t)
            if (std::memcmp(data + at, kBoxTypes[t], 4) == 0)
                type = t;
        if (type < 0)
            return Refuse(TYX_ERROR_DAMAGED_FILE, "a metadata box of an unknown type");
        if (seen[type])
            return Refuse(TYX_ERROR_DAMAGED_FILE,
                          std::string("two metadata boxes of type ") + kBoxTypes[type]);
        seen[type] = true;
        const uint32_t length = uint32_t{data[at + 4]} | uint32_t{data[at + 5]} << 8 |
                                uint32_t{data[at + 6]} << 16 | uint32_t{data[at + 7]} << 24;
        at += 8;
        if (size - at < length)
            return Refuse(TYX_ERROR_TRUNCATED_FILE,
                          std::string("the file ends inside its ") + kBoxTypes[type] + " box");
        if (type == kind) {
            *box = data + at;
            *boxSize = length;
        }
        at += length;
    }
    return TYX_OK;
}

}  // namespace

extern "C" {

tyx_status tyx_get_metadata(const uint8_t* data, size_t size, int kind, const uint8_t** box,
                            size_t* box_size)
{
    if (box)
        *box = nullptr;
    if (box_size)
        *box_size = 0;
    return capi::Guarded([&] {
        if (!box || !box_size)
            return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                          std::string(!box ? "box" : "box_size") + " must not be NULL");
        const uint8_t* found = nullptr;
        size_t length = 0;
        const tyx_status status = FindBox(data, size, kind, &found, &length);
        if (status == TYX_OK && box && box_size) {
            *box = found;
            *box_size = length;
        }
        return status;
    });
}

}  // extern "C"
