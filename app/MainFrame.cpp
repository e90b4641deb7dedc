#include "MainFrame.h"

#include "ChildFrame.h"
#include "CommandBoundary.h"
#include "TYXApp.h"
#include "TYXViewBase.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

static void InitResources()
{
    // The resources sit in a static library: make sure the linker keeps them.
    Q_INIT_RESOURCE(tyx);
}

namespace {

CMainFrame* g_pMainFrame = nullptr;

// Every command once: id, menu text, shortcut, toolbar tooltip and toolbar image (-1: none).
// The first seven are the toolbar's buttons, in their order.
struct CommandInfo {
    int id;
    const char* text;
    const char* shortcut;
    const char* tooltip;
    int image;
};

constexpr CommandInfo kCommands[] = {
    {ID_FILE_NEW, "New", "Ctrl+N", "New", 0},
    {ID_FILE_OPEN, "&Open...\tCtrl+O", "Ctrl+O", "Open", 1},
    {ID_FILE_SAVE_AS, "Save &As...", "", "Save As", 2},
    {ID_PREV_ITERATION, "Previous iteration", "", "Previous iteration", 3},
    {ID_START_STOP, "Start / Stop", "", "Start / Stop", 4},
    {ID_NEXT_ITERATION, "Next  iteration", "", "Next  iteration", 5},
    {ID_APP_ABOUT, "&About TYX...", "", "About", 6},
    {ID_APP_EXIT, "E&xit", "", "", -1},
    {ID_OPTIONS_SETTINGS, "&Settings", "", "", -1},
    {ID_SHOW_PARTITION, "Show &Partition", "Ctrl+P", "", -1},
    {ID_SHOW_DIFFERENCE, "Show &Difference", "Ctrl+D", "", -1},
    {ID_FILE_IMPORT, "&Import Image...\tCtrl+I", "Ctrl+I", "", -1},
    {ID_PLANE_Y, "&Luma (Y)", "", "", -1},
    {ID_PLANE_CB, "Chroma C&b", "", "", -1},
    {ID_PLANE_CR, "Chroma C&r", "", "", -1},
    {ID_WINDOW_CASCADE, "&Cascade", "", "", -1},
    {ID_WINDOW_TILE_HORZ, "&Tile", "", "", -1},
    {ID_WINDOW_ARRANGE, "&Arrange Icons", "", "", -1},
};
constexpr int kToolbarCommands = 7;

constexpr int kImageWidth = 26;
constexpr int kImageHeight = 24;
constexpr int kButtonWidth = 45;
constexpr int kButtonHeight = 32;
constexpr int kPaneWidth = 160;

bool IsViewCommand(int id)
{
    for (int i = 0; i < kToolbarCommands; ++i)
        if (kCommands[i].id == id)
            return true;
    return false;
}

// Commands of the Options menu that belong to the active view; off with no window open.
bool IsViewOption(int id)
{
    return id == ID_SHOW_PARTITION || id == ID_SHOW_DIFFERENCE || id == ID_PLANE_Y ||
           id == ID_PLANE_CB || id == ID_PLANE_CR;
}

// One image of a strip of 26 x 24 images, magenta transparent.
QPixmap StripImage(const QImage& strip, int index)
{
    if (strip.isNull())
        return {};  // a missing strip only leaves the button without a picture
    QPixmap image =
        QPixmap::fromImage(strip.copy(index * kImageWidth, 0, kImageWidth, kImageHeight));
    image.setMask(image.createMaskFromColor(QColor(255, 0, 255)));
    return image;
}

}  // namespace

CMainFrame* AfxGetMainFrame()
{
    return g_pMainFrame;
}

CMainFrame::CMainFrame()
{
    InitResources();
    g_pMainFrame = this;
    setWindowTitle(QStringLiteral("TYX"));
    setAcceptDrops(true);

    m_pMdiArea = new QMdiArea(this);
    m_pMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    UpdateCommands();
}

CMainFrame::~CMainFrame()
{
    // The child windows go while the status bar they write to still exists.
    delete m_pMdiArea;
    m_pMdiArea = nullptr;
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

void CMainFrame::CreateActions()
{
    const QImage normal(QStringLiteral(":/res/toolbar.png"));
    const QImage hot(QStringLiteral(":/res/toolbar_hot.png"));
    for (const CommandInfo& command : kCommands) {
        auto* action = new QAction(QString::fromLatin1(command.text), this);
        if (*command.shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(command.shortcut)));
        if (*command.tooltip)
            action->setToolTip(QString::fromLatin1(command.tooltip));
        if (command.image >= 0) {
            QIcon icon;
            icon.addPixmap(StripImage(normal, command.image), QIcon::Normal);
            icon.addPixmap(StripImage(hot, command.image), QIcon::Active);  // under the mouse
            action->setIcon(icon);
        }
        action->setCheckable(command.id == ID_START_STOP || IsViewOption(command.id));
        action->setMenuRole(QAction::NoRole);
        const int id = command.id;
        connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
        addAction(action);  // shortcuts work whether or not a menu or button shows it
        m_actions.insert(id, action);
    }
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(m_actions[ID_FILE_OPEN]);
    file->addAction(m_actions[ID_FILE_IMPORT]);
    file->addAction(m_actions[ID_FILE_SAVE_AS]);
    file->addSeparator();
    file->addAction(m_actions[ID_APP_EXIT]);

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->addAction(m_actions[ID_OPTIONS_SETTINGS]);
    options->addAction(m_actions[ID_SHOW_PARTITION]);
    options->addAction(m_actions[ID_SHOW_DIFFERENCE]);
    // Which plane of a colour picture the partition and the difference show.
    QMenu* plane = options->addMenu(QStringLiteral("Pla&ne"));
    for (int id : {ID_PLANE_Y, ID_PLANE_CB, ID_PLANE_CR})
        plane->addAction(m_actions[id]);
    QMenu* window = options->addMenu(QStringLiteral("&Window"));
    window->addAction(m_actions[ID_WINDOW_CASCADE]);
    window->addAction(m_actions[ID_WINDOW_TILE_HORZ]);
    window->addAction(m_actions[ID_WINDOW_ARRANGE]);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(m_actions[ID_APP_ABOUT]);
}

void CMainFrame::CreateToolBar()
{
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_pToolBar->setWindowTitle(QStringLiteral("Toolbar"));
    m_pToolBar->setIconSize(QSize(kImageWidth, kImageHeight));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_pToolBar->setAllowedAreas(Qt::TopToolBarArea);  // a band at the top, with its gripper
    m_pToolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    for (int i = 0; i < kToolbarCommands; ++i) {
        QAction* action = m_actions[kCommands[i].id];
        m_pToolBar->addAction(action);
        if (QWidget* button = m_pToolBar->widgetForAction(action))
            button->setFixedSize(kButtonWidth, kButtonHeight);
    }
}

void CMainFrame::CreateStatusBar()
{
    // Three panes at fixed places from the bar's left edge, then a fourth for longer lines. The
    // bar is never the place for prompts or "Ready": see event().
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setSizeGripEnabled(false);
    m_pPane0 = new QLabel(m_pStatusBar);
    m_pProgress = new QProgressBar(m_pStatusBar);
    m_pPane2 = new QLabel(m_pStatusBar);
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    const int height =
        std::max(m_pPane0->sizeHint().height(), m_pProgress->sizeHint().height()) + 4;
    int x = 0;
    for (QWidget* pane : {static_cast<QWidget*>(m_pPane0), static_cast<QWidget*>(m_pProgress),
                          static_cast<QWidget*>(m_pPane2)}) {
        if (auto* label = qobject_cast<QLabel*>(pane)) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setTextFormat(Qt::PlainText);
        }
        pane->setGeometry(x, 2, kPaneWidth, height);
        x += kPaneWidth;
    }
    // A fourth pane after the three takes the rest of the bar: the figures of a run and the
    // map of a clicked block, too long for a pane of 160 pixels.
    m_pPane3 = new QLabel(m_pStatusBar);
    m_pPane3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pPane3->setTextFormat(Qt::PlainText);
    m_pPane3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pPane3->setGeometry(x, 2, kPaneWidth, height);
    m_nPaneHeight = height;
    m_pStatusBar->installEventFilter(this);
    // One line high, whatever the panes hold: a longer text is cut with an ellipsis.
    m_pStatusBar->setFixedHeight(height + 4);
    setStatusBar(m_pStatusBar);
}

QLabel* CMainFrame::PaneLabel(int pane) const
{
    return pane == 0 ? m_pPane0 : pane == 2 ? m_pPane2 : pane == 3 ? m_pPane3 : nullptr;
}

void CMainFrame::ShowPane(int pane)
{
    // The text as far as it fits, cut with an ellipsis; the whole of it, and what its figure
    // measures, in the tooltip.
    QLabel* label = PaneLabel(pane);
    const QString& text = m_paneTexts[pane];
    const int room = label->contentsRect().width() - 2 * label->margin() - 2;
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
    label->setText(shown);
    QString tip = shown == text ? QString() : text;
    if (!m_paneTips[pane].isEmpty())
        tip = tip.isEmpty() ? m_paneTips[pane] : tip + QLatin1Char('\n') + m_paneTips[pane];
    if (pane == 3 && tip.isEmpty())
        tip = text;  // the fourth pane always carries its text as its tooltip
    label->setToolTip(tip);
}

void CMainFrame::LayoutFourthPane()
{
    // The rest of the bar's width, one line high.
    QRect r = m_pPane3->geometry();
    r.setWidth(std::max(kPaneWidth, m_pStatusBar->width() - r.left() - 2));
    r.setHeight(m_nPaneHeight);
    m_pPane3->setGeometry(r);
    ShowPane(3);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_pStatusBar && e->type() == QEvent::Resize && m_pPane3)
        LayoutFourthPane();
    return QMainWindow::eventFilter(watched, e);
}

QWidget* CMainFrame::Pane(int pane) const
{
    switch (pane) {
    case 0:
        return m_pPane0;
    case 1:
        return m_pProgress;
    case 2:
        return m_pPane2;
    case 3:
        return m_pPane3;
    default:
        return nullptr;
    }
}

void CMainFrame::SetPaneText(int pane, const QString& text, const QString& tip)
{
    if (PaneLabel(pane) == nullptr)
        return;
    m_paneTexts[pane] = text;
    m_paneTips[pane] = text.isEmpty() ? QString() : tip;
    ShowPane(pane);
}

void CMainFrame::SetProgressPos(int pos)
{
    m_pProgress->setValue(std::clamp(pos, 0, 100));
}

QString CMainFrame::PaneText(int pane) const
{
    return PaneLabel(pane) ? m_paneTexts[pane] : QString();
}

int CMainFrame::ProgressPos() const
{
    return m_pProgress->value();
}

CTYXViewBase* CMainFrame::ActiveView() const
{
    // The current child stays the active one while the program itself is in the
    // background, as a desktop user expects of the toolbar.
    QMdiSubWindow* window = m_pMdiArea ? m_pMdiArea->currentSubWindow() : nullptr;
    return window ? qobject_cast<CTYXViewBase*>(window->widget()) : nullptr;
}

bool CMainFrame::IsActiveView(const CTYXViewBase* view) const
{
    return view != nullptr && ActiveView() == view;
}

CCmdUI CMainFrame::QueryCommand(int id) const
{
    CCmdUI ui;
    if (IsViewOption(id)) {
        if (const CTYXViewBase* view = ActiveView())
            view->OnUpdateCommand(id, ui);
        return ui;
    }
    if (IsViewCommand(id)) {
        if (const CTYXViewBase* view = ActiveView()) {
            view->OnUpdateCommand(id, ui);
        } else {
            // No window open: only Open and About; Start / Stop not pressed.
            ui.bChecked = false;
            ui.bEnabled = id == ID_FILE_OPEN || id == ID_APP_ABOUT;
        }
        return ui;
    }
    switch (id) {
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE_HORZ:
    case ID_WINDOW_ARRANGE:
        ui.bEnabled = m_pMdiArea && m_pMdiArea->currentSubWindow() != nullptr;
        break;
    case ID_APP_EXIT:
    case ID_OPTIONS_SETTINGS:
    case ID_FILE_IMPORT:
        ui.bEnabled = true;
        break;
    default:
        break;
    }
    return ui;
}

void CMainFrame::UpdateCommands()
{
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        const CCmdUI ui = QueryCommand(it.key());
        it.value()->setEnabled(ui.bEnabled);
        if (it.value()->isCheckable())
            it.value()->setChecked(ui.bChecked);
    }
}

void CMainFrame::ExecuteCommand(int id)
{
    // Asked afresh: a command its update disables never runs, whatever sent it.
    if (!QueryCommand(id).bEnabled) {
        UpdateCommands();
        return;
    }
    RunCommand([this, id] {
        CTYXApp* app = AfxGetApp();
        switch (id) {
        case ID_FILE_NEW:
            if (app)
                app->OnFileNew();
            break;
        case ID_FILE_OPEN:
            if (app)
                app->OnFileOpen();
            break;
        case ID_FILE_IMPORT:
            if (app)
                app->OnFileImport();
            break;
        case ID_APP_ABOUT:
            if (app)
                app->OnAppAbout();
            break;
        case ID_APP_EXIT:
            close();
            break;
        case ID_OPTIONS_SETTINGS:
            OnOptionsSettings();
            break;
        case ID_WINDOW_CASCADE:
            OnWindowCascade();
            break;
        case ID_WINDOW_TILE_HORZ:
            m_pMdiArea->tileSubWindows();
            break;
        case ID_WINDOW_ARRANGE:
            OnWindowArrange();
            break;
        default:
            if (CTYXViewBase* view = ActiveView())
                view->OnCommand(id);
            break;
        }
    });
    UpdateCommands();
}

void CMainFrame::OnOptionsSettings()
{
    m_dlgSettings.DoModal();
}

void CMainFrame::OnWindowCascade()
{
    // Each window one title bar below and right of the one before, as large as its picture
    // as far as the area allows (the area's own cascade would shrink them to a small default).
    const QSize room = m_pMdiArea->viewport()->size();
    QMdiSubWindow* active = m_pMdiArea->activeSubWindow();
    const int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4);
    QPoint at(0, 0);
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList(QMdiArea::StackingOrder)) {
        if (window->isMinimized() || window->isHidden())
            continue;
        if (window->isMaximized())
            window->showNormal();
        if (auto* child = qobject_cast<CChildFrame*>(window))
            child->FitInto(room, at, true);
        else
            window->move(at);
        window->raise();
        at += QPoint(step, step);
        if (at.x() + 200 > room.width() || at.y() + 150 > room.height())
            at = QPoint(0, 0);  // from the corner again
    }
    if (active)
        m_pMdiArea->setActiveSubWindow(active);
}

void CMainFrame::OnWindowArrange()
{
    // Minimised windows in a row along the bottom edge of the MDI area.
    const int bottom = m_pMdiArea->viewport()->height();
    int x = 0;
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList()) {
        if (!window->isMinimized())
            continue;
        window->move(x, bottom - window->height());
        x += window->width();
    }
}

void CMainFrame::AddChildFrame(QMdiSubWindow* frame)
{
    m_pMdiArea->addSubWindow(frame);
    if (auto* view = qobject_cast<CTYXViewBase*>(frame->widget()))
        connect(view, &CTYXViewBase::commandStateChanged, this, &CMainFrame::UpdateCommands);
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window)
{
    if (window != nullptr && window->widget() != nullptr)
        window->widget()->setFocus(Qt::ActiveWindowFocusReason);
    UpdateCommands();
}

bool CMainFrame::event(QEvent* e)
{
    // Menu and toolbar prompts never go to the status bar: its panes belong to the views.
    if (e->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(e);
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // Every child closes; one that is encoding waits for its worker. Nothing asks to save.
    m_pMdiArea->closeAllSubWindows();
    e->accept();
}

namespace {

QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* e)
{
    if (!LocalFiles(e->mimeData()).isEmpty())
        e->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* e)
{
    const QStringList files = LocalFiles(e->mimeData());
    if (files.isEmpty())
        return;
    e->acceptProposedAction();
    // Opened after the drop has finished, so message boxes do not hold up the drag source.
    QTimer::singleShot(0, this, [this, files] {
        for (const QString& file : files)
            if (CTYXApp* app = AfxGetApp())
                RunCommand([&] { app->OpenDocumentFile(file); });
        UpdateCommands();
    });
}
