// Opening files: the kind of window follows the first bytes, never the name; failures give
// exactly the expected message boxes; command line, drop and New use the same dispatch.
#include "AppTestSupport.h"

#include "CommandBoundary.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <new>

// Runs the program through each way of opening a file (the Open dialog, the command line, a drop
// and New) and checks the windows and message boxes that result. The test files are written once
// into a shared temporary directory, and the tests that open files each start a program of their
// own, so no window carries over. A recorder collects the message texts, which are compared as
// whole ordered lists, so an extra, lost or reordered box fails. The last two tests call the
// command wrapper and the filter conversion directly, without a window.
class TestOpenDispatch : public QObject {
    Q_OBJECT

private:
    // Shared by all the tests and removed with its files when the test object goes. A test that
    // changes or deletes a file should use a name of its own, as the New test does with again.tyx.
    QTemporaryDir m_dir;
    QString Temp(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test calls this once before the other slots. If a check fails here the tests are not run,
    // so none of them meets a half-written file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A TYX file under an image's name, a text file, a 24-bit BMP.
        QVERIFY(WriteFile(Temp("code.bmp"), ReadFile(TestData("golden/camera128-fast-5-7.tyx"))));
        QVERIFY(WriteFile(Temp("notes.txt"), "Just some notes, not a picture.\n"));
        // Format_RGB888 has no palette, so Qt saves it as a 24-bit BMP, which Open refuses with
        // two boxes.
        QImage colour(16, 16, QImage::Format_RGB888);
        colour.fill(QColor(10, 20, 30));
        QVERIFY(colour.save(Temp("colour24.bmp"), "BMP"));
        QVERIFY(WriteFile(Temp("empty.tyx"), QByteArray()));
        // Damaged TYX files: cut short, one byte changed, the head alone, a later version.
        const QByteArray tyx = ReadFile(TestData("conformance-v3/c-blobs150x100-420-q30.tyx"));
        // With more than 100 bytes, half the file is at least 50, well past the 12 bytes kept for
        // head.tyx. The two files are therefore cut at clearly different places.
        QVERIFY(tyx.size() > 100);
        QVERIFY(WriteFile(Temp("cut.tyx"), tyx.left(tyx.size() / 2)));
        QByteArray changed = tyx;
        // XOR with a value other than zero changes the byte whatever it held: 0x00 becomes 0x55
        // and 0xFF becomes 0xAA. The length stays the same, so the expected complaint is the
        // checksum, not an early end.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
        QVERIFY(WriteFile(Temp("changed.tyx"), changed));
        QVERIFY(WriteFile(Temp("head.tyx"), tyx.left(12)));
        QByteArray later = tyx;
        // The byte at index 3 is the one reported as the version. Nothing else in the file is
        // adjusted, and the row still expects the version message, not one about the checksum.
        later[3] = 9;
        QVERIFY(WriteFile(Temp("later.tyx"), later));
    }

    void open_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");  // "source", "decoded" or "" for no window
        QTest::addColumn<QStringList>("messages");

        // Never created by any test. Its row takes the expected text from CFileException itself,
        // built with the same encoded path, and expects that box alone, without "Unsupported file
        // format".
        const QString missing = Temp("no-such-file.bmp");
        QTest::newRow("8-bit BMP") << TestData("camera128.bmp") << "source" << QStringList();
        QTest::newRow("TIFF") << TestData("camera131x97.tif") << "source" << QStringList();
        QTest::newRow("TYX file named .bmp") << Temp("code.bmp") << "decoded" << QStringList();
        QTest::newRow("TYX file") << TestData("golden/camera131x97-fast-6-8.tyx") << "decoded"
                                  << QStringList();
        QTest::newRow("text file")
            << Temp("notes.txt") << "" << QStringList{"Unsupported file format"};
        QTest::newRow("empty file")
            << Temp("empty.tyx") << "" << QStringList{"Unsupported file format"};
        // A TYX file that cannot be read says why, with its name, before the usual box.
        const auto damaged = [](const char* reason) {
            // The order counts: the reason comes first, the general box second.
            return QStringList{QString::fromLatin1(reason), "Unsupported file format"};
        };
        QTest::newRow("TYX file cut short")
            << Temp("cut.tyx") << "" << damaged("cut.tyx: the file ends early");
        QTest::newRow("TYX file with a changed byte")
            << Temp("changed.tyx") << "" << damaged("changed.tyx: its checksum does not match");
        QTest::newRow("TYX head alone")
            << Temp("head.tyx") << "" << damaged("head.tyx: the file ends early");
        QTest::newRow("TYX file of a later version")
            << Temp("later.tyx") << ""
            << damaged("later.tyx: version 9 files are not supported by this version");
        QTest::newRow("24-bit BMP: two boxes")
            << Temp("colour24.bmp") << ""
            << QStringList{"Unsupported format of bitmap file", "Unsupported file format"};
        QTest::newRow("missing path")
            << missing << ""
            << QStringList{
                   QString::fromStdString(CFileException(CFileException::fileNotFound,
                                                         QFile::encodeName(missing).toStdString())
                                              .ErrorText())};
    }

    // Through the Open command and its dialog, as the user does it.
    void open()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QStringList, messages);

        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.OpenThroughDialog(path);

        // The list holds one entry, so this also shows that the dialog was asked for just once.
        QCOMPARE(app.m_openFilters,
                 QStringList{"All Formats |*.*|Image Files |*.bmp;*.tif|TYX Files |*.tyx||"});
        QCOMPARE(recorder.Texts(), messages);
        QCOMPARE(app.WindowCount(), kind.isEmpty() ? 0 : 1);
        // A refused file leaves no window, and everything below needs one.
        if (kind.isEmpty())
            return;
        CChildFrame* child = app.ActiveChild();
        QVERIFY(child);
        const CTYXDoc* doc = child->GetActiveDocument();
        QCOMPARE(doc->GetTitle(), QFileInfo(path).fileName());
        // The title is the bare file name; a picture that comes through the import library has its
        // conversion added in brackets.
        QCOMPARE(child->windowTitle(), QFileInfo(path).fileName());
        QCOMPARE(doc->m_strPath, QFileInfo(path).absoluteFilePath());
        QVERIFY(!doc->IsModified());
        QCOMPARE(app.Frame()->ActiveView(), child->GetActiveView());
        // A small picture is shown whole: the window opens at its size.
        const CTYXViewBase* view = child->GetActiveView();
        QVERIFY(!view->GetTotalSize().isEmpty());
        // At least as large, not equal: the frame may give the view more room than the picture
        // needs, but less would hide part of it.
        QVERIFY2(view->viewport()->width() >= view->GetTotalSize().width() &&
                     view->viewport()->height() >= view->GetTotalSize().height(),
                 qPrintable(QStringLiteral("viewport %1x%2")
                                .arg(view->viewport()->width())
                                .arg(view->viewport()->height())));
        if (kind == "source") {
            QVERIFY(doc->m_image.m_pPixels != nullptr);
            QVERIFY(doc->m_image.m_nWidth > 0);
        } else {
            QVERIFY(doc->m_pCode != nullptr);
            QVERIFY(FixedCode(doc).m_pContrast != nullptr);
            QVERIFY(FixedCode(doc).m_nWidth > 0);
        }
        // The kind of window shows in its commands: only a source window starts encoding.
        QCOMPARE(app.Frame()->Action(ID_START_STOP)->isEnabled(), kind == "source");
    }

    void cancelOpensNothing()
    {
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        // An empty path stands for a cancelled dialog. The filter count below proves that the
        // dialog was really shown.
        app.OpenThroughDialog(QString());
        QCOMPARE(app.m_openFilters.size(), 1);
        QCOMPARE(app.WindowCount(), 0);
        QVERIFY(recorder.Texts().isEmpty());
    }

    void sameFileTwiceGivesTwoWindows()
    {
        RunningApp app;
        QVERIFY(app.Started());
        const QString path = TestData("golden/camera128-fast-5-7.tyx");
        app.OpenThroughDialog(path);
        CChildFrame* first = app.ActiveChild();
        app.OpenThroughDialog(path);
        CChildFrame* second = app.ActiveChild();
        QCOMPARE(app.WindowCount(), 2);
        QVERIFY(first != second);
        // Two windows on one document would pass the check above, so the documents are compared as
        // well.
        QVERIFY(first->GetActiveDocument() != second->GetActiveDocument());
    }

    void commandLineUsesTheSameDispatch()
    {
        // The recorder must exist before the program here, because the paths are handed over at
        // construction and the refusal of notes.txt could otherwise be missed.
        MessageRecorder recorder;
        RunningApp app({Temp("code.bmp"), TestData("camera128.tif"), Temp("notes.txt")});
        QVERIFY(app.Started());
        QCOMPARE(app.WindowCount(), 2);
        QCOMPARE(recorder.Texts(), QStringList{"Unsupported file format"});
        // The last file that opened is the active one; the refused file after it does not change
        // that.
        QCOMPARE(app.ActiveChild()->windowTitle(), QString("camera128.tif"));
        QVERIFY(!app.App()->m_bStarting);
    }

    void dropUsesTheSameDispatch()
    {
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        QVERIFY(DropFiles(app.Frame(), {Temp("code.bmp"), Temp("notes.txt")}));
        // The files may be opened after the drop call has returned, so the window count and the
        // messages are polled, not read once.
        QTRY_COMPARE(app.WindowCount(), 1);
        QTRY_COMPARE(recorder.Texts(), QStringList{"Unsupported file format"});
        QCOMPARE(app.ActiveChild()->windowTitle(), QString("code.bmp"));
    }

    // New reopens the active decoded window's file; when the file has gone it gives
    // silently nothing, and the active window stays.
    void newReopensTheDecodedFile()
    {
        const QString path = Temp("again.tyx");
        // A copy in the temporary directory, since the test deletes the file later and must not
        // touch the shared test data.
        QVERIFY(WriteFile(path, ReadFile(TestData("golden/camera128-fast-5-7.tyx"))));
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.OpenThroughDialog(path);
        CChildFrame* first = app.ActiveChild();
        QVERIFY(first);

        // The first New goes through the keyboard shortcut, the second through the command itself,
        // so both routes are used.
        QTest::keyClick(app.Frame(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(app.WindowCount(), 2);
        CChildFrame* second = app.ActiveChild();
        QVERIFY(second != first);
        QCOMPARE(second->windowTitle(), QString("again.tyx"));
        QCOMPARE(second->GetActiveDocument()->m_strPath, first->GetActiveDocument()->m_strPath);

        QVERIFY(QFile::remove(path));
        app.Frame()->ExecuteCommand(ID_FILE_NEW);
        QCOMPARE(app.WindowCount(), 2);
        QCOMPARE(app.ActiveChild(), second);
        QVERIFY(recorder.Texts().isEmpty());
    }

    void commandBoundaryReportsRunningOutOfMemory()
    {
        MessageRecorder recorder;
        // RunCommand turns an exception into one message box and a false result; a command that
        // returns normally gives true and no box. Three calls therefore leave two messages, in the
        // order of the throws.
        QVERIFY(!RunCommand([] { throw std::bad_alloc(); }));
        QVERIFY(
            !RunCommand([] { throw CFileException(CFileException::accessDenied, "/x/y.tyx"); }));
        QVERIFY(RunCommand([] {}));
        // The parentheses around the list are needed: the preprocessor would take the comma inside
        // the braces as a separator between macro arguments.
        QCOMPARE(recorder.Texts(),
                 (QStringList{
                     "Out of memory.",
                     QString::fromStdString(
                         CFileException(CFileException::accessDenied, "/x/y.tyx").ErrorText())}));
    }

    void filtersInQtForm_data()
    {
        QTest::addColumn<QString>("mfc");
        QTest::addColumn<QString>("qt");
        // Names and patterns alternate between bars in the first form, while Qt wants the patterns
        // in brackets and ";;" between entries. So "*.bmp;*.tif" becomes "(*.bmp *.BMP *.tif
        // *.TIF)", with an upper-case twin for file systems that tell case apart, and "*.*"
        // becomes "*", which also matches names without a dot.
        QTest::newRow("open") << "All Formats |*.*|Image Files |*.bmp;*.tif|TYX Files |*.tyx||"
                              << "All Formats (*);;Image Files (*.bmp *.BMP *.tif *.TIF);;"
                                 "TYX Files (*.tyx *.TYX)";
        // Here the names already carry their patterns in brackets. These must be replaced, not
        // doubled: "Bitmap Files (*.bmp)" gives one bracket, not two.
        QTest::newRow("names with patterns") << "Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||"
                                             << "Bitmap Files (*.bmp *.BMP);;All Files (*)";
    }

    void filtersInQtForm()
    {
        QFETCH(QString, mfc);
        QFETCH(QString, qt);
        QCOMPARE(ui::ToQtFilter(mfc), qt);
    }
};

// The class is declared in a source file, so the moc output has to be included below for its slots
// to be found.
QTEST_MAIN(TestOpenDispatch)
#include "tst_opendispatch.moc"
