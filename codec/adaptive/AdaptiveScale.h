#pragma once
// Decoding at 2^scaleLog times the size, and sharing a decode's work among threads.

#include "platform/System.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace adaptive {

inline int Scaled(int v, int scaleLog)
{
    return scaleLog >= 0 ? v << scaleLog : v >> -scaleLog;
}

// Runs work(first, last) over [0, count) in contiguous parts, on at most `threads` threads
// (0: every hardware thread) when the count is large. The parts write disjoint data, so the
// result never depends on the split. A part whose thread cannot be started runs on the calling
// thread; an exception of any part is passed on once every thread has ended.
template <class F>
void SplitWork(size_t count, size_t perThread, int threadLimit, F&& work)
{
    const size_t most =
        threadLimit > 0 ? static_cast<size_t>(threadLimit) : size_t(HardwareThreadCount());
    const size_t threads = std::min<size_t>(most, (count + perThread - 1) / perThread);
    if (threads <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::exception_ptr> failures(threads);
    const auto part = [&work, &failures, count, threads](size_t t) {
        try {
            work(count * t / threads, count * (t + 1) / threads);
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(part, t);
        } catch (const std::system_error&) {
            part(t);
        }
    }
    part(0);
    for (std::thread& t : pool)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

template <class F>
void SplitWork(size_t count, size_t perThread, F&& work)
{
    SplitWork(count, perThread, 0, std::forward<F>(work));
}

}  // namespace adaptive
