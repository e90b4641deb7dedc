#include "DocTemplate.h"

#include "MainFrame.h"
#include "TYXDoc.h"
#include "TYXViewBase.h"

#include <QMdiArea>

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

    // The window starts at the size of its picture, as far as the MDI area allows, and where
    // the area put it unless that would leave part of it outside; the frame's own margins are
    // known once it is laid out, so after it is shown.
    frame->show();
    frame->FitInto(mainFrame->MdiArea()->viewport()->size(), frame->pos());
    mainFrame->MdiArea()->setActiveSubWindow(frame);
    view->setFocus(Qt::ActiveWindowFocusReason);
    mainFrame->UpdateCommands();
}
