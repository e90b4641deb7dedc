#pragma once
// An auto-reset event: a successful wait consumes the signal.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CEvent {
public:
    explicit CEvent(bool initiallySignalled = false) : m_bSignalled(initiallySignalled) {}

    void SetEvent();
    void ResetEvent();
    // Waits until signalled (timeoutMs < 0: no time-out) and resets; false on time-out.
    bool Lock(int64_t timeoutMs = -1);
    bool IsSignalled() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled;
};
