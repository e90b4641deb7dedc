// tyx_get_metadata: a file's colour profile, EXIF and XMP boxes, read from its head and box
// table alone (codec/adaptive/PictureContainer.h has the layout).

#include "capi/Boundary.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"

#include <cstring>
#include <string>

namespace {

tyx_status Refuse(tyx_status status, std::string reason)
{
    capi::SetLastError(std::move(reason));
    return status;
}

// Checks the arguments, then lets the core search; each refusal made here carries its own text for
// tyx_last_error.
tyx_status FindBox(const uint8_t* data, size_t size, int kind, const uint8_t** box, size_t* boxSize)
{
    if (!data)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT, "data must not be NULL");
    if (kind < TYX_METADATA_ICC || kind > TYX_METADATA_XMP)
        return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                      "kind must be TYX_METADATA_ICC (0), TYX_METADATA_EXIF (1) or "
                      "TYX_METADATA_XMP (2) (got " +
                          std::to_string(kind) + ")");
    // The container's own reader of the head and the boxes (PictureCode.h).
    std::string problem;
    const CodeFault fault = FindMetadataBox(data, size, kind, box, boxSize, &problem);
    if (fault == CodeFault::None)
        return TYX_OK;
    const tyx_status status = capi::StatusOf(fault);
    // Without a text from the reader the bare status goes back and no text is set, which leaves
    // Guarded to supply the one for the status.
    return problem.empty() ? status : Refuse(status, std::move(problem));
}

}  // namespace

extern "C" {

tyx_status tyx_get_metadata(const uint8_t* data, size_t size, int kind, const uint8_t** box,
                            size_t* box_size)
{
    // The outputs are cleared before anything can refuse, so a caller who ignores the status finds
    // a null box of 0 bytes instead of old values. Each pointer is tested by itself, as either may
    // be null.
    if (box)
        *box = nullptr;
    if (box_size)
        *box_size = 0;
    return capi::Guarded([&] {
        if (!box || !box_size)
            return Refuse(TYX_ERROR_INVALID_ARGUMENT,
                          std::string(!box ? "box" : "box_size") + " must not be NULL");
        // The search fills locals, and they reach the caller only with TYX_OK; a refusal leaves
        // the cleared outputs as they are.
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
