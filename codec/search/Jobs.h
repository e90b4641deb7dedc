#pragma once
// Jobs on several threads at once, for the search engine: the calling thread takes part, and
// the others run at the priority the run asks for.

#include "platform/System.h"

#include <system_error>
#include <thread>
#include <vector>

namespace search {

// Runs job(0 .. count - 1) at the same time, job 0 on the calling thread and each other on a
// thread of its own at the given priority. When a thread cannot be started, fewer jobs run:
// dropped(n) is called first with the number that will not run, so that the jobs can share
// out their work by themselves (they must not rely on their number for that).
template <class Job, class Dropped>
void RunTogether(int count, int priority, const Job& job, const Dropped& dropped)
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

// Runs job(0 .. count - 1); a job whose thread cannot be started runs on the caller after
// job 0.
template <class Job>
void RunJobs(int count, int priority, const Job& job)
{
    int next = count;
    RunTogether(count, priority, job, [&](int missing) { next = count - missing; });
    for (int j = next; j < count; ++j)
        job(j);
}

}  // namespace search
