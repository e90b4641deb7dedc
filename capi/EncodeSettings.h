#pragma once
// The C options as the core's request: every field checked against the ranges of the tool.

#include "tyx/tyx.h"

#include "codec/CodeFormat.h"

namespace capi {

// The request the options stand for, or TYX_ERROR_INVALID_ARGUMENT (leaving `request` partly
// set) for a field out of range, more than one adaptive target, a field of the other format
// away from its default, or a reserved field that is not zero.
tyx_status RequestOf(const tyx_encode_options& options, EncodeRequest& request);

}  // namespace capi
