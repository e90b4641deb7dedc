// tyx_get_metadata: a file's colour profile, EXIF and XMP boxes, read from its head and box
// table alone by the version 4 container's reader (codec/adaptive/PictureContainer.h).

#include "capi/Boundary.h"

#include "codec/CodeFormat.h"
#include "codec/adaptive/PictureContainer.h"

#include <string>

static_assert(TYX_METADATA_ICC == static_cast<int>(adaptive::Box::Icc) &&
                  TYX_METADATA_EXIF == static_cast<int>(adaptive::Box::Exif) &&
                  TYX_METADATA_XMP == static_cast<int>(adaptive::Box::Xmp),
              "the C kinds are the container's box kinds");

namespace {

tyx_status Refuse(tyx_status status, std::string reason)
{
    capi::SetLastError(std::move(reason));
    return status;
}

tyx_status FindBox(const uint8_t* data, size_t size, int kind, const uint8_t*& box, size_t& boxSize)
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
    if (head.version < adaptive::kPictureVersion)
        return TYX_OK;  // no boxes before version 4
    adaptive::PictureLayout layout;
    fault = adaptive::ReadPictureLayout(data, size, layout);
    if (fault != CodeFault::None)
        return capi::StatusOf(fault);
    // TYX_METADATA_* count as the container's box kinds do: ICC, EXIF, XMP.
    const adaptive::PictureLayout::BoxBytes& found = layout.boxes[static_cast<size_t>(kind)];
    if (found.length == 0)
        return TYX_OK;
    if (!found.data)
        return Refuse(TYX_ERROR_TRUNCATED_FILE,
                      std::string("the file ends inside its ") +
                          adaptive::BoxType(static_cast<adaptive::Box>(kind)) + " box");
    box = found.data;
    boxSize = found.length;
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
        const tyx_status status = FindBox(data, size, kind, found, length);
        if (status == TYX_OK) {
            *box = found;
            *box_size = length;
        }
        return status;
    });
}

}  // extern "C"
