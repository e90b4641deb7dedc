#include "ChildFrame.h"

#include "TYXDoc.h"
#include "TYXViewBase.h"

#include <QCloseEvent>
#include <QIcon>

#include <algorithm>

CChildFrame::CChildFrame(std::unique_ptr<CTYXDoc> doc, ViewFactoryFn createView)
    : m_pDocument(std::move(doc))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_pDocument->GetTitle());
    setWindowIcon(QIcon(QStringLiteral(":/res/tyx.png")));
    m_pView = createView(m_pDocument.get(), this);
    setWidget(m_pView);
}

CChildFrame::~CChildFrame()
{
    DestroyView();
    // The view reads the document until its very end, so it goes first.
    delete m_pView;
    m_pView = nullptr;
}

QSize CChildFrame::PictureFrameSize() const
{
    const QSize frameExtra = size() - m_pView->size();
    const int border = 2 * m_pView->frameWidth();
    return m_pView->GetTotalSize() + frameExtra + QSize(border, border);
}

void CChildFrame::FitInto(QSize room, QPoint at, bool keepPlace)
{
    constexpr int kMinWidth = 200, kMinHeight = 150;
    const QSize space = keepPlace ? room - QSize(at.x(), at.y()) : room;
    const QSize wanted = PictureFrameSize();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow: a space 120 wide still gives 200.
    const QSize fitted(
        std::clamp(wanted.width(), kMinWidth, std::max(kMinWidth, space.width())),
        std::clamp(wanted.height(), kMinHeight, std::max(kMinHeight, space.height())));
    // In a room 800 wide, a 600 wide window asked for at x 300 moves back to 200.
    const QPoint place(std::clamp(at.x(), 0, std::max(0, room.width() - fitted.width())),
                       std::clamp(at.y(), 0, std::max(0, room.height() - fitted.height())));
    setGeometry(QRect(place, fitted));
}

void CChildFrame::DestroyView()
{
    if (m_bViewDestroyed || m_pView == nullptr)
        return;
    m_bViewDestroyed = true;
    m_pView->OnDestroy();
}

void CChildFrame::closeEvent(QCloseEvent* event)
{
    // Never asks to save: a document is never modified. A view whose work is ending is
    // waited for hidden, without holding the program up.
    if (!m_bViewDestroyed && m_pView && m_pView->DeferClose([this] { close(); })) {
        hide();
        event->ignore();
        return;
    }
    DestroyView();
    QMdiSubWindow::closeEvent(event);
}
