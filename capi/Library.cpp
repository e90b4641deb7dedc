// The calls that belong to the library as a whole: version, status texts, release.

#include "capi/Boundary.h"

#include <cstdlib>
#include <cstring>

namespace capi {

// Several faults can share one status: Checksum and Damaged both become TYX_ERROR_DAMAGED_FILE.
// The switch has no default, so a fault without a case falls through to TYX_ERROR_INTERNAL.
tyx_status StatusOf(CodeFault fault)
{
    switch (fault) {
    case CodeFault::None:
        return TYX_OK;
    case CodeFault::NotCode:
        return TYX_ERROR_UNSUPPORTED_FILE;
    case CodeFault::NewerVersion:
        return TYX_ERROR_UNSUPPORTED_VERSION;
    case CodeFault::EndsEarly:
        return TYX_ERROR_TRUNCATED_FILE;
    case CodeFault::Checksum:
    case CodeFault::Damaged:
        return TYX_ERROR_DAMAGED_FILE;
    case CodeFault::TooLarge:
        return TYX_ERROR_TOO_LARGE;
    }
    return TYX_ERROR_INTERNAL;
}

void* CopyOut(const void* bytes, size_t size)
{
    // malloc(0) may return null, which the next test would take for a lack of memory, so an empty
    // buffer still gets one byte.
    void* copy = std::malloc(size ? size : 1);
    if (!copy)
        throw std::bad_alloc();
    // With size zero, bytes may be null, and memcpy must not be given a null pointer even for no
    // bytes.
    if (size)
        std::memcpy(copy, bytes, size);
    return copy;
}

}  // namespace capi

extern "C" {

int tyx_version(void)
{
    // One number that compares in version order as long as minor and patch stay below 256: 1.2.3
    // gives 0x010203, which is 66051.
    return (TYX_VERSION_MAJOR << 16) | (TYX_VERSION_MINOR << 8) | TYX_VERSION_PATCH;
}

// The texts are string literals that live as long as the library, so a caller must not pass them
// to tyx_free.
const char* tyx_status_text(tyx_status status)
{
    switch (status) {
    case TYX_OK:
        return "Success.";
    case TYX_ERROR_INVALID_ARGUMENT:
        return "An argument is missing or out of range.";
    case TYX_ERROR_UNSUPPORTED_FILE:
        return "The file is not a TYX file.";
    case TYX_ERROR_UNSUPPORTED_VERSION:
        return "The file is of a TYX version this library does not read.";
    case TYX_ERROR_DAMAGED_FILE:
        return "The file is damaged: its checksum does not match or its content is invalid.";
    case TYX_ERROR_TRUNCATED_FILE:
        return "The file ends early.";
    case TYX_ERROR_TOO_LARGE:
        return "The picture is too large.";
    case TYX_ERROR_OUT_OF_MEMORY:
        return "There is not enough memory.";
    case TYX_ERROR_STOPPED:
        return "The run was stopped.";
    case TYX_ERROR_TARGET_UNREACHED:
        return "No file reaches the rate or quality asked for.";
    case TYX_ERROR_UNSUPPORTED_SCALE:
        return "The file does not decode at that scale.";
    case TYX_ERROR_INTERNAL:
        return "An internal error occurred.";
    }
    return "Unknown status.";
}

void tyx_free(void* pointer)
{
    // Matches the malloc in CopyOut, so both must use the same C heap; a null pointer does
    // nothing.
    std::free(pointer);
}

}  // extern "C"
