#include "TYXView.h"

#include "CompressionSettings.h"
#include "DifferencePicture.h"
#include "ImportImage.h"
#include "MainFrame.h"
#include "TYXDoc.h"
#include "UiSeam.h"

#include "platform/MessageBox.h"
#include "platform/SafeFile.h"
#include "platform/System.h"

#include <QFile>
#include <QFocusEvent>
#include <QTimerEvent>

#include <algorithm>
#include <exception>

namespace {

const char kTyxFilter[] = "TYX File (*.tyx)|*.tyx||";

// What the figure of pane 0 measures (the image error of a code of `channels` channels).
QString StatusTip(const QString& status, int channels)
{
    if (status.startsWith(QLatin1String("  Image error")) && channels == 3)
        return QStringLiteral(
            "Image error: the mean squared error (MSE) that the decoded picture's 6:1:1 PSNR "
            "against the source stands for, in grey levels squared");
    if (status.startsWith(QLatin1String("  Image error")))
        return QStringLiteral(
            "Image error: the mean squared error (MSE) of the decoded picture against the "
            "source, in grey levels squared");
    if (status.startsWith(QLatin1String("  Encoding")))
        return QStringLiteral("Progress of the run, in per cent");
    return QString();
}

const char kElapsedTip[] = "Elapsed time of the run, in seconds";

}  // namespace

QString FiguresText(const EncodeFigures& figures, uint16_t width, uint16_t height, int channels)
{
    const double pixels = double(width) * height;
    if (figures.fileBytes == 0 || pixels == 0)
        return QString();
    const double bytes = double(figures.fileBytes);
    // The ratio is to the 8-bit source, one byte a pixel (three of colour); the PSNR of colour
    // is the 6:1:1 mean of its planes'.
    return QString::asprintf("  %llu bytes, %.3f bpp, ratio %.2f : 1, PSNR%s %.2f dB",
                             static_cast<unsigned long long>(figures.fileBytes), bytes * 8 / pixels,
                             pixels * channels / bytes, channels == 3 ? " 6:1:1" : "",
                             figures.psnr);
}

EncodeRequest RequestOfSettings(const CompressionSettings& settings)
{
    EncodeRequest run;
    run.format =
        settings.m_nFormat == 1 ? EncodeRequest::Format::Adaptive : EncodeRequest::Format::Fixed;
    run.method = MethodOfChoice(settings.m_nMethod);
    run.contrastBits = settings.m_nContrastBits;
    run.brightnessBits = settings.m_nBrightnessBits;
    run.mcPercent = settings.m_nMCPercent;
    run.target = settings.m_nTarget == 1   ? EncodeRequest::Target::BitsPerPixel
                 : settings.m_nTarget == 2 ? EncodeRequest::Target::Psnr
                                           : EncodeRequest::Target::Quality;
    run.quality = settings.m_nQuality;
    run.bitsPerPixel = settings.m_dBitsPerPixel;
    run.psnr = settings.m_dPsnr;
    run.chroma =
        settings.m_nChroma == 1 ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
    run.grey = settings.m_nFormat == 1 && settings.m_bGrey;
    run.tune = settings.m_nFormat == 1 && settings.m_nTune == 1 ? EncodeRequest::Tune::Psnr
                                                                : EncodeRequest::Tune::Perceptual;
    // The effort is the adaptive code's; a fixed-grid request keeps the default, as the tool's.
    run.effort = settings.m_nFormat == 1 ? settings.m_nEffort : 0;
    return run;
}

PictureRequest PictureRequestOfSettings(const CompressionSettings& settings)
{
    PictureRequest request;
    request.base = RequestOfSettings(settings);
    if (settings.m_nFormat == 1) {
        request.depth = settings.m_nDepth;
        request.lossless = settings.m_bLossless;
        request.alphaQuality = settings.m_nAlphaQuality;
        request.strip = !settings.m_bKeepMetadata;
    }
    return request;
}

bool CodesWholePicture(const PictureRequest& request, const CPicture* source)
{
    if (request.base.format != EncodeRequest::Format::Adaptive)
        return false;
    if (request.lossless || request.depth > 8)
        return true;
    return source && (source->HasAlpha() || source->depth > 8 ||
                      (!request.strip && !source->metadata.Empty()));
}

int PriorityOfSettings(const CompressionSettings& settings)
{
    return settings.m_nThreadPriority == 7 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_NORMAL;
}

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
            CodeFormatFor(EncodeRequest::Format::Fixed).Empty(image.m_nWidth, image.m_nHeight);
        m_bFirstUpdate = false;
    }
    SetScrollSizes(QSize(image.m_nWidth, image.m_nHeight));
    viewport()->update();
}

void CTYXView::OnDraw(QPainter& painter)
{
    const CTYXDoc* doc = GetDocument();
    // The source raster never changes while the view exists: one copy, at the first draw. A
    // whole picture is shown with its alpha and through its profile.
    if (!m_display.IsAllocated() && doc->m_pPicture) {
        std::vector<uint8_t> colour, alpha;
        ShownSamples(*doc->m_pPicture, colour, alpha);
        m_display.BuildRgba(colour.data(), doc->m_pPicture->ColourChannels(),
                            alpha.empty() ? nullptr : alpha.data(),
                            static_cast<uint16_t>(doc->m_pPicture->width),
                            static_cast<uint16_t>(doc->m_pPicture->height), doc->m_icc);
    } else if (!m_display.IsAllocated() && doc->m_bColor)
        m_display.BuildColor(doc->m_colorImage.Pixels(), doc->m_colorImage.Width(),
                             doc->m_colorImage.Height());
    else if (!m_display.IsAllocated())
        m_display.Build(doc->m_image.m_pPixels, doc->m_image.m_nWidth, doc->m_image.m_nHeight);
    if (m_bShowDifference && HasDifference())
        m_displayDifference.Draw(painter);
    else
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
    case ID_SHOW_DIFFERENCE:
        ui.bEnabled = HasDifference();
        ui.bChecked = m_bShowDifference && HasDifference();
        break;
    default:
        if (!UpdatePartitionCommand(id, ui))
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
    case ID_SHOW_DIFFERENCE:
        OnUpdateCommand(id, ui);
        if (ui.bEnabled) {
            m_bShowDifference = !m_bShowDifference;
            UpdateTitle();
            viewport()->update();
            emit commandStateChanged();
        }
        return true;
    default:
        return PartitionCommand(id);
    }
}

void CTYXView::OnStartStop()
{
    if (!m_bRunning) {
        if (m_worker.joinable() || m_bDestroyed)
            return;  // the last worker has not ended yet
        CMainFrame* frame = MainFrame();
        const CompressionSettings settings = frame ? frame->GetSettings() : CompressionSettings{};
        PictureRequest whole = PictureRequestOfSettings(settings);
        EncodeRequest& run = whole.base;
        m_codec.m_nPriority = PriorityOfSettings(settings);
        run.maxMemory = m_nMaxMemory;
        // A picture beyond the format's limits is told before any run starts (judged as the
        // run will code it: colour by the adaptive code unless grey is asked for, grey
        // otherwise).
        const CTYXDoc* doc = GetDocument();
        const int channels = CodedChannels(run, doc->m_bColor ? 3 : 1);
        const bool colour = channels == 3;
        const std::string refusal =
            EncodeRefusal(doc->m_image.m_nWidth, doc->m_image.m_nHeight, run, channels);
        if (!refusal.empty()) {
            AfxMessageBox("The image could not be encoded: " + refusal, MB_OK);
            return;
        }
        const bool adaptive = run.format == EncodeRequest::Format::Adaptive;
        // A lossless code has no target: it is as large as it must be.
        const bool target = adaptive && !whole.lossless;
        m_dAskedBitsPerPixel =
            target && run.target == EncodeRequest::Target::BitsPerPixel ? run.bitsPerPixel : 0;
        m_dAskedPsnr = target && run.target == EncodeRequest::Target::Psnr ? run.psnr : 0;
        m_bColourRun = colour;

        m_bRunning = true;
        m_codec.m_bStop = 0;
        m_codec.m_nProgress = 0;
        m_nTimerId = startTimer(kTickMs);
        m_dwStartTick = GetTickCount();
        m_dwLastTick = m_dwStartTick;
        // A new run: the figures of the last one go, and the panes say at once that it runs.
        m_strFigures.clear();
        ShowRunTexts();
        ShowInfoPane();
        // Non-signalled before the worker exists, so a close right after Start waits.
        m_eventIdle.ResetEvent();
        m_worker = std::thread([this, whole] { EncodeThreadProc(whole); });
    } else {
        m_bRunning = false;
        m_codec.m_bStop = 1;
        const uint32_t ran = GetTickCount() - m_dwStartTick;
        KillTimer();
        SetProgressPos(0);
        SetPaneText(0, QString());
        SetPaneText(2, QString());
        m_strStatusText.clear();
        m_nProgressPos = 0;
        m_strTimeText.clear();
        // Said where the figures were: the run was stopped, and what Save As would write.
        m_strFigures = QString::asprintf("  Stopped after %.1f s: no code was made", ran / 1000.0);
        if (m_bEnableSaveAs)
            m_strFigures += QStringLiteral("; Save As writes the last completed run's code");
        if (IsActiveView())
            ShowInfoPane();
    }
    emit commandStateChanged();
}

int CTYXView::CodeChannels() const
{
    const CCode* code = GetDocument()->m_pCode.get();
    return code ? code->Channels() : 1;
}

QString CTYXView::ElapsedText(uint32_t milliseconds)
{
    // Tenths while a run is short, whole seconds after that.
    if (milliseconds < 10000)
        return QString::asprintf("  Elapsed Time :     %.1f", (milliseconds / 100) / 10.0);
    return QString::asprintf("  Elapsed Time :     %d", static_cast<int>(milliseconds / 1000));
}

void CTYXView::ShowRunTexts()
{
    // The encoder's percent covers the whole run: its figures are measured on its own final
    // picture, with no write or decode of the code after it.
    const int progress = m_codec.m_nProgress;
    m_strStatusText = QString::asprintf("  Encoding ...     %d", progress) + QLatin1Char('%');
    m_strTimeText = ElapsedText(m_dwLastTick - m_dwStartTick);
    m_nProgressPos = progress;
    if (IsActiveView()) {
        SetProgressPos(m_nProgressPos);
        SetPaneText(0, m_strStatusText, StatusTip(m_strStatusText, CodeChannels()));
        SetPaneText(2, m_strTimeText, QString::fromLatin1(kElapsedTip));
    }
}

// The picture a whole-picture run codes when the source is 8-bit grey or RGB alone.
static CPicture PictureOfRasters(const CTYXDoc& doc)
{
    CPicture picture;
    if (doc.m_bColor) {
        const CColorImage& rgb = doc.m_colorImage;
        picture.Allocate(rgb.Width(), rgb.Height(), 3, 8);
        std::copy_n(rgb.Pixels(), picture.samples.size(), picture.samples.begin());
    } else {
        const CGrayImage& grey = doc.m_image;
        picture.Allocate(grey.m_nWidth, grey.m_nHeight, 1, 8);
        std::copy_n(grey.m_pPixels, picture.samples.size(), picture.samples.begin());
    }
    return picture;
}

void CTYXView::EncodeThreadProc(PictureRequest whole)
{
    const EncodeRequest& run = whole.base;
    // Touches no widget: the end of the run goes to the user-interface thread as a value. The
    // adaptive code codes colour unless the run asked for grey; the fixed grid the grey
    // picture beside it.
    SetCurrentThreadPriority(m_codec.m_nPriority);
    const CTYXDoc* doc = GetDocument();
    EncodeFigures figures;
    std::string error;
    try {
        // A whole picture (alpha, more bits, metadata) or a code beyond 8 bits or lossless
        // goes to the picture code; anything else to the 8-bit code, as it always did.
        if (CodesWholePicture(whole, doc->m_pPicture.get())) {
            EncodeResult result = doc->m_pPicture
                                      ? EncodePicture(*doc->m_pPicture, whole, m_codec)
                                      : EncodePicture(PictureOfRasters(*doc), whole, m_codec);
            m_pRunCode = std::move(result.code);
            figures = result.figures;
        } else if (m_bColourRun)
            m_pRunCode = EncodeImage(doc->m_colorImage, run, m_codec, figures);
        else
            m_pRunCode = EncodeImage(doc->m_image, run, m_codec, figures);
    } catch (const std::exception& e) {
        // A request the format refuses ends the run without a code, and the user is told.
        m_pRunCode.reset();
        error = e.what();
    }
    const bool completed = m_pRunCode != nullptr && m_codec.m_bStop == 0;
    {
        // Through a lock rather than the queued call's own closure, so that the hand-off is
        // ordered where a thread checker can see it.
        const std::lock_guard<std::mutex> lock(m_endLock);
        m_bEndCompleted = completed;
        m_endFigures = figures;
        m_strEndError = error;
    }
    // Queued, never waited for: the user-interface thread may be waiting for this worker.
    QMetaObject::invokeMethod(this, "OnEncodeEnded", Qt::QueuedConnection);
    m_eventIdle.SetEvent();
}

void CTYXView::OnEncodeEnded()
{
    bool completed = false;
    EncodeFigures figures;
    std::string error;
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        completed = m_bEndCompleted;
        figures = m_endFigures;
        error = m_strEndError;
    }
    OnEncodeFinished(completed, figures);
    if (!error.empty())
        AfxMessageBox("The image could not be encoded: " + error, MB_OK);
}

void CTYXView::OnEncodeFinished(bool completed, const EncodeFigures& figures)
{
    const int imageError = figures.imageError;
    if (m_worker.joinable())
        m_worker.join();  // it has signalled the event and is returning
    if (m_bDestroyed)
        return;
    KillTimer();
    // A Stop that came after the encoder returned still wins: the user asked for no result.
    if (completed && m_bRunning && m_codec.m_bStop == 0) {
        // The run's time, to its end, in whole seconds in the code; the time pane shows it.
        m_dwLastTick = GetTickCount();
        m_strTimeText = ElapsedText(m_dwLastTick - m_dwStartTick);
        m_pRunCode->SetEncodingTime(static_cast<uint16_t>((m_dwLastTick - m_dwStartTick) / 1000));
        // The pictures of the last code are made from it on workers: they end before it goes.
        StopPartitionWork();
        m_differenceTask.Cancel();
        GetDocument()->m_pCode = std::move(m_pRunCode);

        m_strStatusText = QString::asprintf("  Image error :      %d", imageError);
        const CGrayImage& image = GetDocument()->m_image;
        m_strFigures = FiguresText(figures, image.m_nWidth, image.m_nHeight,
                                   GetDocument()->m_pCode->Channels());
        // No file reaches a rate below what the head and the picture's coarsest code take:
        // the run gives its smallest file, and says so beside the figures.
        const double pixels = double(image.m_nWidth) * image.m_nHeight;
        if (m_dAskedBitsPerPixel > 0 && pixels > 0 &&
            figures.fileBytes * 8.0 / pixels > m_dAskedBitsPerPixel)
            m_strFigures += QString::asprintf(" (the smallest file: above the %g bpp asked for)",
                                              m_dAskedBitsPerPixel);
        // Nor does every picture reach any PSNR: the run gives its best, and says so.
        if (m_dAskedPsnr > 0 && figures.psnr < m_dAskedPsnr)
            m_strFigures +=
                QString::asprintf(" (the best file: below the %g dB asked for)", m_dAskedPsnr);
        // The bar shows the end of the run: the last tick may have seen 92 %.
        m_nProgressPos = 100;
        if (IsActiveView()) {
            SetPaneText(0, m_strStatusText, StatusTip(m_strStatusText, CodeChannels()));
            SetPaneText(2, m_strTimeText, QString::fromLatin1(kElapsedTip));
            SetProgressPos(m_nProgressPos);
        }
        m_bRunning = false;
        m_bEnableSaveAs = true;
        BuildPartition(*GetDocument()->m_pCode);
        BuildDifference();
        if (IsActiveView())
            ShowInfoPane();
    } else if (m_bRunning && m_codec.m_bStop == 0) {
        // The encoder ended by itself without a code (a request it refused): the run is over,
        // as after Stop, and the panes say so (the reason follows in a message box).
        m_bRunning = false;
        m_strStatusText.clear();
        m_strTimeText.clear();
        m_nProgressPos = 0;
        m_strFigures = QStringLiteral("  The run ended without a code");
        if (IsActiveView()) {
            SetPaneText(0, QString());
            SetPaneText(2, QString());
            SetProgressPos(0);
            ShowInfoPane();
        }
    }
    emit commandStateChanged();
}

void CTYXView::BuildDifference()
{
    m_differences = {};
    m_nDifferencePlanes = 1;
    UpdateTitle();
    const CCode& code = *GetDocument()->m_pCode;
    const CTYXDoc* doc = GetDocument();
    CBackgroundTask::Work work = [this, &code, doc](const std::atomic<bool>& cancelled) {
        // The picture the figures measured: a default decode at the original size.
        std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(1.0);
        if (!decoder)
            return CBackgroundTask::Finish();
        for (int pass = 0; pass < code.DefaultPasses(); ++pass) {
            if (cancelled)
                return CBackgroundTask::Finish();
            decoder->Pass();
        }
        // A colour code against the colour source, plane by plane; else grey against grey. A
        // source kept whole is taken as shown (its own colours at 8 bits, not those of the
        // 8-bit import, which lays alpha over white).
        auto planes = std::make_shared<std::array<CPassPicture, 3>>();
        int count = 1;
        const CPicture* whole = doc->m_pPicture.get();
        std::vector<uint8_t> shown, alpha;
        if (whole)
            ShownSamples(*whole, shown, alpha);
        if (doc->m_bColor && decoder->ColorPicture()) {
            const CColorImage& decoded = *decoder->ColorPicture();
            if (whole && whole->Colour() &&
                shown.size() == size_t(decoded.Width()) * decoded.Height() * 3) {
                CColorImage source(decoded.Width(), decoded.Height());
                std::copy(shown.begin(), shown.end(), source.Pixels());
                *planes = MakeColorDifference(source, *decoder->ColorPicture());
            } else {
                *planes = MakeColorDifference(doc->m_colorImage, *decoder->ColorPicture());
            }
            count = 3;
        } else if (whole && !whole->Colour() &&
                   shown.size() == size_t(doc->m_image.m_nWidth) * doc->m_image.m_nHeight) {
            CGrayImage source;
            source.Allocate(doc->m_image.m_nWidth, doc->m_image.m_nHeight);
            std::copy(shown.begin(), shown.end(), source.m_pPixels);
            (*planes)[0] = MakeDifference(source, decoder->Picture());
        } else {
            (*planes)[0] = MakeDifference(doc->m_image, decoder->Picture());
        }
        return CBackgroundTask::Finish([this, planes, count] {
            m_differences = std::move(*planes);
            m_nDifferencePlanes = count;
            ShowDifferencePlane();
            emit commandStateChanged();
        });
    };
    const uint64_t cost = uint64_t(doc->m_image.m_nWidth) * doc->m_image.m_nHeight *
                          (code.DefaultPasses() + 1) * code.Channels();
    if (cost <= CDecodeStepper::InlineWork())
        CBackgroundTask::RunInline(work);
    else
        m_differenceTask.Start(std::move(work));
}

void CTYXView::ShowDifferencePlane()
{
    const CPassPicture& shown = GetDifference();
    if (HasDifference())
        m_displayDifference.Build(shown.pixels.data(), shown.width, shown.height);
    UpdateTitle();
    if (m_bShowDifference)
        viewport()->update();
}

void CTYXView::OnPlaneChanged()
{
    ShowDifferencePlane();
}

QString CTYXView::TitleSuffix() const
{
    if (!m_bShowDifference || !HasDifference())
        return QString();
    static const char* const kPlanes[3] = {"Y", "Cb", "Cr"};
    QString text = QStringLiteral("difference: source minus decoded, mid-grey for none");
    if (m_nDifferencePlanes == 3)
        text += QStringLiteral(" (%1)").arg(QLatin1String(kPlanes[GetPlane()]));
    return text;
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
    m_dwLastTick = GetTickCount();
    ShowRunTexts();
}

void CTYXView::focusInEvent(QFocusEvent* event)
{
    CTYXViewBase::focusInEvent(event);
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, m_strStatusText, StatusTip(m_strStatusText, CodeChannels()));
    SetPaneText(2, m_strTimeText, QString::fromLatin1(kElapsedTip));
    SetProgressPos(m_nProgressPos);
    ShowInfoPane();
}

void CTYXView::OnFileSaveAs()
{
    SaveAs(kTyxFilter,
           [this](CFile& file, const std::string&, int) { GetDocument()->m_pCode->Write(file); });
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
    StopPartitionWork();
    m_differenceTask.Cancel();
}
