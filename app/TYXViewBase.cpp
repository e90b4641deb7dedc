/*
 * Scrolls a raster inside a viewport, draws a block partition over it and reports a clicked block
 * in the status bar, leaving the picture itself to the derived view's OnDraw. BuildPartition turns
 * a code into overlays, one per plane, which painting, hit testing and the pane text then read
 * through a shared plane choice and selection. Selected indexes refer to the current maps, so they
 * are reset when the overlays are replaced or taken. Commands pass through the same state check
 * that feeds the toolbar, then refresh the pane, the viewport and the command states.
 */
#include "TYXViewBase.h"

#include "MainFrame.h"
#include "UiSeam.h"

#include "codec/CodeFormat.h"
#include "codec/adaptive/ColorPlanes.h"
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
    // Strong focus lets the view take the keyboard by click or Tab; without it the arrow keys and
    // the focus events that clear the panes would not arrive.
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
    // A raster of 640 by 480 gives a page of 64 by 48 and a line of 6 by 4. One 5 pixels wide
    // would divide down to 0, so the floor of 1 keeps the scroll steps working.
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
    // The range ends where the last column meets the viewport's edge: 1000 pixels seen through 400
    // scroll from 0 to 600. A raster narrower than the viewport gives 0 to 0, which hides the bar
    // under the as-needed policy.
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

void CTYXViewBase::SetPaneText(int pane, const QString& text, const QString& tip)
{
    if (CMainFrame* frame = MainFrame())
        frame->SetPaneText(pane, text, tip);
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
    // A menu opened from the bar, and the bar itself while the keyboard walks it (Escape
    // from a menu leaves the focus there), take the focus only for a moment.
    return event->reason() == Qt::PopupFocusReason || event->reason() == Qt::MenuBarFocusReason;
}

void CTYXViewBase::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPoint origin = GetScrollPosition();
    // Shifts the painter so that OnDraw and the overlay both work in raster coordinates. The
    // exposed rectangle arrives in viewport coordinates and is moved the other way before the
    // overlay gets it.
    painter.translate(-origin.x(), -origin.y());
    OnDraw(painter);
    if (m_bShowPartition)
        m_overlays[PartitionPlane()].Draw(painter, CodeScale(), event->rect().translated(origin),
                                          m_selected[PartitionPlane()]);
}

void CTYXViewBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        ClickAt(event->position().toPoint());
    QAbstractScrollArea::mousePressEvent(event);
}

void CTYXViewBase::ClickAt(QPoint viewportPoint)
{
    if (!m_bShowPartition || m_overlays[0].IsEmpty())
        return;
    const QPoint raster = viewportPoint + GetScrollPosition();
    // Half a pixel is added to test the pixel's centre, and the division leads from the drawn
    // raster to the code's own size: at a scale of 2, raster column 5 becomes 2.75.
    const double scale = CodeScale();
    // The block of every plane under the point; a click beside every block clears the choice.
    const QPointF point((raster.x() + 0.5) / scale, (raster.y() + 0.5) / scale);
    for (int plane = 0; plane < m_nPartitionPlanes; ++plane)
        m_selected[plane] = m_overlays[plane].HitTest(point);
    ShowInfoPane();
    viewport()->update();
}

void CTYXViewBase::ShowInfoPane()
{
    static const char* const kPlaneNames[3] = {"Y", "Cb", "Cr"};
    QString text;
    for (int plane = 0; m_bShowPartition && plane < m_nPartitionPlanes; ++plane) {
        const int block = m_selected[plane];
        // A negative index means that no block of this plane is chosen. The upper bound is checked
        // too, because the index is kept apart from the maps it points into.
        if (block < 0 || block >= int(m_overlays[plane].Maps().size()))
            continue;
        const QString line = CPartitionOverlay::Description(m_overlays[plane].Maps()[block]);
        // A colour code names the map of each plane: "  Y: Block ...  Cb: Block ...".
        text += m_nPartitionPlanes == 1
                    ? line
                    : QStringLiteral("  %1:%2").arg(QLatin1String(kPlaneNames[plane]), line.mid(1));
    }
    SetPaneText(3, text.isEmpty() ? InfoText() : text);
}

void CTYXViewBase::UpdateTitle()
{
    // Climbs to the nearest ancestor that is a window or an MDI child frame, as that is where the
    // title shows. With neither above the view, nothing is changed.
    QWidget* frame = parentWidget();
    while (frame && !frame->isWindow() && !frame->inherits("QMdiSubWindow"))
        frame = frame->parentWidget();
    if (!frame)
        return;
    // The frame's title is remembered once, before a suffix is first added. Reading it again on
    // later calls would pile one suffix on another.
    if (!m_bBaseTitle) {
        m_strBaseTitle = frame->windowTitle();
        m_bBaseTitle = true;
    }
    const QString suffix = TitleSuffix();
    frame->setWindowTitle(suffix.isEmpty() ? m_strBaseTitle
                                           : m_strBaseTitle + QStringLiteral(" - ") + suffix);
}

// Returns whether the id belongs to this group, not whether it is enabled. The check mark relies
// on the three plane ids being consecutive from ID_PLANE_Y, so that the difference is the plane
// number.
bool CTYXViewBase::UpdatePartitionCommand(int id, CCmdUI& ui) const
{
    if (id == ID_PLANE_Y || id == ID_PLANE_CB || id == ID_PLANE_CR) {
        ui.bEnabled = OffersPlanes();
        ui.bChecked = ui.bEnabled && m_nPlane == id - ID_PLANE_Y;
        return true;
    }
    if (id != ID_SHOW_PARTITION)
        return false;
    ui.bEnabled = !m_overlays[0].IsEmpty();
    ui.bChecked = m_bShowPartition && ui.bEnabled;
    return true;
}

bool CTYXViewBase::PartitionCommand(int id)
{
    CCmdUI ui;
    if (!UpdatePartitionCommand(id, ui))
        return false;
    // A disabled command still counts as handled: it changes nothing, and the caller need not look
    // further.
    if (!ui.bEnabled)
        return true;
    if (id == ID_SHOW_PARTITION) {
        m_bShowPartition = !m_bShowPartition;
    } else {
        m_nPlane = id - ID_PLANE_Y;
        OnPlaneChanged();
    }
    ShowInfoPane();
    viewport()->update();
    emit commandStateChanged();
    return true;
}

namespace {

// The overlays of a code's planes: one of a grey code; Y, Cb and Cr of a colour one, the
// chroma of 4:2:0 at two picture pixels a sample.
struct PlaneOverlays {
    std::array<CPartitionOverlay, 3> overlays;
    int planes = 1;
};

std::shared_ptr<PlaneOverlays> MakeOverlays(const CCode& code)
{
    auto made = std::make_shared<PlaneOverlays>();
    const int width = code.Width(), height = code.Height();
    std::vector<BlockMap> maps = code.Maps();
    if (code.Channels() != 3) {
        made->overlays[0].SetMaps(std::move(maps), width, height);
        return made;
    }
    made->planes = 3;
    std::array<std::vector<BlockMap>, 3> byPlane;
    // Maps are sorted by plane in their original order; one whose plane is outside 0 to 2 is
    // dropped rather than used as an index.
    for (BlockMap& m : maps)
        if (m.plane >= 0 && m.plane < 3)
            byPlane[m.plane].push_back(std::move(m));
    const adaptive::ChromaLayout layout =
        code.FullChroma() ? adaptive::ChromaLayout::Full : adaptive::ChromaLayout::Half;
    made->overlays[0].SetMaps(std::move(byPlane[0]), width, height);
    for (int plane = 1; plane < 3; ++plane)
        made->overlays[plane].SetMaps(std::move(byPlane[plane]),
                                      adaptive::ChromaSide(width, layout),
                                      adaptive::ChromaSide(height, layout),
                                      layout == adaptive::ChromaLayout::Half ? 2.0 : 1.0);
    return made;
}

}  // namespace

// The code is captured by reference, so it must outlive the work. The work itself touches just the
// code and freshly made overlays; members and widgets change in the returned finishing step.
void CTYXViewBase::BuildPartition(const CCode& code)
{
    m_partitionTask.Cancel();
    const int width = code.Width(), height = code.Height();
    CBackgroundTask::Work work = [this, &code](const std::atomic<bool>&) {
        std::shared_ptr<PlaneOverlays> made = MakeOverlays(code);
        return CBackgroundTask::Finish([this, made] {
            m_overlays = std::move(made->overlays);
            m_nPartitionPlanes = made->planes;
            // When both chroma partitions match luma's, choosing another plane would show the same
            // blocks, so this flag stays false.
            m_bChromaDiffers = made->planes == 3 && (!m_overlays[1].SamePartition(m_overlays[0]) ||
                                                     !m_overlays[2].SamePartition(m_overlays[0]));
            m_selected = {-1, -1, -1};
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

std::array<CPartitionOverlay, 3> CTYXViewBase::TakePartition()
{
    // Cancelled before the swap, since a build finishing afterwards would fill the overlays again.
    // The show flag is left alone, so a partition built later appears without a new command.
    m_partitionTask.Cancel();
    std::array<CPartitionOverlay, 3> taken;
    taken.swap(m_overlays);
    m_nPartitionPlanes = 1;
    m_bChromaDiffers = false;
    m_selected = {-1, -1, -1};
    return taken;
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
        // Calls QWidget's handler rather than the scroll area's, which would use keys such as Page
        // Up for scrolling itself.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CTYXViewBase::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The base class has already seen the event; for a menu the return just skips the clearing, so
    // the texts are still there when the focus comes back.
    if (IsPopupFocusChange(event))
        return;
    SetPaneText(0, QString());
    SetPaneText(2, QString());
    SetPaneText(3, QString());
    SetProgressPos(0);
}

void CTYXViewBase::SaveAs(const char* filter,
                          const std::function<void(CFile&, const std::string&, int)>& write)
{
    int chosen = 0;
    const QString path = ui::GetSaveFileName(this, QString::fromLatin1(filter), &chosen);
    if (path.isEmpty())
        return;
    const std::string target = QFile::encodeName(path).toStdString();
    try {
        // Written beside the target and renamed over it only when complete.
        CSafeFile file(target);
        // If the writer throws, Commit is not reached and the target keeps its former content.
        // File exceptions are reported here; other kinds pass on to the caller.
        write(file, target, chosen);
        file.Commit();
    } catch (const CFileException& e) {
        ui::ReportFileException(e);
    }
}
