/*
 * Keeps one flag under a mutex and a condition variable: setting it wakes one waiter, and the wait
 * that sees it clears it under the same lock, so one signal releases one Lock call.
 */
#include "platform/Event.h"

#include <chrono>

void CEvent::SetEvent()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
    }
    m_cv.notify_one();
}

void CEvent::ResetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

bool CEvent::Lock(int64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0)
        m_cv.wait(lock, [this] { return m_bSignalled; });
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_bSignalled; }))
        return false;
    m_bSignalled = false;
    return true;
}

bool CEvent::IsSignalled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignalled;
}
