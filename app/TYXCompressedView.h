#pragma once
// The decoded view: rebuilds the document's code into a raster of one half, one, two or four
// times the encoded size, a chosen number of decoder passes from the uniform grey start. A
// step runs inside its command when it is short; a longer one runs on a worker, with the step
// commands off until its picture is shown.

#include "DecodeStepper.h"
#include "DisplayCopy.h"
#include "TYXViewBase.h"

#include <cstdint>

// Whether a code keeps more than 8-bit grey or RGB (depth, alpha, lossless, metadata), and
// those facts as the info pane lists them (", 12 bits, alpha, lossless, ICC profile, EXIF").
bool HasPictureTraits(const CCode& code);
QString PictureTraitsText(const CCode& code);

class CTYXCompressedView : public CTYXViewBase {
    Q_OBJECT
public:
    explicit CTYXCompressedView(CTYXDoc* doc, QWidget* parent = nullptr);
    ~CTYXCompressedView() override;

    void OnInitialUpdate() override;
    void OnUpdateCommand(int id, CCmdUI& ui) const override;
    bool OnCommand(int id) override;
    void OnDestroy() override;
    bool DeferClose(const std::function<void()>& closeAgain) override;

    // The factor of a size choice: 0 original, 1 double, 2 half, 3 four times (anything else
    // original).
    static double SizeFactor(int sizeChoice);

    int GetIteration() const { return m_nIteration; }
    double GetScale() const { return m_dScale; }
    const CDisplayCopy& GetDisplayCopy() const { return m_display; }
    // A step is being made on the worker (its picture is not shown yet).
    bool IsStepping() const { return m_pStepper && m_pStepper->IsBusy(); }
    // The picture is on screen (a large one is first made on the worker).
    bool IsShown() const { return m_display.IsAllocated(); }
    double CodeScale() const override { return m_dScale; }

protected:
    void OnDraw(QPainter& painter) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnNextIteration();
    void OnPrevIteration();
    void StepTo(int passes);
    // The passes the user has asked for: those shown, or those a running step and the clicks
    // queued behind it lead to.
    int WantedPasses() const;
    void OnPictureReady();
    void StopProgressTimer();
    QString InfoText() const override { return m_strInfo; }
    QString TitleSuffix() const override;  // the decoded size unless it is the original
    void ShowIteration();
    void OnFileSaveAs();
    void Publish(const CPictureRef& picture);  // into the document's raster
    void ShowPicture();  // the published picture becomes the shown one (its display copy)
    void timerEvent(QTimerEvent* event) override;

    bool m_bEnableNew = false;
    bool m_bEnableOpen = false;
    bool m_bEnableSaveAs = false;
    bool m_bEnableStartStop = false;
    bool m_bEnableNext = false;
    bool m_bEnableAbout = false;
    bool m_bFirstUpdate = true;
    CDisplayCopy m_display;
    QSize m_sizePicture;
    QString m_strInfo;  // the code's format and what its file costs
    int m_nIteration = 0;
    int m_nWanted = 0;
    double m_dScale = 1.0;
    CDecodeStepper* m_pStepper = nullptr;  // child object, made on the first update
    int m_nProgressTimer = 0;              // shows a worker's progress while it steps
    bool m_bClosing = false;               // the window waits, hidden, for its step to end
};
