#pragma once
// The source view: shows the opened image and runs one encoding at a time on a worker
// thread, with a timer that reports progress and elapsed time in the status bar every tenth
// of a second.

#include "BackgroundTask.h"
#include "DecodeStepper.h"
#include "DisplayCopy.h"
#include "TYXViewBase.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/fixed/FractalCodec.h"
#include "platform/Event.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct CompressionSettings;

// The request of a run with these settings, and the priority of its worker threads.
EncodeRequest RequestOfSettings(const CompressionSettings& settings);
int PriorityOfSettings(const CompressionSettings& settings);
// The same with what the adaptive code keeps of a whole picture (depth, lossless, alpha
// quality, metadata), and whether a run codes the whole picture (a lossless or deeper code
// asked for, or a source with alpha, more bits or metadata to keep) rather than the 8-bit
// rasters.
PictureRequest PictureRequestOfSettings(const CompressionSettings& settings);
bool CodesWholePicture(const PictureRequest& request, const CPicture* source);
// The figures of a completed run as pane 3 shows them: size, bits per pixel, ratio, PSNR (of
// a code of 3 channels the 6:1:1 PSNR, and the ratio to 24 bits a pixel).
QString FiguresText(const EncodeFigures& figures, uint16_t width, uint16_t height,
                    int channels = 1);

class CTYXView : public CTYXViewBase {
    Q_OBJECT
public:
    explicit CTYXView(CTYXDoc* doc, QWidget* parent = nullptr);
    ~CTYXView() override;

    void OnInitialUpdate() override;
    void OnUpdateCommand(int id, CCmdUI& ui) const override;
    bool OnCommand(int id) override;
    void OnDestroy() override;

    // State seen by the status bar and by tests.
    bool IsRunning() const { return m_bRunning; }
    bool IsWorkerActive() const { return m_worker.joinable(); }
    const QString& GetStatusText() const { return m_strStatusText; }
    const QString& GetTimeText() const { return m_strTimeText; }
    int GetProgressPos() const { return m_nProgressPos; }
    const CFractalCodec& GetCodec() const { return m_codec; }
    // The run context of the view's runs: its codec. How the encoder runs is read from it
    // (tests force the slow reference path to get a long run); a run sets the priority of
    // the settings in it when it starts.
    CRunContext& GetRunContext() { return m_codec; }
    // The most memory a run may take (EncodeRequest::maxMemory); a picture whose encode would
    // take more is refused at Start with a message box.
    void SetMaxMemory(uint64_t bytes) { m_nMaxMemory = bytes; }
    const CDisplayCopy& GetDisplayCopy() const { return m_display; }
    bool IsIdle() const { return m_eventIdle.IsSignalled(); }
    // What the last completed run measured, and its line in pane 3.
    const QString& GetFiguresText() const { return m_strFigures; }
    // Show Difference: the original minus a default decode of the code, about mid-grey; of a
    // colour code one picture a plane (Y, Cb, Cr), the chosen plane's shown.
    bool HasDifference() const { return !GetDifference().pixels.empty(); }
    bool IsDifferenceShown() const { return m_bShowDifference; }
    const CPassPicture& GetDifference() const
    {
        return m_differences[GetPlane() < m_nDifferencePlanes ? GetPlane() : 0];
    }
    const CPassPicture& GetDifference(int plane) const { return m_differences[plane]; }
    int DifferencePlanes() const { return m_nDifferencePlanes; }
    // The view's pictures are being made from a new code on workers.
    bool IsPreparing() const { return m_differenceTask.IsBusy(); }

protected:
    void OnDraw(QPainter& painter) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnStartStop();
    void OnFileSaveAs();
    void OnTimer();
    // The progress and elapsed-time texts of a running run, into the panes when active.
    void ShowRunTexts();
    static QString ElapsedText(uint32_t milliseconds);
    int CodeChannels() const;  // of the document's code
    static constexpr int kTickMs = 100;
    void EncodeThreadProc(PictureRequest request);
    // The worker's end of a run, delivered on the user-interface thread.
    void OnEncodeFinished(bool completed, const EncodeFigures& figures);
    // Queued by the worker at the end of a run; takes what the worker left under the lock.
    Q_INVOKABLE void OnEncodeEnded();
    void BuildDifference();
    void ShowDifferencePlane();
    bool OffersPlanes() const override
    {
        return CTYXViewBase::OffersPlanes() || m_nDifferencePlanes == 3;
    }
    void OnPlaneChanged() override;
    QString InfoText() const override { return m_strFigures; }
    QString TitleSuffix() const override;  // says when the difference is shown
    void KillTimer();
    void StopAndWait();

    CDisplayCopy m_display;
    bool m_bFirstUpdate = true;
    uint32_t m_dwStartTick = 0;
    uint32_t m_dwLastTick = 0;
    double m_dAskedBitsPerPixel = 0;  // the run's rate target, 0 when it has none
    double m_dAskedPsnr = 0;          // the run's PSNR target, 0 when it has none
    bool m_bColourRun = false;        // the run codes the colour picture
    uint64_t m_nMaxMemory = EncodeRequest{}.maxMemory;
    // The end of a run, handed from the worker through a lock (see OnEncodeEnded).
    std::mutex m_endLock;
    bool m_bEndCompleted = false;
    EncodeFigures m_endFigures;
    std::string m_strEndError;
    QString m_strTimeText;
    CFractalCodec m_codec;
    QString m_strStatusText;
    int m_nProgressPos = 0;
    CEvent m_eventIdle;
    bool m_bRunning = false;
    bool m_bEnableNew = false;
    bool m_bEnableOpen = false;
    bool m_bEnableSaveAs = false;
    bool m_bEnablePrev = false;
    bool m_bEnableStartStop = false;
    bool m_bEnableNext = false;
    bool m_bEnableAbout = false;

    // The code of the worker's completed run, handed to the document on the user-interface
    // thread after the worker has been joined: a stopped run never reaches the document.
    std::unique_ptr<CCode> m_pRunCode;
    int m_nTimerId = 0;
    bool m_bDestroyed = false;

    QString m_strFigures;
    std::array<CPassPicture, 3> m_differences;
    int m_nDifferencePlanes = 1;
    CDisplayCopy m_displayDifference;
    bool m_bShowDifference = false;
    CBackgroundTask m_differenceTask;
    std::thread m_worker;
};
