#include "platform/System.h"

#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/syscall.h>
#endif
#include <chrono>
#include <thread>

uint32_t GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

void SetCurrentThreadPriority(int priority)
{
#ifdef __linux__
    // On Linux a nice value set with the thread id applies to that thread only.
    pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    int nice = priority == THREAD_PRIORITY_BELOW_NORMAL ? base + 5 : base;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice > 19 ? 19 : nice);
#else
    // Elsewhere (the WebAssembly build) there is no per-thread nice value to set.
    (void)priority;
#endif
}

int GetCurrentThreadNice()
{
#ifdef __linux__
    pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
#else
    return 0;
#endif
}

int HardwareThreadCount()
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // The processors this process may run on (taskset, a container's share), not all the
    // machine has: more threads than that only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}
