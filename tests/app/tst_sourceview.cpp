// The source view in the real main frame: command states, the display copy, a whole
// encoding run and its file, Stop, closing during a run, and the status panes of two
// windows.

#include "AppTestSupport.h"
#include "ChildFrame.h"
#include "CompressionSettings.h"
#include "MainFrame.h"
#include "TYXApp.h"
#include "TYXDoc.h"
#include "TYXView.h"
#include "UiSeam.h"

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "image/GrayImage.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/System.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The encoding time is the only field of a file that depends on the clock.
std::vector<uint8_t> WithoutTime(std::vector<uint8_t> bytes)
{
    if (bytes.size() >= 12)
        bytes[10] = bytes[11] = 0;
    return bytes;
}

// The file the codec itself writes for an image and the view's settings.
std::vector<uint8_t> EncodeDirectly(const CGrayImage& image, int method, int contrastBits,
                                    int brightnessBits, int& imageError)
{
    CFractalCode code;
    code.Allocate(image.m_nWidth, image.m_nHeight);
    code.SetBits(contrastBits, brightnessBits);
    CFractalCodec codec;
    EncodeMaps(codec, MethodOfChoice(method), image.m_pPixels, code, 10, 0);
    imageError = codec.m_nImageError;
    CMemFile file;
    code.WriteCode(file);
    return WithoutTime(file.Data());
}

}  // namespace

class TestSourceView : public QObject, public ViewSuite<CTYXView> {
    Q_OBJECT

    // A run long enough to see timer ticks and to stop, whatever the speed of the engine.
    CTYXView* OpenLongRun()
    {
        CTYXView* view = Open(QStringLiteral("camera256.bmp"));
        if (view) {
            view->GetRunContext().m_bReference = true;
            Frame()->GetSettings().m_nMethod = 0;
        }
        return view;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() { QVERIFY(StartApp()); }

    void cleanup()
    {
        m_app.reset();  // closes every window; a running one stops and waits first
    }

    void freshWindow()
    {
        CTYXView* view = Open(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        QVERIFY(view->hasFocus());
        QVERIFY(!Enabled(ID_FILE_NEW));
        QVERIFY(Enabled(ID_FILE_OPEN));
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        QVERIFY(Enabled(ID_START_STOP));
        QVERIFY(!Checked(ID_START_STOP));
        QVERIFY(!Enabled(ID_NEXT_ITERATION));
        QVERIFY(Enabled(ID_APP_ABOUT));
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(Frame()->PaneText(2), QString());
        QCOMPARE(Frame()->ProgressPos(), 0);

        // The code is sized for the image's range-block grid, zero-filled.
        const CFractalCode& code = FixedCode(view->GetDocument());
        QCOMPARE(code.m_nWidth, uint16_t(131));
        QCOMPARE(code.m_nHeight, uint16_t(97));
        QVERIFY(code.m_bAllocated);
        const int n = CFractalCode::RangeBlockCount(131, 97);
        QCOMPARE(n, 17 * 13);
        for (int i = 0; i < n; ++i)
            QVERIFY(code.m_pContrast[i] == 0 && code.m_pBrightness[i] == 0 &&
                    code.m_pIsometry[i] == 0 && code.m_pDomainX[i] == 0 && code.m_pDomainY[i] == 0);

        // Total size = raster; page a tenth of it, line a tenth of the page, at least 1.
        QCOMPARE(view->GetTotalSize(), QSize(131, 97));
        QCOMPARE(view->GetPageSize(), QSize(13, 9));
        QCOMPARE(view->GetLineSize(), QSize(1, 1));
    }

    // A width that is not a multiple of 4 is copied with padded rows and drawn unsheared.
    void displayCopy()
    {
        CTYXView* view = Open(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        const QImage shot = view->viewport()->grab().toImage();
        const CDisplayCopy& copy = view->GetDisplayCopy();
        QVERIFY(copy.IsAllocated());
        const uint8_t* header = copy.Header();
        QCOMPARE(header[0], uint8_t(40));
        QCOMPARE(copy.HeaderWidth(), 131);
        QCOMPARE(copy.HeaderHeight(), 97);
        QCOMPARE(header[12], uint8_t(1));
        QCOMPARE(header[14], uint8_t(8));
        for (int i = 0; i < 256; ++i) {
            const uint8_t* entry = header + 40 + 4 * i;
            QVERIFY(entry[0] == i && entry[1] == i && entry[2] == i && entry[3] == 0);
        }
        QCOMPARE(CDisplayCopy::RowStride(131), 132u);
        QCOMPARE(copy.BitsSize(), size_t(132 * 97));
        // The view wraps the copy's bytes, it does not copy them.
        QCOMPARE(copy.Image().constBits(), copy.Bits());

        const CGrayImage& image = view->GetDocument()->m_image;
        for (int y = 0; y < 97; ++y) {
            const uint8_t* row = copy.Bits() + (96 - y) * 132;
            QCOMPARE(row[131], uint8_t(0));
            for (int x = 0; x < 131; ++x) {
                const uint8_t v = image.m_pPixels[y * 131 + x];
                QCOMPARE(row[x], v);
                QCOMPARE(shot.pixel(x, y), qRgb(v, v, v));
            }
        }
    }

    void completedRun_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("contrastBits");
        QTest::addColumn<int>("brightnessBits");
        QTest::addColumn<QString>("golden");
        QTest::newRow("full 5-7") << "camera128.bmp" << 0 << 5 << 7
                                  << "golden/camera128-full-5-7.tyx";
        QTest::newRow("fast 6-8") << "camera131x97.bmp" << 1 << 6 << 8
                                  << "golden/camera131x97-fast-6-8.tyx";
    }

    void completedRun()
    {
        QFETCH(QString, image);
        QFETCH(int, method);
        QFETCH(int, contrastBits);
        QFETCH(int, brightnessBits);
        QFETCH(QString, golden);
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nMethod = method;
        settings.m_nContrastBits = contrastBits;
        settings.m_nBrightnessBits = brightnessBits;
        CTYXView* view = Open(image);
        QVERIFY(view);

        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(Checked(ID_START_STOP));
        QVERIFY(Enabled(ID_START_STOP));
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));  // the worker writes the code
        // A change of the settings during a run does not change it.
        settings.m_nContrastBits = contrastBits == 5 ? 6 : 5;
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);

        int expectedError = -1;
        const std::vector<uint8_t> expected = EncodeDirectly(
            view->GetDocument()->m_image, method, contrastBits, brightnessBits, expectedError);
        QCOMPARE(view->GetCodec().m_nImageError.load(), expectedError);
        const QString errorText = QStringLiteral("  Image error :      %1").arg(expectedError);
        QCOMPARE(view->GetStatusText(), errorText);
        QCOMPARE(Frame()->PaneText(0), errorText);
        // The figures' units are in the panes' tooltips (their texts stay as they are).
        QVERIFY(Frame()->Pane(0)->toolTip().contains(QStringLiteral("mean squared error")));
        QVERIFY(Frame()->Pane(2)->toolTip().contains(QStringLiteral("in seconds")));
        // The bar shows the end of the run, whatever its last tick saw.
        QCOMPARE(Frame()->ProgressPos(), 100);
        QCOMPARE(view->GetProgressPos(), 100);
        QVERIFY(!Checked(ID_START_STOP));
        QVERIFY(Enabled(ID_START_STOP));
        QVERIFY(Enabled(ID_FILE_SAVE_AS));
        QVERIFY(view->IsIdle());

        // A name without the extension is used as typed; an existing file is replaced.
        m_savePath = m_dir.filePath(QStringLiteral("run-%1").arg(QTest::currentDataTag()));
        {
            QFile old(m_savePath);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older file");
        }
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QVERIFY(m_messages.isEmpty());
        const std::vector<uint8_t> saved = ReadBytes(m_savePath);
        QCOMPARE(WithoutTime(saved), expected);
        QCOMPARE(WithoutTime(saved), WithoutTime(ReadBytes(TestData(golden))));
        // The run was short: the time of its last tick, in whole seconds.
        const uint16_t seconds = saved[10] | saved[11] << 8;
        QVERIFY(seconds < 120);
        QCOMPARE(FixedCode(view->GetDocument()).m_nEncodingTime, seconds);
        // Nothing else of the document changes.
        QVERIFY(view->GetDocument()->m_strPath.endsWith(image));
        QVERIFY(!view->GetDocument()->IsModified());
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).size() >= 1);
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));  // no temporary left
    }

    void monteCarloRun()
    {
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nMethod = 2;
        settings.m_nMCPercent = 40;
        settings.m_nContrastBits = 6;
        CTYXView* view = Open(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        QVERIFY(view->GetStatusText().startsWith(QStringLiteral("  Image error :      ")));
        m_savePath = m_dir.filePath(QStringLiteral("mc.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        CFile file(m_savePath.toStdString(), CFile::modeRead);
        CFractalCode code;
        QVERIFY(code.ReadCode(file));
        QCOMPARE(code.m_nContrastBits, 6);
        QCOMPARE(code.m_nBrightnessBits, 7);
        QCOMPARE(code.m_nWidth, uint16_t(131));
    }

    // A picture whose encode would take more memory than allowed is refused at Start, in a
    // message box, and no run begins.
    void encodeBeyondMemoryIsRefused()
    {
        Frame()->GetSettings().m_nFormat = 1;
        CTYXView* view = Open(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        view->SetMaxMemory(100000);
        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(!view->IsRunning());
        QVERIFY(!view->IsWorkerActive());
        QVERIFY(!Checked(ID_START_STOP));
        QVERIFY(Enabled(ID_START_STOP));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral(
                     "The image could not be encoded: encoding the picture of 131 x 97 pixels "
                     "in the adaptive format would take about 459 KiB of memory, more than the "
                     "98 KiB allowed")),
                 qPrintable(m_messages[0]));

        m_messages.clear();
        view->SetMaxMemory(0);
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        QVERIFY(m_messages.isEmpty());
        QVERIFY(Enabled(ID_FILE_SAVE_AS));
    }

    void saveFailureIsReported()
    {
        Frame()->GetSettings().m_nMethod = 1;
        CTYXView* view = Open(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);

        m_savePath = m_dir.filePath(QStringLiteral("no-such-folder/out.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QCOMPARE(m_messages,
                 QStringList{QString::fromStdString(
                     CFileException(CFileException::fileNotFound, m_savePath.toStdString())
                         .ErrorText())});
        QVERIFY(!QFileInfo::exists(m_savePath));

        // Cancel in the dialog does nothing.
        m_messages.clear();
        m_savePath.clear();
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QVERIFY(m_messages.isEmpty());
    }

    void timerAndStop()
    {
        CTYXView* view = OpenLongRun();
        QVERIFY(view);
        // The user-interface thread stays free while the worker encodes.
        qint64 longestGap = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
        });
        probe.start(10);

        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(Checked(ID_START_STOP));
        QTRY_VERIFY_WITH_TIMEOUT(!Frame()->PaneText(2).isEmpty(), 20000);
        // The panes follow the run from its first tenths of a second.
        QTRY_VERIFY_WITH_TIMEOUT(Frame()->PaneText(2) != QStringLiteral("  Elapsed Time :     0.0"),
                                 2000);
        QVERIFY2(QRegularExpression(QStringLiteral("^  Elapsed Time :     0\\.[1-9]$"))
                     .match(Frame()->PaneText(2))
                     .hasMatch(),
                 qPrintable(Frame()->PaneText(2)));
        static const QRegularExpression progress(
            QStringLiteral("^  Encoding \\.\\.\\.     (\\d+)%$"));
        // Tenths of a second while the run is short.
        static const QRegularExpression elapsed(
            QStringLiteral("^  Elapsed Time :     (\\d\\.\\d|\\d\\d+)$"));
        const QRegularExpressionMatch p = progress.match(Frame()->PaneText(0));
        QVERIFY2(p.hasMatch(), qPrintable(Frame()->PaneText(0)));
        QVERIFY(elapsed.match(Frame()->PaneText(2)).hasMatch());
        QCOMPARE(Frame()->ProgressPos(), p.captured(1).toInt());
        QCOMPARE(view->GetStatusText(), Frame()->PaneText(0));
        QCOMPARE(view->GetTimeText(), Frame()->PaneText(2));
        probe.stop();
        qInfo("longest gap between 10 ms probe ticks during the run: %lld ms", longestGap);

        Frame()->ExecuteCommand(ID_START_STOP);
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(Frame()->PaneText(2), QString());
        QCOMPARE(Frame()->ProgressPos(), 0);
        QVERIFY(!Checked(ID_START_STOP));
        // No second worker on the same code: Start waits until the stopping one has ended.
        if (view->IsWorkerActive())
            QVERIFY(!Enabled(ID_START_STOP));
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 60000);
        QTRY_VERIFY(Enabled(ID_START_STOP));
        QVERIFY(view->IsIdle());
        QCoreApplication::processEvents();
        // A stopped run shows no image error and leaves Save As as it was.
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(view->GetStatusText(), QString());
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        // The pane of the figures says the run was stopped, and that no code was made.
        QVERIFY2(Frame()->PaneText(3).startsWith(QStringLiteral("  Stopped after ")),
                 qPrintable(Frame()->PaneText(3)));
        QVERIFY(Frame()->PaneText(3).endsWith(QStringLiteral("no code was made")));
    }

    // After a completed run, a stopped later run must not leave a half-written code to save.
    void stoppedRerunKeepsCompletedCode()
    {
        Frame()->GetSettings().m_nMethod = 1;
        CTYXView* view = Open(QStringLiteral("camera128.bmp"));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        m_savePath = m_dir.filePath(QStringLiteral("first.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        const std::vector<uint8_t> first = ReadBytes(m_savePath);
        QVERIFY(!first.empty());
        QVERIFY(Frame()->PaneText(3).contains(QStringLiteral(" bytes, ")));

        Frame()->GetSettings().m_nMethod = 0;
        Frame()->GetSettings().m_nContrastBits = 6;
        view->GetRunContext().m_bReference = true;
        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(Checked(ID_START_STOP));
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        // The new run replaces the last one's figures at once, before its first tick.
        QCOMPARE(Frame()->PaneText(0), QStringLiteral("  Encoding ...     0%"));
        QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Elapsed Time :     0.0"));
        QCOMPARE(Frame()->PaneText(3), QString());
        QTest::qWait(200);
        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(Frame()->PaneText(3).startsWith(QStringLiteral("  Stopped after ")));
        QVERIFY(Frame()->PaneText(3).contains(QStringLiteral("Save As writes the last completed")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 60000);
        QTRY_VERIFY(Enabled(ID_FILE_SAVE_AS));  // stays enabled for the life of the view
        m_savePath = m_dir.filePath(QStringLiteral("second.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QCOMPARE(ReadBytes(m_savePath), first);
    }

    void threadPriority_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("priority");
        QTest::newRow("7 below normal") << 7 << int(THREAD_PRIORITY_BELOW_NORMAL);
        QTest::newRow("8 normal") << 8 << int(THREAD_PRIORITY_NORMAL);
    }

    void threadPriority()
    {
        QFETCH(int, setting);
        QFETCH(int, priority);
        Frame()->GetSettings().m_nThreadPriority = setting;
        CTYXView* view = OpenLongRun();
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 60000);
        // The run's context, read once the worker has ended: the search engine applies the
        // priority to all of its threads.
        QCOMPARE(view->GetCodec().m_nPriority, priority);
    }

    void closeDuringRun_data()
    {
        QTest::addColumn<bool>("waitForTick");
        QTest::newRow("after a timer tick") << true;
        QTest::newRow("at once after Start") << false;
    }

    void closeDuringRun()
    {
        QFETCH(bool, waitForTick);
        CTYXView* view = OpenLongRun();
        QVERIFY(view);
        QPointer<CTYXView> guard(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        if (waitForTick)
            QTRY_VERIFY_WITH_TIMEOUT(!view->GetTimeText().isEmpty(), 20000);
        QVERIFY(view->IsWorkerActive());
        QVERIFY(!view->IsIdle());

        // The window closes only after the worker has returned.
        QVERIFY(WindowOf(view)->close());
        QVERIFY(guard.isNull() || !guard->IsWorkerActive());
        QTRY_VERIFY(guard.isNull());
        QVERIFY(Frame()->MdiArea()->subWindowList().isEmpty());
        QVERIFY(!Enabled(ID_START_STOP));
    }

    void twoWindowsPanesFollowActive()
    {
        CTYXView* encoding = OpenLongRun();
        QVERIFY(encoding);
        Frame()->ExecuteCommand(ID_START_STOP);
        CTYXView* other = Open(QStringLiteral("camera128.bmp"));
        QVERIFY(other && other != encoding);
        QVERIFY(other->hasFocus());

        // The background run keeps its own texts without showing them.
        QTRY_VERIFY_WITH_TIMEOUT(!encoding->GetTimeText().isEmpty(), 20000);
        const QString firstTick = encoding->GetTimeText();
        QTRY_VERIFY_WITH_TIMEOUT(encoding->GetTimeText() != firstTick, 20000);
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(Frame()->PaneText(2), QString());
        QCOMPARE(Frame()->ProgressPos(), 0);
        QVERIFY(!Checked(ID_START_STOP));

        // Switching to it shows its latest texts at once.
        Frame()->MdiArea()->setActiveSubWindow(WindowOf(encoding));
        QTRY_VERIFY(encoding->hasFocus());
        QCOMPARE(Frame()->PaneText(0), encoding->GetStatusText());
        QCOMPARE(Frame()->PaneText(2), encoding->GetTimeText());
        QCOMPARE(Frame()->ProgressPos(), encoding->GetProgressPos());
        QVERIFY(Checked(ID_START_STOP));

        // Leaving it empties the panes.
        Frame()->MdiArea()->setActiveSubWindow(WindowOf(other));
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(Frame()->PaneText(2), QString());
        QCOMPARE(Frame()->ProgressPos(), 0);
        QVERIFY(!Checked(ID_START_STOP));
    }

    void arrowKeysScroll()
    {
        CTYXView* view = Open(QStringLiteral("camera256.bmp"));
        QVERIFY(view);
        QScrollBar* h = view->horizontalScrollBar();
        QScrollBar* v = view->verticalScrollBar();
        // The window opens at the size of its picture: nothing to scroll.
        QTRY_VERIFY(view->isVisible());
        QTRY_COMPARE(view->viewport()->size(), QSize(256, 256));
        QVERIFY(!h->isVisible() && !v->isVisible());
        WindowOf(view)->resize(160, 140);
        QCoreApplication::processEvents();
        QCOMPARE(view->GetLineSize(), QSize(2, 2));  // 256 / 10 / 10
        QCOMPARE(h->maximum(), 256 - view->viewport()->width());
        QCOMPARE(v->maximum(), 256 - view->viewport()->height());
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->GetScrollPosition(), QPoint(4, 2));
        QTest::keyClick(view, Qt::Key_Left);
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(view->GetScrollPosition(), QPoint(2, 0));
        QTest::keyClick(view, Qt::Key_Up);  // stops at the edge
        QTest::keyClick(view, Qt::Key_PageDown);
        QTest::keyClick(view, Qt::Key_A);
        QCOMPARE(view->GetScrollPosition(), QPoint(2, 0));
        QVERIFY(h->isVisible() && v->isVisible());

        // What is drawn follows the scroll position.
        const QImage shot = view->viewport()->grab().toImage();
        const CGrayImage& image = view->GetDocument()->m_image;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint8_t value = image.m_pPixels[y * 256 + x + 2];
                QCOMPARE(shot.pixel(x, y), qRgb(value, value, value));
            }
    }
};

QTEST_MAIN(TestSourceView)
#include "tst_sourceview.moc"
