#pragma once
// One encoding run for a C caller: inline without a progress function; with one, on a worker
// thread while the caller's thread reports the progress and passes on a request to stop.

#include "tyx/tyx.h"

#include "codec/CodeFormat.h"

#include <functional>
#include <memory>

namespace capi {

// The result of a completed run, or one without a code: stopped (then `stopped` is true) or
// refused. The progress function sees 0 first and 100 once the encoder has finished, and
// changes in between; a 0 from it at any time stops the run. The encoder's exceptions are
// rethrown here. The encode itself, on the run context it is handed, runs on a worker thread
// of the core's run loop (codec/RunLoop.h) while the caller's thread reports the progress.
using EncodeOn = std::function<EncodeResult(CRunContext& run)>;
EncodeResult RunEncode(const EncodeOn& encode, int threads, tyx_progress_function progress,
                       void* user, bool& stopped);

}  // namespace capi
