#pragma once
// One encoding run for a C caller: inline without a progress function; with one, on a worker
// thread while the caller's thread reports the progress and passes on a request to stop.

#include "tyx/tyx.h"

#include "codec/CodeFormat.h"

#include <memory>

namespace capi {

// The code of a completed run, or nullptr when it was stopped (then `stopped` is true). The
// progress function sees 0 first and 100 once the encoder has finished, and changes in
// between; a 0 from it at any time stops the run. The encoder's exceptions are rethrown here.
std::unique_ptr<CCode> RunEncode(const CGrayImage& image, const EncodeRequest& request,
                                 tyx_progress_function progress, void* user, EncodeFigures& figures,
                                 bool& stopped);

}  // namespace capi
