#include "BackgroundTask.h"

#include <exception>

CBackgroundTask::CBackgroundTask(QObject* parent) : QObject(parent) {}

CBackgroundTask::~CBackgroundTask()
{
    Cancel();
}

bool CBackgroundTask::Start(Work work)
{
    if (m_worker.joinable())
        return false;
    m_bCancelled = false;
    const unsigned serial = ++m_nSerial;
    m_worker = std::thread([this, serial, work = std::move(work)] {
        Finish finish;
        try {
            finish = work(m_bCancelled);
        } catch (const std::exception&) {
            // Out of memory for a very large picture, say: the result is dropped, the
            // program goes on with what it shows.
            finish = Finish();
        }
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_bHasResult = true;
            m_nResultSerial = serial;
            m_resultFinish = std::move(finish);
        }
        // Queued, never waited for: the user-interface thread may be waiting for this worker.
        // A call queued to a task that has been deleted is dropped with it.
        QMetaObject::invokeMethod(this, "OnWorkerEnded", Qt::QueuedConnection);
    });
    return true;
}

void CBackgroundTask::RunInline(const Work& work)
{
    const std::atomic<bool> never{false};
    if (Finish finish = work(never))
        finish();
}

void CBackgroundTask::Cancel()
{
    m_bCancelled = true;
    if (m_worker.joinable())
        m_worker.join();
    ++m_nSerial;  // whatever it queued is now stale
}

void CBackgroundTask::OnWorkerEnded()
{
    unsigned serial = 0;
    Finish finish;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bHasResult)
            return;  // taken by an earlier call
        m_bHasResult = false;
        serial = m_nResultSerial;
        finish = std::move(m_resultFinish);
        m_resultFinish = Finish();
    }
    if (serial != m_nSerial)
        return;  // from a work that was cancelled
    if (m_worker.joinable())
        m_worker.join();  // it has queued this call and is returning
    if (finish && !m_bCancelled)
        finish();
    emit Ended();
}
