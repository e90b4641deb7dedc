#pragma once
// A watch on the user-interface thread for measuring, started when the environment names
// TYX_UI_PROBE: a 10 ms timer whose largest gap between two ticks (how long the thread was
// busy with something else) is written to stderr whenever it grows, and at the end.

#include <QElapsedTimer>
#include <QObject>

class CUiProbe : public QObject {
    Q_OBJECT
public:
    static void StartIfAsked(QObject* parent);
    ~CUiProbe() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    explicit CUiProbe(QObject* parent);
    QElapsedTimer m_clock;
    qint64 m_nLast = 0;
    qint64 m_nLargest = 0;
};
