#pragma once
// Work shared among threads, for every part of the codec: a parallel-for over a range with an
// explicit thread count, and a team of jobs that run at the same time. Standard library only
// (and the platform's thread priority). No thread count changes a result: the parts write
// disjoint data, and the teams share out their work by what they find, not by their number.

#include "platform/System.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

// The threads a count asks for: the count itself, or every hardware thread for 0 or less.
inline size_t ThreadsFor(int threads)
{
    return threads > 0 ? static_cast<size_t>(threads) : size_t(HardwareThreadCount());
}

// Runs work(first, last) over [0, count) in contiguous parts of at least `perThread` items, on
// at most `threads` threads (0: every hardware thread), the calling thread among them. A part
// whose thread cannot be started runs on the calling thread; an exception of any part is
// passed on once every thread has ended.
template <class F>
void For(size_t count, size_t perThread, int threads, F&& work)
{
    perThread = std::max<size_t>(perThread, 1);
    const size_t parts = std::min<size_t>(ThreadsFor(threads), (count + perThread - 1) / perThread);
    if (parts <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    const auto part = [&work, &failures, count, parts](size_t t) {
        try {
            work(count * t / parts, count * (t + 1) / parts);
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(parts - 1);
    for (size_t t = 1; t < parts; ++t) {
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

// Runs job(0 .. count - 1) at the same time, job 0 on the calling thread and each other on a
// thread of its own at the given priority. When a thread cannot be started, fewer jobs run:
// dropped(n) is called first with the number that will not run, so that the jobs can share
// out their work by themselves (they must not rely on their number for that).
template <class Job, class Dropped>
void Together(int count, int priority, const Job& job, const Dropped& dropped)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count > 1 ? count - 1 : 0));
    int started = 1;
    for (; started < count; ++started) {
        try {
            threads.emplace_back([&job, started, priority] {
                SetCurrentThreadPriority(priority);
                job(started);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (started < count)
        dropped(count - started);
    job(0);
    for (std::thread& t : threads)
        t.join();
}

// Runs job(0 .. count - 1), each on a thread of its own at the given priority; a job whose
// thread cannot be started runs on the caller after job 0.
template <class Job>
void Jobs(int count, int priority, const Job& job)
{
    int next = count;
    Together(count, priority, job, [&](int missing) { next = count - missing; });
    for (int j = next; j < count; ++j)
        job(j);
}

}  // namespace parallel
