#pragma once
// The edge between the C interface and the C++ core: no exception crosses it, and a reader's
// fault becomes the status a C caller sees.

#include "tyx/tyx.h"

#include "capi/LastError.h"
#include "codec/CodeFault.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

namespace capi {

tyx_status StatusOf(CodeFault fault);

// Runs `body` (returning a tyx_status) with every exception turned into a status. A refusal
// leaves its reason for tyx_last_error: the text the body set, the core's own, or else the
// status text.
template <class Body>
tyx_status Guarded(Body&& body) noexcept
{
    tyx_status status = TYX_ERROR_INTERNAL;
    const char* reason = nullptr;
    BeginCall();
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        status = TYX_ERROR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        status = TYX_ERROR_OUT_OF_MEMORY;  // a container asked for more than it can hold
    } catch (const std::invalid_argument& e) {
        status = TYX_ERROR_INVALID_ARGUMENT;  // the core refused the request itself
        reason = e.what();
    } catch (...) {
        status = TYX_ERROR_INTERNAL;
    }
    if (status != TYX_OK && !LastErrorSet()) {
        try {
            SetLastError(reason ? reason : tyx_status_text(status));
        } catch (...) {
            // no memory for the text: the status says it
        }
    }
    return status;
}

// A copy of `size` bytes in memory the caller releases with tyx_free; throws std::bad_alloc.
void* CopyOut(const void* bytes, size_t size);

}  // namespace capi
