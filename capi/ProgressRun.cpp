#include "capi/ProgressRun.h"

#include "codec/RunLoop.h"

#include <chrono>
#include <exception>

namespace capi {

namespace {

// How often the caller's thread looks at the run's progress.
constexpr std::chrono::milliseconds kPollInterval{25};

}  // namespace

EncodeResult RunEncode(const EncodeOn& encode, int threads, tyx_progress_function progress,
                       void* user, bool& stopped)
{
    stopped = false;
    CRunContext run;
    run.m_nThreads = threads;
    if (!progress)
        return encode(run);
    if (progress(user, 0) == 0) {
        stopped = true;
        return EncodeResult{};
    }

    // A progress function that throws (C++ callers) stops the run; its exception is passed on
    // once the worker has ended.
    std::exception_ptr callbackFailure;
    int shown = 0;
    const auto poll = [&] {
        if (stopped)
            return;
        // Only rising values; 100 is kept for the end of the run, since the encoder still
        // measures its result after its own progress has reached it.
        int percent = run.m_nProgress.load(std::memory_order_relaxed);
        percent = percent > 99 ? 99 : percent;
        if (percent <= shown)
            return;
        shown = percent;
        bool goOn = false;
        try {
            goOn = progress(user, percent) != 0;
        } catch (...) {
            callbackFailure = std::current_exception();
        }
        if (!goOn) {
            stopped = true;
            run.m_bStop = 1;
        }
    };
    EncodeResult result;
    RunPolled([&] { result = encode(run); }, poll, kPollInterval);
    if (callbackFailure)
        std::rethrow_exception(callbackFailure);
    if (stopped || !result.code)
        return EncodeResult{};  // stopped, or refused by the encoder itself
    if (progress(user, 100) == 0) {
        stopped = true;
        return EncodeResult{};
    }
    return result;
}

}  // namespace capi
