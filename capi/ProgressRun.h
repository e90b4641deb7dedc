#pragma once
// One encoding run for a C caller: inline without a progress function; with one, on a worker
// thread while the caller's thread reports the progress and passes on a request to stop.

#include "tyx/tyx.h"

#include "codec/CodeFormat.h"

#include <functional>
#include <memory>

namespace capi {

// The code of a completed run, or nullptr: stopped (then `stopped` is true) or refused. The
// progress function sees 0 first and 100 once the encoder has finished, and changes in
// between; a 0 from it at any time stops the run. The encoder's exceptions are rethrown here.
// The encode itself, on the run context it is handed.
using EncodeOn = std::function<std::unique_ptr<CCode>(CRunContext& run)>;
std::unique_ptr<CCode> RunEncode(const EncodeOn& encode, int threads,
                                 tyx_progress_function progress, void* user, bool& stopped);

}  // namespace capi
