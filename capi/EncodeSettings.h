#pragma once
// The C options as the core's request, checked against the core's table of option rules.

#include "tyx/tyx.h"

#include "codec/PictureCode.h"

#include <string>

namespace capi {

// The defaults of the options for this version of the header (the adaptive code).
void DefaultOptions(tyx_encode_options& options);

// The request the options stand for, or the refusal of the first field out of range or rule
// between fields they break (a field of the other format away from its default, more than one
// adaptive target, a reserved field that is not zero), in the words of the field names.
std::string RequestOf(const tyx_encode_options& options, PictureRequest& request);

}  // namespace capi
