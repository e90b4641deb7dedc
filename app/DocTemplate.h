#pragma once
// One kind of document window: the one document class shown in one kind of view. The
// program has two, the source view for images and the decoded view for TYX files.

#include "ChildFrame.h"

#include <memory>

class CMainFrame;
class CTYXDoc;

class CDocTemplate {
public:
    explicit CDocTemplate(CChildFrame::ViewFactoryFn createView) : m_createView(createView) {}

    std::unique_ptr<CTYXDoc> CreateNewDocument() const;
    // A new child window holding a new view of this kind over the document.
    CChildFrame* CreateNewFrame(std::unique_ptr<CTYXDoc> doc) const;
    // Puts the window into the main frame, gives the view its initial update, then shows
    // and activates the window.
    void InitialUpdateFrame(CChildFrame* frame, CMainFrame* mainFrame) const;

private:
    CChildFrame::ViewFactoryFn m_createView;
};
