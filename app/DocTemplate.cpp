#include "DocTemplate.h"

#include "MainFrame.h"
#include "TYXDoc.h"
#include "TYXViewBase.h"

#include <QMdiArea>

#include <algorithm>

std::unique_ptr<CTYXDoc> CDocTemplate::CreateNewDocument() const
{
    return std::make_unique<CTYXDoc>();
}

CChildFrame* CDocTemplate::CreateNewFrame(std::unique_ptr<CTYXDoc> doc) const
{
    return new CChildFrame(std::move(doc), m_createView);
}

void CDocTemplate::InitialUpdateFrame(CChildFrame* frame, CMainFrame* mainFrame) const
{
    mainFrame->AddChildFrame(frame);
    CTYXViewBase* view = frame->GetActiveView();
    try {
        view->OnInitialUpdate();
    } catch (...) {
        // A view that could not set itself up (out of memory) must not stay on screen.
        delete frame;
        throw;
    }

    // The window starts at the size of its picture, as far as the MDI area allows; the
    // frame's own margins are known once it is laid out, so after it is shown.
    frame->show();
    const QSize frameExtra = frame->size() - view->size();
    const int border = 2 * view->frameWidth();
    const QSize wanted = view->GetTotalSize() + frameExtra + QSize(border, border);
    const QSize room = mainFrame->MdiArea()->viewport()->size();
    frame->resize(std::clamp(wanted.width(), 200, std::max(200, room.width())),
                  std::clamp(wanted.height(), 150, std::max(150, room.height())));
    mainFrame->MdiArea()->setActiveSubWindow(frame);
    view->setFocus(Qt::ActiveWindowFocusReason);
    mainFrame->UpdateCommands();
}
