// Stand-in views until the real ones arrive: they answer the command states of a fresh
// source window and of a decoded window, and count iterations.
#include "ViewFactory.h"

#include "TYXViewBase.h"

#include <QPainter>

namespace {

class CStubSourceView : public CTYXViewBase {
public:
    using CTYXViewBase::CTYXViewBase;
    void OnInitialUpdate() override {}
    void OnUpdateCommand(int id, CCmdUI& ui) const override
    {
        ui.bChecked = false;
        ui.bEnabled = id == ID_FILE_OPEN || id == ID_APP_ABOUT || id == ID_START_STOP;
    }
    bool OnCommand(int) override { return false; }

protected:
    void OnDraw(QPainter&) override {}
};

class CStubDecodedView : public CTYXViewBase {
public:
    using CTYXViewBase::CTYXViewBase;
    void OnInitialUpdate() override {}
    void OnUpdateCommand(int id, CCmdUI& ui) const override
    {
        ui.bChecked = false;
        if (id == ID_START_STOP)
            ui.bEnabled = false;
        else if (id == ID_PREV_ITERATION)
            ui.bEnabled = m_nIteration != 0;
        else
            ui.bEnabled = true;
    }
    bool OnCommand(int id) override
    {
        if (id == ID_NEXT_ITERATION)
            ++m_nIteration;
        else if (id == ID_PREV_ITERATION && m_nIteration > 0)
            --m_nIteration;
        else
            return id == ID_FILE_SAVE_AS;
        emit commandStateChanged();
        return true;
    }

protected:
    void OnDraw(QPainter&) override {}

private:
    int m_nIteration = 0;
};

}  // namespace

CTYXViewBase* CreateSourceView(CTYXDoc* doc, QWidget* parent)
{
    return new CStubSourceView(doc, parent);
}

CTYXViewBase* CreateDecodedView(CTYXDoc* doc, QWidget* parent)
{
    return new CStubDecodedView(doc, parent);
}
