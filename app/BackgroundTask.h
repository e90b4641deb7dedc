#pragma once
// One piece of work at a time on a worker thread, for what would hold up the user-interface
// thread too long. The work touches no widget: it returns a closure that applies its result,
// and that closure runs on the user-interface thread (a queued call) after the worker has
// ended. The same work can run inline when it is known to be short.

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class CBackgroundTask : public QObject {
    Q_OBJECT
public:
    // What applies a result on the user-interface thread; empty when there is nothing to apply.
    using Finish = std::function<void()>;
    // The work, given the flag that asks it to end early (it then returns an empty Finish).
    using Work = std::function<Finish(const std::atomic<bool>& cancelled)>;

    explicit CBackgroundTask(QObject* parent = nullptr);
    ~CBackgroundTask() override;  // cancels and waits

    // Starts the work on the worker; false when a work is still running.
    bool Start(Work work);
    // Runs the work and its finish on the calling thread, as the worker would.
    static void RunInline(const Work& work);
    bool IsBusy() const { return m_worker.joinable(); }
    // Asks a running work to end and waits for it; its result is dropped.
    void Cancel();
    // Asks a running work to end without waiting: its result is dropped, and Ended follows
    // once the worker has ended.
    void RequestCancel() { m_bCancelled = true; }

signals:
    void Ended();  // a work on the worker has ended and been joined (its finish, if any, ran)

private:
    // Queued by the worker when it ends; takes the result it left under the lock.
    Q_INVOKABLE void OnWorkerEnded();

    std::atomic<bool> m_bCancelled{false};
    unsigned m_nSerial = 0;  // a result queued by a cancelled work is recognised and dropped
    std::thread m_worker;
    // The result handed from the worker: through a lock rather than the queued call's own
    // closure, so that the hand-off is ordered where a thread checker can see it.
    std::mutex m_lock;
    bool m_bHasResult = false;
    unsigned m_nResultSerial = 0;
    Finish m_resultFinish;
};
