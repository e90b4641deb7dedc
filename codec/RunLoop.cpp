/*
 * Runs the work on a second thread while a timed wait on a condition variable paces the caller's
 * polls; both threads share this call's locals, which the join keeps alive long enough.
 */
#include "codec/RunLoop.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

void RunPolled(const std::function<void()>& work, const std::function<void()>& poll,
               std::chrono::milliseconds interval, const std::function<void()>& onWorker)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                if (onWorker)
                    onWorker();
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Reached after a throw too, since the catch above holds the exception; otherwise the
            // wait below would never end.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the run goes on here, with no look at it until its end.
        work();
        return;
    }

    // The worker is always joined, whatever poll() does.
    std::exception_ptr pollFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, interval, [&] { return finished; })) {
            if (pollFailure)
                continue;
            // Released so that a slow poll() cannot keep the worker from setting the flag.
            lock.unlock();
            try {
                poll();
            } catch (...) {
                pollFailure = std::current_exception();
            }
            lock.lock();
        }
    }
    worker.join();
    // After the join, failure can be read without the lock; if both threw, work()'s exception
    // wins.
    if (failure || pollFailure)
        std::rethrow_exception(failure ? failure : pollFailure);
}
