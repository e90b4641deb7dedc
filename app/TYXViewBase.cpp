#include "TYXViewBase.h"

#include "MainFrame.h"
#include "UiSeam.h"

#include "codec/CodeFormat.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

CTYXViewBase::CTYXViewBase(CTYXDoc* doc, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDocument(doc)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

CTYXViewBase::~CTYXViewBase() = default;

CTYXDoc* CTYXViewBase::GetDocument() const
{
    return m_pDocument;
}

void CTYXViewBase::SetScrollSizes(QSize total)
{
    m_sizeTotal = QSize(std::max(0, total.width()), std::max(0, total.height()));
    m_sizePage =
        QSize(std::max(1, m_sizeTotal.width() / 10), std::max(1, m_sizeTotal.height() / 10));
    m_sizeLine = QSize(std::max(1, m_sizePage.width() / 10), std::max(1, m_sizePage.height() / 10));
    UpdateBars();
}

QPoint CTYXViewBase::GetScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CTYXViewBase::UpdateBars()
{
    // When the whole raster fits without scroll bars, judge by that size: bars shown a moment
    // earlier would otherwise shrink the viewport and keep themselves on.
    QSize visible = viewport()->size();
    const QSize room = maximumViewportSize();
    if (m_sizeTotal.width() <= room.width() && m_sizeTotal.height() <= room.height())
        visible = room;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, m_sizeTotal.width() - visible.width()));
    h->setPageStep(m_sizePage.width());
    h->setSingleStep(m_sizeLine.width());
    v->setRange(0, std::max(0, m_sizeTotal.height() - visible.height()));
    v->setPageStep(m_sizePage.height());
    v->setSingleStep(m_sizeLine.height());
}

CMainFrame* CTYXViewBase::MainFrame()
{
    return AfxGetMainFrame();
}

void CTYXViewBase::SetPaneText(int pane, const QString& text)
{
    if (CMainFrame* frame = MainFrame())
        frame->SetPaneText(pane, text);
}

void CTYXViewBase::SetProgressPos(int pos)
{
    if (CMainFrame* frame = MainFrame())
        frame->SetProgressPos(pos);
}

bool CTYXViewBase::IsActiveView() const
{
    CMainFrame* frame = MainFrame();
    return frame != nullptr && frame->IsActiveView(this);
}

bool CTYXViewBase::IsPopupFocusChange(const QFocusEvent* event)
{
    return event->reason() == Qt::PopupFocusReason;
}

void CTYXViewBase::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPoint origin = GetScrollPosition();
    painter.translate(-origin.x(), -origin.y());
    OnDraw(painter);
    if (m_bShowPartition)
        m_overlay.Draw(painter, CodeScale(), event->rect().translated(origin), m_nSelectedBlock);
}

void CTYXViewBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        ClickAt(event->position().toPoint());
    QAbstractScrollArea::mousePressEvent(event);
}

void CTYXViewBase::ClickAt(QPoint viewportPoint)
{
    if (!m_bShowPartition || m_overlay.IsEmpty())
        return;
    const QPoint raster = viewportPoint + GetScrollPosition();
    const double scale = CodeScale();
    // A click beside every block clears the choice.
    m_nSelectedBlock =
        m_overlay.HitTest(QPointF((raster.x() + 0.5) / scale, (raster.y() + 0.5) / scale));
    ShowInfoPane();
    viewport()->update();
}

void CTYXViewBase::ShowInfoPane()
{
    if (m_bShowPartition && m_nSelectedBlock >= 0 &&
        m_nSelectedBlock < int(m_overlay.Maps().size()))
        SetPaneText(3, CPartitionOverlay::Description(m_overlay.Maps()[m_nSelectedBlock]));
    else
        SetPaneText(3, InfoText());
}

bool CTYXViewBase::UpdatePartitionCommand(int id, CCmdUI& ui) const
{
    if (id != ID_SHOW_PARTITION)
        return false;
    ui.bEnabled = !m_overlay.IsEmpty();
    ui.bChecked = m_bShowPartition && ui.bEnabled;
    return true;
}

bool CTYXViewBase::PartitionCommand(int id)
{
    if (id != ID_SHOW_PARTITION)
        return false;
    CCmdUI ui;
    UpdatePartitionCommand(id, ui);
    if (ui.bEnabled) {
        m_bShowPartition = !m_bShowPartition;
        ShowInfoPane();
        viewport()->update();
        emit commandStateChanged();
    }
    return true;
}

void CTYXViewBase::BuildPartition(const CCode& code)
{
    m_partitionTask.Cancel();
    const int width = code.Width(), height = code.Height();
    CBackgroundTask::Work work = [this, &code, width, height](const std::atomic<bool>&) {
        auto overlay = std::make_shared<CPartitionOverlay>();
        overlay->SetMaps(code.Maps(), width, height);
        return CBackgroundTask::Finish([this, overlay] {
            m_overlay = std::move(*overlay);
            m_nSelectedBlock = -1;
            viewport()->update();
            emit commandStateChanged();
        });
    };
    // Some thousand blocks are taken at once; a large code's maps are made on a worker.
    if (size_t(width) * height <= (size_t(1) << 18))
        CBackgroundTask::RunInline(work);
    else
        m_partitionTask.Start(std::move(work));
}

void CTYXViewBase::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateBars();
}

void CTYXViewBase::keyPressEvent(QKeyEvent* event)
{
    // The arrows scroll one line; every other key goes on unchanged to the parent.
    switch (event->key()) {
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Up:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Down:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CTYXViewBase::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, QString());
    SetPaneText(2, QString());
    SetPaneText(3, QString());
    SetProgressPos(0);
}

void CTYXViewBase::SaveAs(const char* filter,
                          const std::function<void(CFile&, const std::string&)>& write)
{
    const QString path = ui::GetSaveFileName(this, QString::fromLatin1(filter));
    if (path.isEmpty())
        return;
    const std::string target = QFile::encodeName(path).toStdString();
    try {
        // Written beside the target and renamed over it only when complete.
        CSafeFile file(target);
        write(file, target);
        file.Commit();
    } catch (const CFileException& e) {
        ui::ReportFileException(e);
    }
}
