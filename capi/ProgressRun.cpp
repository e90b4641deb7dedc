#include "capi/ProgressRun.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace capi {

namespace {

// How often the caller's thread looks at the run's progress.
constexpr std::chrono::milliseconds kPollInterval{25};

}  // namespace

std::unique_ptr<CCode> RunEncode(const EncodeOn& encode, int threads,
                                 tyx_progress_function progress, void* user, bool& stopped)
{
    stopped = false;
    CRunContext run;
    run.m_nThreads = threads;
    if (!progress)
        return encode(run);
    if (progress(user, 0) == 0) {
        stopped = true;
        return nullptr;
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::unique_ptr<CCode> code;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            code = encode(run);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        ended.notify_one();
    };
    std::thread worker;
    try {
        worker = std::thread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the run goes on here, with no progress until its end.
        work();
    }

    // A progress function that throws (C++ callers) stops the run; the worker is always joined.
    std::exception_ptr callbackFailure;
    auto report = [&](int percent) {
        try {
            return progress(user, percent) != 0;
        } catch (...) {
            callbackFailure = std::current_exception();
            return false;
        }
    };
    int shown = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kPollInterval, [&] { return finished; })) {
            if (stopped)
                continue;
            // Only rising values; 100 is kept for the end of the run, since the encoder still
            // measures its result after its own progress has reached it.
            int percent = run.m_nProgress.load(std::memory_order_relaxed);
            percent = percent > 99 ? 99 : percent;
            if (percent <= shown)
                continue;
            shown = percent;
            lock.unlock();
            if (!report(percent)) {
                stopped = true;
                run.m_bStop = 1;
            }
            lock.lock();
        }
    }
    if (worker.joinable())
        worker.join();
    if (failure || callbackFailure)
        std::rethrow_exception(failure ? failure : callbackFailure);
    if (stopped)
        return nullptr;
    if (!code)
        return nullptr;  // refused by the encoder itself, not stopped
    if (progress(user, 100) == 0) {
        stopped = true;
        return nullptr;
    }
    return code;
}

}  // namespace capi
