#include "TYXView.h"

#include "CompressionSettings.h"
#include "MainFrame.h"
#include "TYXDoc.h"
#include "UiSeam.h"

#include "platform/SafeFile.h"
#include "platform/System.h"

#include <QFile>
#include <QFocusEvent>
#include <QTimerEvent>

namespace {

const char kTyxFilter[] = "TYX File (*.tyx)|*.tyx||";

}  // namespace

CTYXView::CTYXView(CTYXDoc* doc, QWidget* parent) : CTYXViewBase(doc, parent)
{
    m_eventIdle.SetEvent();
}

CTYXView::~CTYXView()
{
    // A view destroyed without OnDestroy (never shown in a frame) still must not outlive
    // its worker.
    StopAndWait();
}

void CTYXView::OnInitialUpdate()
{
    CGrayImage& image = GetDocument()->m_image;
    if (m_bFirstUpdate) {
        m_bEnableNew = false;
        m_bEnableOpen = true;
        m_bEnableSaveAs = false;
        m_bEnablePrev = false;
        m_bEnableStartStop = true;
        m_bEnableNext = false;
        m_bEnableAbout = true;
        // Until a run completes, the document holds a code without maps.
        GetDocument()->m_pCode =
            FindCodeFormat(EncodeRequest().format)->Empty(image.m_nWidth, image.m_nHeight);
        m_bFirstUpdate = false;
    }
    SetScrollSizes(QSize(image.m_nWidth, image.m_nHeight));
    viewport()->update();
}

void CTYXView::OnDraw(QPainter& painter)
{
    const CGrayImage& image = GetDocument()->m_image;
    // The source raster never changes while the view exists: one copy, at the first draw.
    if (!m_display.IsAllocated())
        m_display.Build(image.m_pPixels, image.m_nWidth, image.m_nHeight);
    m_display.Draw(painter);
}

void CTYXView::OnUpdateCommand(int id, CCmdUI& ui) const
{
    // A worker that is still ending after Stop holds the code: no second worker, no save.
    const bool workerActive = m_worker.joinable();
    ui.bChecked = false;
    switch (id) {
    case ID_FILE_NEW:
        ui.bEnabled = m_bEnableNew;
        break;
    case ID_FILE_OPEN:
        ui.bEnabled = m_bEnableOpen;
        break;
    case ID_FILE_SAVE_AS:
        ui.bEnabled = m_bEnableSaveAs && !workerActive;
        break;
    case ID_PREV_ITERATION:
        ui.bEnabled = m_bEnablePrev;
        break;
    case ID_START_STOP:
        ui.bChecked = m_bRunning;
        ui.bEnabled = m_bEnableStartStop && (m_bRunning || !workerActive);
        break;
    case ID_NEXT_ITERATION:
        ui.bEnabled = m_bEnableNext;
        break;
    case ID_APP_ABOUT:
        ui.bEnabled = m_bEnableAbout;
        break;
    default:
        ui.bEnabled = false;
        break;
    }
}

bool CTYXView::OnCommand(int id)
{
    CCmdUI ui;
    switch (id) {
    case ID_START_STOP:
        OnUpdateCommand(id, ui);
        if (ui.bEnabled)
            OnStartStop();
        return true;
    case ID_FILE_SAVE_AS:
        OnUpdateCommand(id, ui);
        if (ui.bEnabled)
            OnFileSaveAs();
        return true;
    default:
        return false;
    }
}

void CTYXView::OnStartStop()
{
    if (!m_bRunning) {
        if (m_worker.joinable() || m_bDestroyed)
            return;  // the last worker has not ended yet
        CMainFrame* frame = MainFrame();
        const CompressionSettings settings = frame ? frame->GetSettings() : CompressionSettings{};
        EncodeRequest run;
        run.method = MethodOfChoice(settings.m_nMethod);
        run.contrastBits = settings.m_nContrastBits;
        run.brightnessBits = settings.m_nBrightnessBits;
        run.mcPercent = settings.m_nMCPercent;
        run.priority =
            settings.m_nThreadPriority == 7 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_NORMAL;
        run.reference = m_codec.m_options.bReference;
        run.threads = m_codec.m_options.nThreads;

        m_bRunning = true;
        m_codec.m_bStop = 0;
        m_nTimerId = startTimer(1000);
        m_dwStartTick = GetTickCount();
        m_dwLastTick = m_dwStartTick;
        // Non-signalled before the worker exists, so a close right after Start waits.
        m_eventIdle.ResetEvent();
        m_worker = std::thread([this, run] { EncodeThreadProc(run); });
    } else {
        m_bRunning = false;
        m_codec.m_bStop = 1;
        KillTimer();
        SetProgressPos(0);
        SetPaneText(0, QString());
        SetPaneText(2, QString());
        m_strStatusText.clear();
        m_nProgressPos = 0;
        m_strTimeText.clear();
    }
    emit commandStateChanged();
}

void CTYXView::EncodeThreadProc(EncodeRequest run)
{
    // Touches no widget: the end of the run goes to the user-interface thread as a value.
    SetCurrentThreadPriority(run.priority);
    const CGrayImage& image = GetDocument()->m_image;
    EncodeFigures figures;
    m_pRunCode = EncodeImage(image, run, m_codec, figures);
    const bool completed = m_pRunCode != nullptr && m_codec.m_bStop == 0;
    const int imageError = figures.imageError;
    // Queued, never waited for: the user-interface thread may be waiting for this worker.
    QMetaObject::invokeMethod(
        this, [this, completed, imageError] { OnEncodeFinished(completed, imageError); },
        Qt::QueuedConnection);
    m_eventIdle.SetEvent();
}

void CTYXView::OnEncodeFinished(bool completed, int imageError)
{
    if (m_worker.joinable())
        m_worker.join();  // it has signalled the event and is returning
    if (m_bDestroyed)
        return;
    KillTimer();
    // A Stop that came after the encoder returned still wins: the user asked for no result.
    if (completed && m_bRunning && m_codec.m_bStop == 0) {
        // The time of the run's last timer tick, in whole seconds.
        m_pRunCode->SetEncodingTime(static_cast<uint16_t>((m_dwLastTick - m_dwStartTick) / 1000));
        GetDocument()->m_pCode = std::move(m_pRunCode);

        m_strStatusText = QString::asprintf("  Image error :      %d", imageError);
        if (IsActiveView())
            SetPaneText(0, m_strStatusText);
        m_bRunning = false;
        m_bEnableSaveAs = true;
    }
    emit commandStateChanged();
}

void CTYXView::KillTimer()
{
    if (m_nTimerId != 0) {
        killTimer(m_nTimerId);
        m_nTimerId = 0;
    }
}

void CTYXView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nTimerId && m_nTimerId != 0)
        OnTimer();
    else
        CTYXViewBase::timerEvent(event);
}

void CTYXView::OnTimer()
{
    const int progress = m_codec.m_nProgress;
    m_strStatusText = QString::asprintf("  Encoding ...     %d", progress) + QLatin1Char('%');
    m_dwLastTick = GetTickCount();
    const uint32_t seconds = (m_dwLastTick - m_dwStartTick) / 1000;
    m_strTimeText = QString::asprintf("  Elapsed Time :     %d", static_cast<int>(seconds));
    m_nProgressPos = progress;
    if (IsActiveView()) {
        SetProgressPos(m_nProgressPos);
        SetPaneText(0, m_strStatusText);
        SetPaneText(2, m_strTimeText);
    }
}

void CTYXView::focusInEvent(QFocusEvent* event)
{
    CTYXViewBase::focusInEvent(event);
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, m_strStatusText);
    SetPaneText(2, m_strTimeText);
    SetProgressPos(m_nProgressPos);
}

void CTYXView::OnFileSaveAs()
{
    SaveAs(kTyxFilter, [this](CFile& file) { GetDocument()->m_pCode->Write(file); });
}

void CTYXView::StopAndWait()
{
    m_codec.m_bStop = 1;
    m_eventIdle.Lock();  // returns at once when no worker runs
    if (m_worker.joinable())
        m_worker.join();
    m_eventIdle.SetEvent();  // idle again: the auto-reset wait consumed the signal
}

void CTYXView::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // Stop and wait for the worker; the end-of-run call it queued is dropped with the view.
    StopAndWait();
}
