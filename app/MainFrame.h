#pragma once
// The main window: menu, toolbar of seven commands, status bar of three fixed panes with a
// progress bar in the middle one and a fourth for longer lines (one line high), the MDI area
// for the child windows, and the one Settings dialog that holds the user's settings for the
// life of the program.

#include "CommandIds.h"
#include "CompressionSettings.h"
#include "SettingsDialog.h"

#include <QMainWindow>
#include <QMap>

class CTYXViewBase;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QProgressBar;
class QStatusBar;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Panes 0, 2 and 3: a text cut to the pane's width (the whole in its tooltip), and what
    // its figure measures (its unit) for the tooltip.
    void SetPaneText(int pane, const QString& text, const QString& tip = QString());
    void SetProgressPos(int pos);  // progress bar in pane 1, 0..100
    QString PaneText(int pane) const;
    int ProgressPos() const;
    CompressionSettings& GetSettings() { return m_dlgSettings.m_settings; }
    CSettingsDialog& SettingsDialog() { return m_dlgSettings; }

    // True when the view's child frame is the active MDI child.
    bool IsActiveView(const CTYXViewBase* view) const;
    CTYXViewBase* ActiveView() const;
    QMdiArea* MdiArea() const { return m_pMdiArea; }

    // Recomputes every action's enabled and checked state from the active view, or from the
    // frame's own rules while no window is open.
    void UpdateCommands();
    // As if the user chose the command: runs only when its update says enabled.
    void ExecuteCommand(int id);
    // The state the command would have now.
    CCmdUI QueryCommand(int id) const;
    QAction* Action(int id) const { return m_actions.value(id); }

    QToolBar* ToolBar() const { return m_pToolBar; }
    QWidget* Pane(int pane) const;  // the widget of pane 0, 1, 2 or 3 (tests, layout checks)

    // Puts a new child window into the MDI area and keeps the commands up to date with it.
    void AddChildFrame(QMdiSubWindow* frame);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void OnSubWindowActivated(QMdiSubWindow* window);
    void OnOptionsSettings();
    void OnWindowCascade();
    void LayoutFourthPane();
    QLabel* PaneLabel(int pane) const;  // 0, 2 or 3; else null
    void ShowPane(int pane);
    void OnWindowArrange();

    CSettingsDialog m_dlgSettings;
    QToolBar* m_pToolBar = nullptr;
    QStatusBar* m_pStatusBar = nullptr;
    QLabel* m_pPane0 = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pPane2 = nullptr;
    QLabel* m_pPane3 = nullptr;
    int m_nPaneHeight = 0;  // of every pane
    QString m_paneTexts[4];
    QString m_paneTips[4];
    QMdiArea* m_pMdiArea = nullptr;
    QMap<int, QAction*> m_actions;
};

CMainFrame* AfxGetMainFrame();  // the application's main window
