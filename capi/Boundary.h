#pragma once
// The edge between the C interface and the C++ core: no exception crosses it, and a reader's
// fault becomes the status a C caller sees.

#include "tyx/tyx.h"

#include "codec/CodeFault.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

namespace capi {

tyx_status StatusOf(CodeFault fault);

// Runs `body` (returning a tyx_status) with every exception turned into a status.
template <class Body>
tyx_status Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TYX_ERROR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return TYX_ERROR_OUT_OF_MEMORY;  // a container asked for more than it can hold
    } catch (const std::invalid_argument&) {
        return TYX_ERROR_INVALID_ARGUMENT;  // the core refused the request itself
    } catch (...) {
        return TYX_ERROR_INTERNAL;
    }
}

// A copy of `size` bytes in memory the caller releases with tyx_free; throws std::bad_alloc.
void* CopyOut(const void* bytes, size_t size);

}  // namespace capi
