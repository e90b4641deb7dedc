#pragma once
// The decoded view: rebuilds the document's code into a raster of one, two or one half
// times the encoded size, a chosen number of decoder passes from the uniform grey start.
// All decoding runs on the user-interface thread inside the command handlers.

#include "DisplayCopy.h"
#include "TYXViewBase.h"

#include <cstdint>

class CTYXCompressedView : public CTYXViewBase {
    Q_OBJECT
public:
    explicit CTYXCompressedView(CTYXDoc* doc, QWidget* parent = nullptr);
    ~CTYXCompressedView() override;

    void OnInitialUpdate() override;
    void OnUpdateCommand(int id, CCmdUI& ui) const override;
    bool OnCommand(int id) override;

    // The factor of a size choice: 0 original, 1 double, 2 half (anything else original).
    static double SizeFactor(int sizeChoice);

    int GetIteration() const { return m_nIteration; }
    double GetScale() const { return m_dScale; }
    const CDisplayCopy& GetDisplayCopy() const { return m_display; }

protected:
    void OnDraw(QPainter& painter) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnNextIteration();
    void OnPrevIteration();
    void ShowIteration();
    void OnFileSaveAs();
    void DecodeCurrent();

    bool m_bEnableNew = false;
    bool m_bEnableOpen = false;
    bool m_bEnableSaveAs = false;
    bool m_bEnableStartStop = false;
    bool m_bEnableNext = false;
    bool m_bEnableAbout = false;
    bool m_bFirstUpdate = true;
    bool m_bDisplayDirty = true;
    CDisplayCopy m_display;
    int m_nIteration = 0;
    double m_dScale = 1.0;
};
