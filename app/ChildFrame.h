#pragma once
// One MDI child window: it owns its document and the one view over it. On close the view
// is told once (OnDestroy, which stops and waits for a running encoder) before it goes,
// and the document is deleted after the view.

#include <QMdiSubWindow>

#include <memory>

class CTYXDoc;
class CTYXViewBase;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    using ViewFactoryFn = CTYXViewBase* (*)(CTYXDoc* doc, QWidget* parent);

    CChildFrame(std::unique_ptr<CTYXDoc> doc, ViewFactoryFn createView);
    ~CChildFrame() override;

    CTYXViewBase* GetActiveView() const { return m_pView; }
    // The size that shows the view's whole picture with the frame around it (once shown,
    // when the frame's margins are known).
    QSize PictureFrameSize() const;
    // Sizes and places the window within `room` (the MDI area): as large as its picture as far
    // as the room allows, at `at`; a window too large for the room from there is moved back
    // towards the corner or, with `keepPlace`, made smaller.
    void FitInto(QSize room, QPoint at, bool keepPlace = false);
    CTYXDoc* GetActiveDocument() const { return m_pDocument.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DestroyView();  // tells the view once that its window is going

    std::unique_ptr<CTYXDoc> m_pDocument;
    CTYXViewBase* m_pView = nullptr;
    bool m_bViewDestroyed = false;
};
