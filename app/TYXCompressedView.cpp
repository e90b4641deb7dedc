#include "TYXCompressedView.h"

#include "CompressionSettings.h"
#include "ImportImage.h"
#include "MainFrame.h"
#include "TYXDoc.h"
#include "UiSeam.h"

#include "codec/PictureCode.h"
#include "codec/ScaledSide.h"
#include "import/ImageExport.h"
#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QStringList>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

const char kBitmapFilter[] =
    "Bitmap Files (*.bmp)|*.bmp|PNG Files (*.png)|*.png|All Files (*.*)|*.*||";
constexpr int kPngFilter = 1;  // the index of "PNG Files" in it

QString IterationText(int iteration)
{
    return QString::asprintf("  Iteration number      %d", iteration);
}

const QString kIterationTip = QStringLiteral("Decoder passes from the uniform grey start");
const QString kEncodingTimeTip =
    QStringLiteral("The time the file's encoding took, in whole seconds");

}  // namespace

bool HasPictureTraits(const CCode& code)
{
    const PictureMetadata* metadata = code.Metadata();
    return code.Depth() != 8 || code.HasAlpha() || code.Lossless() ||
           (metadata && !metadata->Empty());
}

QString PictureTraitsText(const CCode& code)
{
    QString text;
    if (code.Depth() != 8)
        text += QStringLiteral(", %1 bits").arg(code.Depth());
    if (code.HasAlpha())
        text += QStringLiteral(", alpha");
    if (code.Lossless())
        text += QStringLiteral(", lossless");
    QStringList boxes;
    if (const PictureMetadata* metadata = code.Metadata()) {
        if (!metadata->icc.empty())
            boxes << QStringLiteral("ICC profile");
        if (!metadata->exif.empty())
            boxes << QStringLiteral("EXIF");
        if (!metadata->xmp.empty())
            boxes << QStringLiteral("XMP");
    }
    if (!boxes.isEmpty())
        text += QStringLiteral(", ") + boxes.join(QStringLiteral(", "));
    return text;
}

CTYXCompressedView::CTYXCompressedView(CTYXDoc* doc, QWidget* parent) : CTYXViewBase(doc, parent) {}

CTYXCompressedView::~CTYXCompressedView()
{
    // Its worker writes the raster and the display copies: it ends before they go.
    if (m_pStepper)
        m_pStepper->Cancel();
}

double CTYXCompressedView::SizeFactor(int sizeChoice)
{
    switch (sizeChoice) {
    case 1:
        return 2.0;
    case 2:
        return 0.5;
    case 3:
        return 4.0;
    default:
        return 1.0;
    }
}

void CTYXCompressedView::OnInitialUpdate()
{
    CTYXDoc* doc = GetDocument();
    if (m_bFirstUpdate) {
        m_bEnableNew = true;
        m_bEnableOpen = true;
        m_bEnableSaveAs = true;
        m_bEnableStartStop = false;
        m_bEnableNext = true;
        m_bEnableAbout = true;

        CMainFrame* frame = MainFrame();
        const int choice = frame ? frame->GetSettings().m_nSizeChoice : 0;
        const CCode& code = *doc->m_pCode;
        double factor = SizeFactor(choice);
        uint16_t width = 0;
        uint16_t height = 0;
        if (!code.OffersScale(factor)) {
            AfxMessageBox(QString::asprintf("This code cannot be decoded at %g times its size. "
                                            "It is shown at its original size.",
                                            factor)
                              .toStdString());
            factor = 1.0;
        } else if (!ScaledSide(code.Height(), factor, height) ||
                   !ScaledSide(code.Width(), factor, width)) {
            // A wrapped 16-bit size would give a wrong raster: show the original size.
            AfxMessageBox(QString::asprintf("The decoded image would be %.0f x %.0f pixels, larger "
                                            "than 65535 pixels a side. It is shown at its "
                                            "original size.",
                                            code.Width() * factor, code.Height() * factor)
                              .toStdString());
            factor = 1.0;
        } else if (width == 0 || height == 0) {
            // A side under one pixel: an empty picture, which no reader would take back.
            AfxMessageBox(QString::asprintf("The decoded image would be %u x %u pixels, an empty "
                                            "picture. It is shown at its original size.",
                                            width, height)
                              .toStdString());
            factor = 1.0;
        }
        m_dScale = factor;
        // Shown through the file's colour profile.
        const PictureMetadata* metadata = code.Metadata();
        doc->m_icc = metadata ? metadata->icc : std::vector<uint8_t>();
        ScaledSide(code.Width(), factor, width);
        ScaledSide(code.Height(), factor, height);
        m_sizePicture = QSize(width, height);
        // The raster is made where the picture is made: on the worker for a large one, while
        // nothing else reads it.
        m_pStepper = new CDecodeStepper(
            code, factor, [this](const CPictureRef& picture) { Publish(picture); }, this);
        connect(m_pStepper, &CDecodeStepper::PictureReady, this,
                &CTYXCompressedView::OnPictureReady);
        connect(m_pStepper, &CDecodeStepper::StepFailed, this, [this] {
            StopProgressTimer();
            emit commandStateChanged();
            AfxMessageBox("Out of memory.", MB_OK);
        });
        if (!m_pStepper->IsValid()) {
            m_bEnableNext = false;  // nothing to step: the window shows an empty raster
            doc->m_image.Allocate(width, height);
        } else if (m_pStepper->Request(0)) {
            ShowPicture();
        } else {
            m_nProgressTimer = startTimer(100);
        }
        BuildPartition(code);
        // What the file costs, for the last pane (its size as read, against the 8-bit image).
        const double bytes = double(QFileInfo(doc->m_strPath).size());
        const double pixels = double(code.Width()) * code.Height();
        // A code that keeps more than 8-bit pixels names what it keeps (depth, alpha,
        // lossless, metadata), even without a file to weigh.
        const QString kind = QString::asprintf("  %s%s code", code.Format().Name(),
                                               code.Channels() == 3 ? " colour" : "") +
                             PictureTraitsText(code);
        // The ratio is to 8 bits a pixel, 24 of colour.
        if (bytes > 0 && pixels > 0)
            m_strInfo =
                kind + QString::asprintf(", %.0f bytes, %.3f bpp, ratio %.2f : 1", bytes,
                                         bytes * 8 / pixels, pixels * code.Channels() / bytes);
        else if (HasPictureTraits(code))
            m_strInfo = kind;
        if (!doc->m_icc.empty())
            m_strInfo += QStringLiteral("; ") + CDisplayCopy::ProfileNoteOf(doc->m_icc);
        m_bFirstUpdate = false;
        UpdateTitle();
    }
    SetScrollSizes(m_sizePicture);
    viewport()->update();
}

QString CTYXCompressedView::TitleSuffix() const
{
    // Windows of one file at other sizes are told apart; the original size keeps the name.
    if (m_dScale == 1.0)
        return QString();
    const char* size = m_dScale == 2.0   ? "double size"
                       : m_dScale == 0.5 ? "half size"
                       : m_dScale == 4.0 ? "four times the size"
                                         : nullptr;
    return size ? QStringLiteral("%1, %2 x %3")
                      .arg(QLatin1String(size))
                      .arg(m_sizePicture.width())
                      .arg(m_sizePicture.height())
                : QString();
}

void CTYXCompressedView::Publish(const CPictureRef& picture)
{
    // Into the document's raster (and colour picture), on whichever thread made the picture:
    // nothing else reads them until the picture is shown. The display copy is made from them
    // on the user-interface thread (ShowPicture), so there is one of it, however large.
    CTYXDoc* doc = GetDocument();
    const size_t pixels = size_t(picture.width) * picture.height;
    if (picture.alpha)
        doc->m_alpha.assign(picture.alpha, picture.alpha + pixels);
    else
        doc->m_alpha.clear();
    if (picture.channels == 3) {
        // A colour code's picture: the colour picture alone (what is shown and saved).
        doc->m_bColor = true;
        CColorImage& colour = doc->m_colorImage;
        if (colour.Width() != picture.width || colour.Height() != picture.height) {
            colour = CColorImage();  // the old one goes first
            colour = CColorImage(picture.width, picture.height);
        }
        if (picture.pixels)
            std::memcpy(colour.Pixels(), picture.pixels, pixels * 3);
        return;
    }
    CGrayImage& image = doc->m_image;
    if (!image.m_bAllocated || image.m_nWidth != picture.width || image.m_nHeight != picture.height)
        image.Allocate(picture.width, picture.height);
    if (picture.pixels)
        std::memcpy(image.m_pPixels, picture.pixels, pixels);
}

void CTYXCompressedView::ShowPicture()
{
    CTYXDoc* doc = GetDocument();
    const CGrayImage& image = doc->m_image;
    const CColorImage& colour = doc->m_colorImage;
    QSize size(image.m_nWidth, image.m_nHeight);
    if (!doc->m_alpha.empty() || !doc->m_icc.empty()) {
        // Alpha over the checkerboard, colour through the profile.
        const bool colourPicture = doc->m_bColor;
        if (colourPicture)
            size = QSize(colour.Width(), colour.Height());
        const size_t pixels = size_t(size.width()) * size.height();
        const uint8_t* alpha = doc->m_alpha.size() == pixels ? doc->m_alpha.data() : nullptr;
        m_display.BuildRgba(colourPicture ? colour.Pixels() : image.m_pPixels,
                            colourPicture ? 3 : 1, alpha, uint16_t(size.width()),
                            uint16_t(size.height()), doc->m_icc);
    } else if (doc->m_bColor) {
        m_display.BuildColor(colour.Pixels(), colour.Width(), colour.Height());
        size = QSize(colour.Width(), colour.Height());
    } else {
        m_display.Build(image.m_pPixels, image.m_nWidth, image.m_nHeight);
    }
    m_nIteration = m_pStepper->Passes();
    if (m_sizePicture != size) {
        m_sizePicture = size;
        SetScrollSizes(m_sizePicture);
    }
}

void CTYXCompressedView::OnDraw(QPainter& painter)
{
    // Built with each picture, not on every paint.
    m_display.Draw(painter);
}

void CTYXCompressedView::OnUpdateCommand(int id, CCmdUI& ui) const
{
    ui.bChecked = false;
    switch (id) {
    case ID_FILE_NEW:
        ui.bEnabled = m_bEnableNew;
        break;
    case ID_FILE_OPEN:
        ui.bEnabled = m_bEnableOpen;
        break;
    case ID_FILE_SAVE_AS:
        ui.bEnabled = m_bEnableSaveAs && !IsStepping();  // a worker is writing the raster
        break;
    case ID_PREV_ITERATION:
        ui.bEnabled = WantedPasses() != 0;
        break;
    case ID_START_STOP:
        ui.bEnabled = m_bEnableStartStop;
        break;
    case ID_NEXT_ITERATION:
        ui.bEnabled = m_bEnableNext;  // while a step runs, a click is queued
        break;
    case ID_APP_ABOUT:
        ui.bEnabled = m_bEnableAbout;
        break;
    default:
        if (!UpdatePartitionCommand(id, ui))
            ui.bEnabled = false;
        break;
    }
}

bool CTYXCompressedView::OnCommand(int id)
{
    switch (id) {
    case ID_NEXT_ITERATION:
        OnNextIteration();
        return true;
    case ID_PREV_ITERATION:
        OnPrevIteration();
        return true;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        return true;
    default:
        return PartitionCommand(id);
    }
}

bool CTYXCompressedView::DeferClose(const std::function<void()>& closeAgain)
{
    // A pass of a large picture is not broken off: the window goes at once, and its memory
    // when the pass has ended.
    if (!IsStepping())
        return false;
    if (!m_bClosing) {
        m_bClosing = true;
        m_pStepper->RequestCancel();
        StopProgressTimer();
        connect(m_pStepper, &CDecodeStepper::WorkEnded, this, closeAgain, Qt::QueuedConnection);
    }
    return true;
}

void CTYXCompressedView::OnDestroy()
{
    // The worker reads the document's code: it ends before the window goes.
    if (m_pStepper)
        m_pStepper->Cancel();
    // The pictures of a large decode, and the maps of its partition, take a moment to free:
    // that is done on a thread of its own, so that the window closes at once.
    struct Leftovers {
        std::array<CPartitionOverlay, 3> partition;
        CDecodeStepper::Memory stepper;
        std::unique_ptr<uint8_t[]> display;
        CColorImage colour;
        std::unique_ptr<CGrayImage> grey;
    };
    auto left = std::make_unique<Leftovers>();
    left->partition = TakePartition();
    if (m_pStepper)
        left->stepper = m_pStepper->TakeMemory();
    left->display = m_display.Release();
    CTYXDoc* doc = GetDocument();
    left->colour = std::move(doc->m_colorImage);
    doc->m_colorImage = CColorImage();
    CGrayImage& image = doc->m_image;
    if (image.m_bAllocated && image.m_pPixels) {
        left->grey = std::make_unique<CGrayImage>();
        left->grey->Adopt(image.m_pPixels, image.m_nWidth, image.m_nHeight);
        image.m_pPixels = nullptr;
        image.m_bAllocated = 0;
    }
    std::thread([left = std::move(left)]() mutable { left.reset(); }).detach();
}

int CTYXCompressedView::WantedPasses() const
{
    return IsStepping() ? m_nWanted : m_nIteration;
}

void CTYXCompressedView::OnNextIteration()
{
    StepTo(WantedPasses() + 1);
}

void CTYXCompressedView::OnPrevIteration()
{
    StepTo(std::max(0, WantedPasses() - 1));
}

void CTYXCompressedView::StepTo(int passes)
{
    m_nWanted = passes;
    if (IsStepping()) {
        // One step at a time: the clicks meanwhile are counted, and the step after this one
        // goes to where they lead.
        emit commandStateChanged();
        return;
    }
    if (!m_pStepper->IsValid()) {
        m_nIteration = passes;
        ShowIteration();
        return;
    }
    if (m_pStepper->Request(passes)) {
        ShowPicture();
        ShowIteration();
        return;
    }
    if (m_nProgressTimer == 0)
        m_nProgressTimer = startTimer(100);
    emit commandStateChanged();
}

void CTYXCompressedView::StopProgressTimer()
{
    if (m_nProgressTimer != 0) {
        killTimer(m_nProgressTimer);
        m_nProgressTimer = 0;
    }
}

void CTYXCompressedView::OnPictureReady()
{
    StopProgressTimer();
    ShowPicture();
    if (m_nWanted != m_nIteration) {
        StepTo(m_nWanted);  // clicks that came during the step
        if (IsStepping()) {
            viewport()->update();
            if (IsActiveView())
                SetPaneText(2, IterationText(m_nIteration), kIterationTip);
            return;
        }
    }
    if (IsActiveView()) {
        ShowIteration();
    } else {
        viewport()->update();
        emit commandStateChanged();
    }
}

void CTYXCompressedView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nProgressTimer && m_nProgressTimer != 0) {
        if (IsActiveView())
            SetProgressPos(m_pStepper->Progress());
    } else {
        CTYXViewBase::timerEvent(event);
    }
}

void CTYXCompressedView::ShowIteration()
{
    SetPaneText(2, IterationText(m_nIteration), kIterationTip);
    SetProgressPos(0);
    viewport()->repaint();  // drawn before the command returns
    emit commandStateChanged();
}

void CTYXCompressedView::focusInEvent(QFocusEvent* event)
{
    CTYXViewBase::focusInEvent(event);
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, QString());
    SetPaneText(2, IterationText(m_nIteration), kIterationTip);
    SetPaneText(0,
                QString::asprintf("  Encoding time      %d",
                                  static_cast<int>(GetDocument()->m_pCode->EncodingTime())),
                kEncodingTimeTip);
    SetProgressPos(0);
    ShowInfoPane();
}

void CTYXCompressedView::OnFileSaveAs()
{
    // The format the name's extension says (.png, .bmp); a name without either is written as
    // typed in the format of the filter chosen, BMP under "All Files". An RGB PNG or a 24-bit
    // BMP of colour.
    SaveAs(kBitmapFilter, [this](CFile& file, const std::string& target, int filter) {
        const QString name = QString::fromStdString(target).toLower();
        const bool png = name.endsWith(QLatin1String(".png")) ||
                         (!name.endsWith(QLatin1String(".bmp")) && filter == kPngFilter);
        CTYXDoc* doc = GetDocument();
        const CCode& code = *doc->m_pCode;
        // A code that keeps more than 8-bit grey or RGB is written whole, decoded again at the
        // passes shown: as PNG with its alpha, depth and metadata; as BMP at 8 bits with its
        // alpha laid over white, which the user is told.
        CPicture whole;
        bool decoded = false;
        if (HasPictureTraits(code)) {
            // A large picture takes a moment to decode again; the cursor says so.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                decoded = DecodePicture(code, m_dScale, m_nIteration, whole);
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;  // out of memory: the command boundary says so
            }
            QApplication::restoreOverrideCursor();
        }
        if (decoded) {
            std::string note;
            WritePictureAs(file, target, whole, png, &note);
            // What the file could not hold (BMP: alpha, depth, metadata; PNG: a colour profile
            // on grey, say).
            if (!png && NeedsWholePicture(whole))
                note =
                    "BMP keeps 8-bit grey or RGB: alpha laid over white, depth and metadata "
                    "left out (PNG keeps them)";
            if (!note.empty())
                AfxMessageBox(QFileInfo(QString::fromStdString(target)).fileName().toStdString() +
                                  ": " + note,
                              MB_OK);
            return;
        }
        if (doc->m_bColor)
            WriteImageAs(file, target, doc->m_colorImage, png);
        else
            WriteImageAs(file, target, doc->m_image, png);
    });
}
