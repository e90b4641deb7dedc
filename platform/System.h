#pragma once
// Tick count and thread priorities.

#include <cstdint>

// Milliseconds of a steady clock, as an unsigned 32-bit number that wraps.
uint32_t GetTickCount();

enum ThreadPriority : int { THREAD_PRIORITY_BELOW_NORMAL = -1, THREAD_PRIORITY_NORMAL = 0 };

// Applies a priority to the calling thread (below normal = a raised nice value for it).
void SetCurrentThreadPriority(int priority);
// The calling thread's nice value, for tests.
int GetCurrentThreadNice();

// The number of hardware threads, at least 1.
int HardwareThreadCount();
