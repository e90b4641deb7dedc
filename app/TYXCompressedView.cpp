#include "TYXCompressedView.h"

#include "CompressionSettings.h"
#include "ImportImage.h"
#include "MainFrame.h"
#include "TYXDoc.h"
#include "UiSeam.h"

#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFocusEvent>

namespace {

const char kBitmapFilter[] =
    "Bitmap Files (*.bmp)|*.bmp|PNG Files (*.png)|*.png|All Files (*.*)|*.*||";

QString IterationText(int iteration)
{
    return QString::asprintf("  Iteration number      %d", iteration);
}

}  // namespace

CTYXCompressedView::CTYXCompressedView(CTYXDoc* doc, QWidget* parent) : CTYXViewBase(doc, parent) {}

CTYXCompressedView::~CTYXCompressedView() = default;

double CTYXCompressedView::SizeFactor(int sizeChoice)
{
    switch (sizeChoice) {
    case 1:
        return 2.0;
    case 2:
        return 0.5;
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
        if (!ScaledSide(code.Height(), factor, height) ||
            !ScaledSide(code.Width(), factor, width)) {
            // A wrapped 16-bit size would give a wrong raster: show the original size.
            AfxMessageBox(QString::asprintf("The decoded image would be %.0f x %.0f pixels, larger "
                                            "than 65535 pixels a side. It is shown at its "
                                            "original size.",
                                            code.Width() * factor, code.Height() * factor)
                              .toStdString());
            factor = 1.0;
            width = code.Width();
            height = code.Height();
        }
        doc->m_image.Allocate(width, height);
        m_dScale = factor;
        DecodeCurrent();
        m_bFirstUpdate = false;
    }
    SetScrollSizes(QSize(doc->m_image.m_nWidth, doc->m_image.m_nHeight));
    viewport()->update();
}

void CTYXCompressedView::DecodeCurrent()
{
    CTYXDoc* doc = GetDocument();
    DecodeCode(*doc->m_pCode, m_dScale, m_nIteration, doc->m_image);
    m_bDisplayDirty = true;
}

void CTYXCompressedView::OnDraw(QPainter& painter)
{
    const CGrayImage& image = GetDocument()->m_image;
    // Rebuilt only after a decode, not on every paint.
    if (m_bDisplayDirty) {
        m_display.Build(image.m_pPixels, image.m_nWidth, image.m_nHeight);
        m_bDisplayDirty = false;
    }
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
        ui.bEnabled = m_bEnableSaveAs;
        break;
    case ID_PREV_ITERATION:
        ui.bEnabled = m_nIteration != 0;
        break;
    case ID_START_STOP:
        ui.bEnabled = m_bEnableStartStop;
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
        return false;
    }
}

void CTYXCompressedView::OnNextIteration()
{
    ++m_nIteration;
    ShowIteration();
}

void CTYXCompressedView::OnPrevIteration()
{
    if (m_nIteration != 0)
        --m_nIteration;
    ShowIteration();
}

void CTYXCompressedView::ShowIteration()
{
    SetPaneText(2, IterationText(m_nIteration));
    SetProgressPos(0);
    // Every count is decoded afresh from the grey start image.
    DecodeCurrent();
    viewport()->repaint();  // drawn before the command returns
    emit commandStateChanged();
}

void CTYXCompressedView::focusInEvent(QFocusEvent* event)
{
    CTYXViewBase::focusInEvent(event);
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, QString());
    SetPaneText(2, IterationText(m_nIteration));
    SetPaneText(0, QString::asprintf("  Encoding time      %d",
                                     static_cast<int>(GetDocument()->m_pCode->EncodingTime())));
    SetProgressPos(0);
}

void CTYXCompressedView::OnFileSaveAs()
{
    // PNG when the name ends in .png, BMP otherwise.
    SaveImageAs(this, kBitmapFilter, GetDocument()->m_image);
}
