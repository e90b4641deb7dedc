#pragma once
// The common part of the two document views: a scroll area over a raster drawn at the
// origin, arrow-key line scrolling, the seven command states, and the status-bar access.

#include "BackgroundTask.h"
#include "CommandIds.h"
#include "PartitionOverlay.h"

#include <QAbstractScrollArea>
#include <QSize>
#include <array>
#include <functional>

class CCode;
class CFile;
class CTYXDoc;
class CMainFrame;
class QPainter;

class CTYXViewBase : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CTYXViewBase(CTYXDoc* doc, QWidget* parent = nullptr);
    ~CTYXViewBase() override;

    CTYXDoc* GetDocument() const;

    virtual void OnInitialUpdate() = 0;
    // Enable and check state of the seven toolbar commands (57600, 57601, 57604, 104, 105,
    // 103, 57664).
    virtual void OnUpdateCommand(int id, CCmdUI& ui) const = 0;
    // Runs a command the view handles (57604, 103, 104, 105); false if it does not handle
    // it. The main frame only calls it when OnUpdateCommand said enabled.
    virtual bool OnCommand(int id) = 0;
    // The child window is closing: stop any run and wait for the worker. Called once.
    virtual void OnDestroy() {}
    // The child window is asked to close while a work that cannot be stopped at once runs:
    // true when the view has asked it to end and will call `closeAgain` when it has (the
    // window is hidden meanwhile), false to close now.
    virtual bool DeferClose(const std::function<void()>& closeAgain)
    {
        (void)closeAgain;
        return false;
    }

    // Scrolling as the view's own framework gives it: total size in pixels, page one
    // tenth of it, line one tenth of the page, each at least one pixel.
    void SetScrollSizes(QSize total);
    QSize GetTotalSize() const { return m_sizeTotal; }
    QSize GetPageSize() const { return m_sizePage; }
    QSize GetLineSize() const { return m_sizeLine; }
    // The top-left visible pixel of the raster.
    QPoint GetScrollPosition() const;

    // The partition shown over the picture (both views): of the chosen plane (grey or luma
    // unless another is chosen), and its block last clicked.
    bool IsPartitionShown() const { return m_bShowPartition; }
    bool HasPartition() const { return !m_overlays[0].IsEmpty(); }
    const CPartitionOverlay& GetPartition() const { return m_overlays[PartitionPlane()]; }
    int GetSelectedBlock() const { return m_selected[PartitionPlane()]; }
    // A colour code's partition of each plane (0 Y, 1 Cb, 2 Cr), the planes it has (1 or 3),
    // and the block of each under the last click.
    const CPartitionOverlay& GetPartition(int plane) const { return m_overlays[plane]; }
    int PartitionPlanes() const { return m_nPartitionPlanes; }
    int GetSelectedBlock(int plane) const { return m_selected[plane]; }
    // The plane that the partition and the difference show (0 grey or Y, 1 Cb, 2 Cr).
    int GetPlane() const { return m_nPlane; }
    // The plane of the partition drawn: the chosen one, or luma when the code has no other.
    int PartitionPlane() const { return m_nPlane < m_nPartitionPlanes ? m_nPlane : 0; }
    // Selects the block under a point of the viewport, as a click there does.
    void ClickAt(QPoint viewportPoint);
    // The pixels of the code per pixel of the raster drawn (the decoded size factor).
    virtual double CodeScale() const { return 1.0; }

signals:
    void commandStateChanged();  // an enable/check flag may have changed

protected:
    virtual void OnDraw(QPainter& painter) = 0;

    // The application's main window, or null while there is none (a view under test).
    static CMainFrame* MainFrame();
    // Panes 0, 2 and 3; `tip` says what the pane's figure measures, in which unit.
    static void SetPaneText(int pane, const QString& text, const QString& tip = QString());
    static void SetProgressPos(int pos);
    bool IsActiveView() const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Both views empty panes 0 and 2 and the progress bar when they lose the focus.
    void focusOutEvent(QFocusEvent* event) override;
    // Asks for a path with the save dialog and writes the file through a temporary file that
    // replaces the target only when complete (`write` is told the target's name and the index
    // of the filter chosen in the dialog, which choose the format); a file error is reported
    // to the user.
    void SaveAs(const char* filter,
                const std::function<void(CFile&, const std::string&, int filter)>& write);
    // Focus moves into a menu or the menu bar and back without the view losing it for the
    // user: the panes keep their texts.
    static bool IsPopupFocusChange(const QFocusEvent* event);
    void mousePressEvent(QMouseEvent* event) override;

    // Show Partition and the plane choice: their states for the update handlers, and the
    // commands (true: handled).
    bool UpdatePartitionCommand(int id, CCmdUI& ui) const;
    bool PartitionCommand(int id);
    // Whether the plane choice is open: the chroma partition differs from luma's, or (a view
    // may add) it has something else of each plane to show.
    virtual bool OffersPlanes() const { return m_bChromaDiffers; }
    virtual void OnPlaneChanged() {}
    // Takes the maps of a code for the partition: at once for a small code, else on a worker
    // (the code must then stay unchanged until it has been taken or StopPartitionWork).
    void BuildPartition(const CCode& code);
    void StopPartitionWork() { m_partitionTask.Cancel(); }
    // The partition's maps, handed over (to be freed elsewhere): none is shown after it.
    std::array<CPartitionOverlay, 3> TakePartition();
    // The window's title: its own (the file's name, or what the frame was given) followed by
    // what the view shows beyond the plain picture (TitleSuffix).
    void UpdateTitle();
    virtual QString TitleSuffix() const { return QString(); }
    // What pane 3 shows: the clicked block's map, or else the view's own line.
    void ShowInfoPane();
    virtual QString InfoText() const { return QString(); }

private:
    void UpdateBars();

    CTYXDoc* m_pDocument;
    QString m_strBaseTitle;  // the frame's title before the view added to it
    bool m_bBaseTitle = false;
    QSize m_sizeTotal;
    QSize m_sizePage;
    QSize m_sizeLine;
    std::array<CPartitionOverlay, 3> m_overlays;
    int m_nPartitionPlanes = 1;
    bool m_bChromaDiffers = false;
    int m_nPlane = 0;
    CBackgroundTask m_partitionTask;
    bool m_bShowPartition = false;
    std::array<int, 3> m_selected = {-1, -1, -1};
};
