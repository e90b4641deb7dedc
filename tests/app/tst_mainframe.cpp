// The main window: command table, enable and check states with and without windows, the
// toolbar and the fixed status panes, the About box, closing.
#include "AppTestSupport.h"

#include "AboutDialog.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Drives the main window through its commands and checks what the frame shows for them: enabled
// and pressed actions, menu texts, status panes, dialogs and child window positions. Each test
// starts its own RunningApp, opens pictures through its file prompt where it needs windows, and
// sends commands by ID or by key. Messages are collected by a MessageRecorder, so a test can
// require that none appeared. Modal dialogs are answered by a timer set beforehand, and results
// that depend on the event loop are waited for. The array below fixes the toolbar order that the
// state checks rely on.
const int kToolbarIds[7] = {ID_FILE_NEW,   ID_FILE_OPEN,      ID_FILE_SAVE_AS, ID_PREV_ITERATION,
                            ID_START_STOP, ID_NEXT_ITERATION, ID_APP_ABOUT};

// The enabled toolbar commands, in toolbar order, and whether Start / Stop is pressed.
QList<int> EnabledCommands(CMainFrame* frame)
{
    // The result follows the order of kToolbarIds, so an expected list has to be written in that
    // order too. Comparing the full list also proves that the toolbar commands missing from it are
    // disabled.
    QList<int> enabled;
    for (int id : kToolbarIds)
        if (frame->Action(id)->isEnabled())
            enabled << id;
    return enabled;
}

QStringList MenuTexts(const QMenu* menu)
{
    // A separator is recorded as "-", so its place in the menu is checked as well. A submenu
    // contributes just its title; its entries need a second call with the menu of that action.
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

}  // namespace

class TestMainFrame : public QObject {
    Q_OBJECT

private slots:
    void commandTable()
    {
        RunningApp app;
        QVERIFY(app.Started());
        CMainFrame* frame = app.Frame();
        QCOMPARE(frame->windowTitle(), QString("TYX"));

        const QList<QAction*> buttons = frame->ToolBar()->actions();
        QStringList tips;
        for (QAction* action : buttons)
            tips << action->toolTip();
        // Comparing the whole list also fixes the number of buttons at seven, which keeps
        // buttons[i] in range in the loop below.
        QCOMPARE(tips, (QStringList{"New", "Open", "Save As", "Previous iteration", "Start / Stop",
                                    "Next  iteration", "About"}));
        for (int i = 0; i < 7; ++i) {
            // The toolbar must hold the same QAction object that the frame looks up by ID.
            // Enabling or checking that one action then changes the button with it.
            QCOMPARE(buttons[i], frame->Action(kToolbarIds[i]));
            QWidget* button = frame->ToolBar()->widgetForAction(buttons[i]);
            QCOMPARE(button->size(), QSize(45, 32));
            // Both pictures, the normal one and the one under the mouse, at their size.
            const QIcon icon = buttons[i]->icon();
            QCOMPARE(icon.pixmap(QSize(26, 24), QIcon::Normal).size(), QSize(26, 24));
            // Qt can derive the picture for the Active mode from the normal one. Requiring the two
            // to differ shows that the button really changes under the mouse.
            QVERIFY(icon.pixmap(QSize(26, 24), QIcon::Normal).toImage() !=
                    icon.pixmap(QSize(26, 24), QIcon::Active).toImage());
        }
        QCOMPARE(frame->ToolBar()->iconSize(), QSize(26, 24));

        QCOMPARE(frame->Action(ID_FILE_NEW)->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(frame->Action(ID_FILE_OPEN)->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(frame->Action(ID_FILE_IMPORT)->shortcut(), QKeySequence("Ctrl+I"));

        const QList<QAction*> menus = frame->menuBar()->actions();
        // Checked first because the three menus are read by index afterwards.
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus[0]->text(), QString("&File"));
        // The part after the tab is the key shown at the right of the entry. It is plain text
        // here, separate from the shortcuts checked above, so a changed key has to be changed in
        // both places.
        QCOMPARE(MenuTexts(menus[0]->menu()),
                 (QStringList{"&Open...\tCtrl+O", "&Import Image...\tCtrl+I", "Save &As...", "-",
                              "E&xit"}));
        QCOMPARE(menus[1]->text(), QString("&Options"));
        QCOMPARE(
            MenuTexts(menus[1]->menu()),
            (QStringList{"&Settings", "Show &Partition", "Show &Difference", "Pla&ne", "&Window"}));
        // Entries 3 and 4 are the Plane and Window submenus, in the order the comparison just
        // above has confirmed.
        QCOMPARE(MenuTexts(menus[1]->menu()->actions()[3]->menu()),
                 (QStringList{"&Luma (Y)", "Chroma C&b", "Chroma C&r"}));
        QCOMPARE(MenuTexts(menus[1]->menu()->actions()[4]->menu()),
                 (QStringList{"&Cascade", "&Tile", "&Arrange Icons"}));
        QCOMPARE(menus[2]->text(), QString("&Help"));
        QCOMPARE(MenuTexts(menus[2]->menu()), QStringList{"&About TYX..."});
    }

    void statesWithNoWindow()
    {
        RunningApp app;
        QVERIFY(app.Started());
        CMainFrame* frame = app.Frame();
        // Two commands in the list means the other five toolbar commands are off.
        QCOMPARE(EnabledCommands(frame), (QList<int>{ID_FILE_OPEN, ID_APP_ABOUT}));
        QVERIFY(!frame->Action(ID_START_STOP)->isChecked());
        // Settings, Import Image, Exit and Cascade have no toolbar button, so EnabledCommands does
        // not cover them.
        QVERIFY(frame->Action(ID_OPTIONS_SETTINGS)->isEnabled());
        QVERIFY(frame->Action(ID_FILE_IMPORT)->isEnabled());
        QVERIFY(frame->Action(ID_APP_EXIT)->isEnabled());
        QVERIFY(!frame->Action(ID_WINDOW_CASCADE)->isEnabled());
    }

    // The states come from the active view, and follow the active window.
    void statesFollowTheActiveView()
    {
        RunningApp app;
        QVERIFY(app.Started());
        CMainFrame* frame = app.Frame();

        app.OpenThroughDialog(TestData("camera128.bmp"));
        QMdiSubWindow* source = app.ActiveChild();
        QVERIFY(source);
        // A source window that has not been encoded offers Start / Stop but not Save As, which
        // comes on after a completed run.
        QCOMPARE(EnabledCommands(frame), (QList<int>{ID_FILE_OPEN, ID_START_STOP, ID_APP_ABOUT}));
        QVERIFY(!frame->Action(ID_START_STOP)->isChecked());
        QVERIFY(frame->Action(ID_WINDOW_CASCADE)->isEnabled());

        app.OpenThroughDialog(TestData("golden/camera128-fast-5-7.tyx"));
        QMdiSubWindow* decoded = app.ActiveChild();
        QVERIFY(decoded && decoded != source);
        // The decoded window has the opposite set: New, Save As and Next iteration are on, while
        // Start / Stop is off. Previous iteration is missing because the view is still at its
        // start.
        QCOMPARE(EnabledCommands(frame), (QList<int>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE_AS,
                                                     ID_NEXT_ITERATION, ID_APP_ABOUT}));
        QVERIFY(!frame->Action(ID_START_STOP)->isChecked());

        // Previous iteration comes on once there is an iteration to go back from.
        frame->ExecuteCommand(ID_NEXT_ITERATION);
        QVERIFY(frame->Action(ID_PREV_ITERATION)->isEnabled());
        frame->ExecuteCommand(ID_PREV_ITERATION);
        QVERIFY(!frame->Action(ID_PREV_ITERATION)->isEnabled());

        frame->MdiArea()->setActiveSubWindow(source);
        // Checked straight after the switch, so the frame has to update its states while the other
        // window is being activated.
        QCOMPARE(EnabledCommands(frame), (QList<int>{ID_FILE_OPEN, ID_START_STOP, ID_APP_ABOUT}));
        QVERIFY(frame->IsActiveView(qobject_cast<CTYXViewBase*>(source->widget())));
        QVERIFY(!frame->IsActiveView(qobject_cast<CTYXViewBase*>(decoded->widget())));
        // The keyboard focus must move to the view along with the active window, not stay in the
        // window that was left.
        QCOMPARE(QApplication::focusWidget(), source->widget());

        source->close();
        decoded->close();
        // A closed window may leave the area only once events are processed, so the count is
        // waited for. With the last one gone the states return to those of an empty frame.
        QTRY_COMPARE(app.WindowCount(), 0);
        QCOMPARE(EnabledCommands(frame), (QList<int>{ID_FILE_OPEN, ID_APP_ABOUT}));
    }

    // A disabled command never runs: not from its shortcut, not when sent directly.
    void disabledCommandsNeverRun()
    {
        RunningApp app;
        QVERIFY(app.Started());
        CMainFrame* frame = app.Frame();
        MessageRecorder recorder;

        // Tries both ways in, the shortcut and the direct call, because ExecuteCommand does not
        // pass through the QAction that blocks a disabled shortcut.
        QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
        frame->ExecuteCommand(ID_FILE_NEW);
        frame->ExecuteCommand(ID_FILE_SAVE_AS);
        QCOMPARE(app.WindowCount(), 0);
        // An empty list shows that Save As did not even reach its file prompt.
        QVERIFY(app.m_saveFilters.isEmpty());

        app.OpenThroughDialog(TestData("camera128.bmp"));
        QCOMPARE(app.WindowCount(), 1);
        // The same commands again with a source window active, since that window leaves them
        // disabled too.
        QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
        frame->ExecuteCommand(ID_FILE_NEW);
        frame->ExecuteCommand(ID_FILE_SAVE_AS);  // no run has completed yet
        frame->ExecuteCommand(ID_NEXT_ITERATION);
        QCOMPARE(app.WindowCount(), 1);
        QVERIFY(app.m_saveFilters.isEmpty());
        QVERIFY(recorder.Texts().isEmpty());

        // Ctrl+O is always there and asks for a file.
        QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
        // Two prompts in all: one from OpenThroughDialog and one from the key press.
        QCOMPARE(app.m_openFilters.size(), 2);
    }

    void statusPanesStayInPlace()
    {
        RunningApp app;
        QVERIFY(app.Started());
        CMainFrame* frame = app.Frame();
        // A failed check in here leaves the lambda and not the test function, so the test goes on
        // but is still counted as failed.
        auto checkPanes = [frame] {
            for (int pane = 0; pane < 3; ++pane) {
                const QRect r = frame->Pane(pane)->geometry();
                QCOMPARE(frame->Pane(pane)->parentWidget(), frame->statusBar());
                // The panes start at 0, 160 and 320 and together take 480 pixels, which fits both
                // widths tried below.
                QCOMPARE(r.left(), 160 * pane);
                QCOMPARE(r.width(), 160);
                // QRect::bottom() is the last row inside the rectangle, so it has to be strictly
                // less than the height of the bar.
                QVERIFY(r.bottom() < frame->statusBar()->height());
            }
        };
        checkPanes();
        frame->resize(900, 500);
        // Gives the event loop time to lay out the status bar again before its geometry is read.
        QTest::qWait(20);
        checkPanes();
        frame->resize(600, 400);
        QTest::qWait(20);
        checkPanes();

        auto* progress = qobject_cast<QProgressBar*>(frame->Pane(1));
        QVERIFY(progress);
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), 100);
        frame->SetProgressPos(42);
        QCOMPARE(frame->ProgressPos(), 42);
        frame->SetPaneText(0, "  zero");
        frame->SetPaneText(2, "  two");
        QCOMPARE(frame->PaneText(0), QString("  zero"));
        QCOMPARE(frame->PaneText(2), QString("  two"));

        // Prompts never reach the bar.
        QStatusTipEvent tip("Open an existing document");
        // QMainWindow by default shows the text of such an event in its status bar, where it would
        // cover the panes. The frame has to keep it out.
        QApplication::sendEvent(frame, &tip);
        QCOMPARE(frame->statusBar()->currentMessage(), QString());
    }

    void aboutBox()
    {
        RunningApp app;
        QVERIFY(app.Started());
        QString caption;
        QSize picture1, picture2;
        QString ok;
        // The command does not return until the box is closed, so the timer is set first and fires
        // inside the box's own event loop. The values are copied out there because the box is not
        // available afterwards.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<CAboutDialog*>(QApplication::activeModalWidget());
            // Without an About box the function leaves the captured values empty, and the
            // comparisons after the command fail.
            if (!box)
                return;
            caption = box->windowTitle();
            picture1 = box->m_pPicture1->pixmap().size();
            picture2 = box->m_pPicture2->pixmap().size();
            ok = box->m_pOK->text();
            box->m_pOK->click();
        });
        app.Frame()->ExecuteCommand(ID_APP_ABOUT);
        QCOMPARE(caption, QString("About TYX"));
        QCOMPARE(picture1, QSize(100, 128));
        QCOMPARE(picture2, QSize(160, 128));
        QCOMPARE(ok, QString("OK"));
    }

    // The Settings command opens the dialog with or without a window open.
    void settingsAlwaysOpens()
    {
        RunningApp app;
        QVERIFY(app.Started());
        int opened = 0;
        // A single-shot timer answers one dialog, so this has to be called again before each
        // Settings command. Counting inside the cast means that only a real Settings dialog is
        // counted.
        auto closeSoon = [&] {
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<CSettingsDialog*>(QApplication::activeModalWidget())) {
                    ++opened;
                    box->m_pCancel->click();
                }
            });
        };
        closeSoon();
        app.Frame()->ExecuteCommand(ID_OPTIONS_SETTINGS);
        app.OpenThroughDialog(TestData("camera128.bmp"));
        closeSoon();
        app.Frame()->ExecuteCommand(ID_OPTIONS_SETTINGS);
        // Once with no window open and once with a picture open.
        QCOMPARE(opened, 2);
    }

    // The view's own signal brings the frame's states up to date: pressed while a run is
    // under way, Save As once it has completed.
    void statesFollowAnEncodingRun()
    {
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.Frame()->GetSettings().m_nMethod = 1;  // the fast search: quick on 128 x 128
        app.OpenThroughDialog(TestData("camera128.bmp"));
        CMainFrame* frame = app.Frame();
        frame->ExecuteCommand(ID_START_STOP);
        // Read before any event is processed, so the button has to be pressed by the time the
        // command returns.
        QVERIFY(frame->Action(ID_START_STOP)->isChecked());
        // The run finishes in the background and reports through the event loop, which this wait
        // keeps going for at most 60 seconds. Save As coming on marks the completed run.
        QTRY_VERIFY_WITH_TIMEOUT(frame->Action(ID_FILE_SAVE_AS)->isEnabled(), 60000);
        QVERIFY(!frame->Action(ID_START_STOP)->isChecked());
        QVERIFY(frame->Action(ID_START_STOP)->isEnabled());
        QVERIFY(recorder.Texts().isEmpty());
    }

    void recentFileListIsLoadedNeverFilled()
    {
        // Set before the first QSettings object is made, so that the test keeps away from the
        // user's own settings. The mode holds for the whole process and is not switched back.
        QStandardPaths::setTestModeEnabled(true);
        {
            // The block ends before the application starts, and the QSettings destructor writes
            // its pending values, so the application finds both entries.
            QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                               QStringLiteral("TYX"));
            // Starting from an empty store is what makes the key count at the end meaningful.
            settings.clear();
            settings.setValue(QStringLiteral("Recent File List/File1"),
                              QStringLiteral("/a/one.bmp"));
            settings.setValue(QStringLiteral("Recent File List/File2"),
                              QStringLiteral("/b/two.tyx"));
        }
        {
            RunningApp app;
            QVERIFY(app.Started());
            QCOMPARE(app.App()->RecentFiles(), (QStringList{"/a/one.bmp", "/b/two.tyx"}));
            app.OpenThroughDialog(TestData("camera128.bmp"));
            // Opening a picture must not add to the list: it stays at the two entries put in
            // above.
            QCOMPARE(app.App()->RecentFiles().size(), 2);
        }
        QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                           QStringLiteral("TYX"));
        // The application has ended by now, so this also covers what it may have written on exit.
        // Two keys means no other setting was stored either.
        QCOMPARE(settings.allKeys().size(), 2);
        settings.clear();
    }

    // Closing the main window closes every child, also one that is encoding (it waits for
    // its worker), and asks nothing.
    void closingTheMainWindowClosesEveryChild()
    {
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.OpenThroughDialog(TestData("camera128.bmp"));
        app.Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(app.Frame()->Action(ID_START_STOP)->isChecked());
        app.OpenThroughDialog(TestData("golden/camera128-fast-5-7.tyx"));
        QCOMPARE(app.WindowCount(), 2);
        // A QPointer turns null when its object is destroyed, so the test can see the window go
        // without holding a dangling pointer.
        QPointer<QMdiSubWindow> child = app.ActiveChild();
        app.Frame()->ExecuteCommand(ID_APP_EXIT);
        // The frame is hidden as soon as the command returns, but the deletion of the child may
        // need further events and is waited for.
        QVERIFY(!app.Frame()->isVisible());
        QTRY_VERIFY(child.isNull());
        QCOMPARE(app.WindowCount(), 0);
        QVERIFY(recorder.Texts().isEmpty());  // nothing asks to save
    }

    // New windows open wholly inside the area, as large as their pictures as far as it
    // allows; Cascade steps them down and right and keeps them at that size.
    void windowsStayInsideAndCascadeKeepsTheirSize()
    {
        RunningApp app;
        QVERIFY(app.Started());
        app.Frame()->resize(760, 560);
        QTRY_COMPARE(app.Frame()->width(), 760);
        // Child geometry is measured from the corner of the area's viewport, so the allowed
        // rectangle starts at (0, 0) and not at the frame's position.
        const QRect area(QPoint(0, 0), app.Frame()->MdiArea()->viewport()->size());
        // The list mixes pictures of different sizes, and two files come twice. A file opened
        // again has to get a window of its own, which the count of six corners at the end
        // confirms.
        const QStringList files = {"camera128.bmp", "camera512.bmp",    "camera256.bmp",
                                   "camera512.bmp", "camera131x97.bmp", "camera256.bmp"};
        for (const QString& file : files) {
            app.OpenThroughDialog(TestData(file));
            QMdiSubWindow* window = app.ActiveChild();
            QVERIFY(window);
            QVERIFY2(area.contains(window->geometry()), qPrintable(file));
        }
        // The size a window should have: that of its picture, at least 200 x 150 and at most the
        // area. A wanted width of 150 becomes 200. std::clamp needs the lower limit not to exceed
        // the upper one, so the frame must stay large enough for an area of 200 x 150.
        auto natural = [&area](QMdiSubWindow* window) {
            const QSize wanted = qobject_cast<CChildFrame*>(window)->PictureFrameSize();
            return QSize(std::clamp(wanted.width(), 200, area.width()),
                         std::clamp(wanted.height(), 150, area.height()));
        };
        QMdiSubWindow* active = app.ActiveChild();
        app.Frame()->ExecuteCommand(ID_WINDOW_CASCADE);
        // Cascade moves the windows but must not change which one is active.
        QCOMPARE(app.ActiveChild(), active);
        QList<QPoint> corners;
        for (QMdiSubWindow* window :
             app.Frame()->MdiArea()->subWindowList(QMdiArea::StackingOrder)) {
            const QRect r = window->geometry();
            QVERIFY(area.contains(r));
            // No two windows may share a top left corner, or one title bar would cover another.
            QVERIFY(!corners.contains(r.topLeft()));
            corners << r.topLeft();
            // As large as the picture (at least 200 x 150), or as the room from its place
            // allows.
            const QSize want = natural(window);
            // A window is either at its wanted width or cut off exactly at the right edge of the
            // area. Both right() values name the last column inside, so they can be compared
            // directly.
            QVERIFY(r.width() == want.width() || r.right() == area.right());
            QVERIFY(r.height() == want.height() || r.bottom() == area.bottom());
            // The lower limit also holds for a window that was cut short, so a cascade step may
            // not leave less room than this at the edge.
            QVERIFY(r.width() >= 200 && r.height() >= 150);
        }
        QCOMPARE(corners.size(), files.size());
    }
};

// Generates main() and runs the slots in the order they are declared. The moc output is included
// here because the test class is defined in this source file.
QTEST_MAIN(TestMainFrame)
#include "tst_mainframe.moc"
