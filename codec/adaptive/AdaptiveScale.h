#pragma once
// Decoding at 2^scaleLog times the size, and sharing a decode's work among threads.

#include "platform/System.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace adaptive {

inline int Scaled(int v, int scaleLog)
{
    return scaleLog >= 0 ? v << scaleLog : v >> -scaleLog;
}

// Runs work(first, last) over [0, count) in contiguous parts, on several threads when the
// count is large. The parts write disjoint data, so the result never depends on the split.
template <class F>
void SplitWork(size_t count, size_t perThread, F&& work)
{
    const size_t threads =
        std::min<size_t>(HardwareThreadCount(), (count + perThread - 1) / perThread);
    if (threads <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(
            [&work, count, t, threads] { work(count * t / threads, count * (t + 1) / threads); });
    for (std::thread& t : pool)
        t.join();
}

}  // namespace adaptive
