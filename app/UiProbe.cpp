/*
 * Measures how long the thread's event loop stalls by comparing the clock at successive timer
 * ticks.
 */
#include "UiProbe.h"

#include <cstdio>
#include <cstdlib>

void CUiProbe::StartIfAsked(QObject* parent)
{
    if (std::getenv("TYX_UI_PROBE") != nullptr)
        new CUiProbe(parent);
}

CUiProbe::CUiProbe(QObject* parent) : QObject(parent)
{
    m_clock.start();
    startTimer(10, Qt::PreciseTimer);
}

CUiProbe::~CUiProbe()
{
    std::fprintf(stderr, "ui-probe: largest gap %lld ms over %lld s\n",
                 static_cast<long long>(m_nLargest),
                 static_cast<long long>(m_clock.elapsed() / 1000));
}

void CUiProbe::timerEvent(QTimerEvent*)
{
    // Ticks at 100 and 150 ms give a gap of 40. The largest gap starts at 0, so punctual or early
    // ticks print nothing.
    const qint64 now = m_clock.elapsed();
    // The timer's own 10 ms is not time the thread was busy.
    const qint64 gap = now - m_nLast - 10;
    m_nLast = now;
    if (gap > m_nLargest) {
        m_nLargest = gap;
        std::fprintf(stderr, "ui-probe: %lld ms at %lld ms\n", static_cast<long long>(gap),
                     static_cast<long long>(now));
    }
}
