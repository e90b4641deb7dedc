#include "ChildFrame.h"

#include "TYXDoc.h"
#include "TYXViewBase.h"

#include <QCloseEvent>
#include <QIcon>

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

void CChildFrame::DestroyView()
{
    if (m_bViewDestroyed || m_pView == nullptr)
        return;
    m_bViewDestroyed = true;
    m_pView->OnDestroy();
}

void CChildFrame::closeEvent(QCloseEvent* event)
{
    // Never asks to save: a document is never modified.
    DestroyView();
    QMdiSubWindow::closeEvent(event);
}
