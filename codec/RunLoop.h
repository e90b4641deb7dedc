#pragma once
// The one run loop of an encode (or any long run) that a caller watches: the work on a worker
// thread while the calling thread looks at it at a steady interval (to show the progress, to
// pass on a stop request), both ending when the work ends. Standard library only; the front
// ends (the tool, the C API) bring their own display and their own way of stopping.

#include <chrono>
#include <functional>

// Runs work() on a thread of its own and calls poll() on the calling thread every `interval`
// until work() has returned (poll() is not called once it has). onWorker(), when given, runs
// first on the worker thread (a signal mask, a priority). When no thread can be started,
// work() runs on the calling thread, without onWorker() and without a poll. An exception of
// work() or of poll() is passed on once the worker has ended; after an exception of poll() it
// is no longer called, and the caller's stop request (which poll() should make first) is
// what ends the work early.
void RunPolled(const std::function<void()>& work, const std::function<void()>& poll,
               std::chrono::milliseconds interval, const std::function<void()>& onWorker = {});
