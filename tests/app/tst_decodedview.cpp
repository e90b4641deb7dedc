// The decoded view in the real main frame: the grey start, stepping the passes, the size
// choices, Save As BMP and the status panes.

#include "AppTestSupport.h"
#include "ChildFrame.h"
#include "DocTemplate.h"
#include "MainFrame.h"
#include "TYXApp.h"
#include "TYXCompressedView.h"
#include "TYXDoc.h"
#include "UiSeam.h"
#include "ViewFactory.h"

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "image/GrayImage.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The panes are compared as whole strings, so the two leading blanks and the run of blanks before
// the number are part of what is checked.
QString IterationText(int n)
{
    // IterationText(3) gives the label, its blanks and then "3", with no padding of the number.
    return QStringLiteral("  Iteration number      %1").arg(n);
}

// What the decoder gives for a code, a factor and a number of passes, outside any view.
std::vector<uint8_t> DecodeDirectly(const CFractalCode& code, double factor, int passes,
                                    uint16_t width, uint16_t height)
{
    // Takes one byte a pixel; width is widened to size_t first, so the product is not formed in
    // int. The caller passes the size already scaled: a 131 x 97 code at factor 2.0 needs 262 and
    // 194 here.
    std::vector<uint8_t> raster(size_t(width) * height);
    CFractalCodec codec;
    // The factor has to be in the codec before RunDecoder is called with it. The codec is local,
    // so a decode made here neither reads nor disturbs what an open view holds.
    codec.m_dScale = factor;
    code.RunDecoder(codec, passes, raster.data(), width, height);
    return raster;
}

}  // namespace

// Tests of decoded windows, driven through the frame's commands and read back from the view, its
// document and the panes. Most open a stored code with Open; those that need a size no stored file
// has build one with OpenCode. Pixel results are checked against DecodeDirectly, which bypasses
// the view. QObject has to stay the first base, as moc requires.
class TestDecodedView : public QObject, public ViewSuite<CTYXCompressedView> {
    Q_OBJECT

    // A decoded window over a code made in the test (all maps zero).
    CTYXCompressedView* OpenCode(uint16_t width, uint16_t height)
    {
        // Takes the steps of opening a window without a file: document, code, frame, first update.
        // The code must be in the document before the frame is made and updated, because the view
        // takes its picture size from it.
        CDocTemplate decoded(&CreateDecodedView);
        auto doc = decoded.CreateNewDocument();
        doc->m_pCode = FixedFormat().Empty(width, height);  // contrast 5, brightness 7 bits
        // The move gives the document away, so doc must not be used after this line; tests reach
        // it through the view's GetDocument.
        CChildFrame* child = decoded.CreateNewFrame(std::move(doc));
        decoded.InitialUpdateFrame(child, Frame());
        // Gives nullptr when the active view is of another class, which is why callers check the
        // result first.
        return qobject_cast<CTYXCompressedView*>(child->GetActiveView());
    }

private slots:
    // The folder is a member of the suite object and so is shared by all its tests; files saved by
    // one test are still there for the next unless removed.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Runs before each test function and again before each data row, so no window, message or save
    // path carries over from the row before.
    void init() { QVERIFY(StartApp()); }

    // The old program must be gone before StartApp makes the next. StartApp assigns a new
    // RunningApp over the pointer, so an old one still held would be destroyed after the new one
    // had set its dialog handlers, and its destructor would clear them.
    void cleanup() { m_app.reset(); }

    void greyStart()
    {
        // Nothing is stepped in this test: it pins down the state right after opening, before any
        // pass has run.
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        QVERIFY(view->hasFocus());
        const CGrayImage& image = view->GetDocument()->m_image;
        QCOMPARE(image.m_nWidth, uint16_t(131));
        QCOMPARE(image.m_nHeight, uint16_t(97));
        QCOMPARE(view->GetIteration(), 0);
        // Before the first pass the raster is 131 * 97 = 12707 pixels, all of the value 205.
        QCOMPARE(Pixels(image), std::vector<uint8_t>(131 * 97, 205));

        QVERIFY(Enabled(ID_FILE_NEW));
        QVERIFY(Enabled(ID_FILE_OPEN));
        QVERIFY(Enabled(ID_FILE_SAVE_AS));
        // At pass 0 there is no earlier pass to go back to, while Next is open from the start.
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        QVERIFY(!Enabled(ID_START_STOP));
        QVERIFY(!Frame()->Action(ID_START_STOP)->isChecked());
        QVERIFY(Enabled(ID_NEXT_ITERATION));
        QVERIFY(Enabled(ID_APP_ABOUT));

        QCOMPARE(Frame()->PaneText(2), IterationText(0));
        QCOMPARE(Frame()->PaneText(0), QStringLiteral("  Encoding time      %1")
                                           .arg(view->GetDocument()->m_pCode->EncodingTime()));
        QVERIFY(Frame()->Pane(0)->toolTip().contains(QStringLiteral("whole seconds")));
        QCOMPARE(Frame()->ProgressPos(), 0);

        // Drawn grey at the origin, unsheared over the padded rows.
        const QImage shot = view->viewport()->grab().toImage();
        // The loop below reads up to pixel (130, 96), so the grabbed viewport must be at least as
        // large as the picture.
        QVERIFY(shot.width() >= 131 && shot.height() >= 97);
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 131; ++x)
                QCOMPARE(shot.pixel(x, y), qRgb(205, 205, 205));
        // Display rows are padded to a multiple of four bytes: 131 pixels take 132 bytes, so 97
        // rows take 12804 bytes and not 12707.
        QCOMPARE(view->GetDisplayCopy().BitsSize(), size_t(132 * 97));
    }

    void nextThreeTimesPreviousOnce()
    {
        // Three steps forward and one back must leave exactly what two passes give, in the
        // document, on the display and in the panes.
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        const CTYXDoc* doc = view->GetDocument();
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QVERIFY(Enabled(ID_PREV_ITERATION));
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QCOMPARE(Frame()->PaneText(2), IterationText(3));
        Frame()->ExecuteCommand(ID_PREV_ITERATION);

        // The count goes 0, 1, 2, 3 and back to 2; pixels are compared as well, since a right
        // number could stand beside a wrong picture.
        QCOMPARE(view->GetIteration(), 2);
        QCOMPARE(Frame()->PaneText(2), IterationText(2));
        QCOMPARE(Frame()->ProgressPos(), 0);
        // Factor 1.0 keeps the encoded size, so the raster is 131 x 97. These two passes run from
        // the start in a fresh codec, independent of the view's step back.
        const std::vector<uint8_t> twoPasses = DecodeDirectly(FixedCode(doc), 1.0, 2, 131, 97);
        QCOMPARE(Pixels(doc->m_image), twoPasses);
        // Redrawn before the command returned, with no event processed in between.
        QCOMPARE(DisplayedRows(view->GetDisplayCopy()), twoPasses);

        // Previous at 0 (disabled, but should it arrive) stays at 0 and shows the grey start.
        Frame()->ExecuteCommand(ID_PREV_ITERATION);
        // The second Previous takes the view from 1 to 0, where the action must become disabled.
        Frame()->ExecuteCommand(ID_PREV_ITERATION);
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        // Handed straight to the view, past the disabled action. The view must still report the
        // command as handled, and the count must stay at 0 rather than fall to -1.
        QVERIFY(view->OnCommand(ID_PREV_ITERATION));
        QCOMPARE(view->GetIteration(), 0);
        QCOMPARE(Frame()->PaneText(2), IterationText(0));
        QCOMPARE(Pixels(doc->m_image), std::vector<uint8_t>(131 * 97, 205));
    }

    void sizeChoice_data()
    {
        // Each row gives the setting, the passes to run and what must come out. An empty golden
        // name means that no stored bitmap is compared, and the title carries a suffix only where
        // the size differs from the encoded one.
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("passes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QString>("title");
        const QString name = QStringLiteral("camera131x97-fast-6-8.tyx");
        QTest::newRow("original") << 0 << 2 << QSize(131, 97) << 1.0 << QString() << name;
        QTest::newRow("double") << 1 << 3 << QSize(262, 194) << 2.0
                                << "golden/camera131x97-fast-6-8-3passes-double.bmp"
                                << name + " - double size, 262 x 194";
        // Halves are cut off, not rounded: 131 * 0.5 = 65.5 gives 65 and 97 * 0.5 = 48.5 gives 48.
        QTest::newRow("half") << 2 << 7 << QSize(65, 48) << 0.5
                              << "golden/camera131x97-fast-6-8-7passes-half.bmp"
                              << name + " - half size, 65 x 48";
        QTest::newRow("four times") << 3 << 2 << QSize(524, 388) << 4.0 << QString()
                                    << name + " - four times the size, 524 x 388";
    }

    void sizeChoice()
    {
        QFETCH(int, choice);
        QFETCH(int, passes);
        QFETCH(QSize, size);
        QFETCH(double, scale);
        QFETCH(QString, golden);
        QFETCH(QString, title);
        // Must be set before the file is opened, since the view takes its size choice at that
        // moment.
        Frame()->GetSettings().m_nSizeChoice = choice;
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        QCOMPARE(view->parentWidget()->windowTitle(), title);  // windows of one file told apart
        // Fixed for the life of the view.
        Frame()->GetSettings().m_nSizeChoice = (choice + 1) % 3;
        // The setting now differs from the row's choice in all four rows (0 to 1, 1 to 2, 2 to 0,
        // 3 to 1). A view that read it again while stepping would fail the size and scale checks
        // below.
        for (int i = 0; i < passes; ++i)
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        const CGrayImage& image = view->GetDocument()->m_image;
        QCOMPARE(QSize(image.m_nWidth, image.m_nHeight), size);
        QCOMPARE(view->GetScale(), scale);
        QCOMPARE(view->GetTotalSize(), size);
        // Checks the view's stepping one pass at a time against a single decoder run of the same
        // number of passes.
        QCOMPARE(Pixels(image), DecodeDirectly(FixedCode(view->GetDocument()), scale, passes,
                                               uint16_t(size.width()), uint16_t(size.height())));
        // The comparison above uses the present decoder on its expected side, so a change in the
        // decoder's own results could pass it. The stored bitmap is a fixed reference that would
        // show such a change.
        if (!golden.isEmpty()) {
            CGrayImage expected;
            CFile file(TestData(golden).toStdString(), CFile::modeRead);
            QVERIFY(expected.ReadImage(file));
            QCOMPARE(Pixels(image), Pixels(expected));
        }
    }

    void decodedSizes_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QSize>("encoded");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("double 256x200") << 1 << QSize(256, 200) << QSize(512, 400);
        // 257 * 0.5 = 128.5 becomes 128 and 199 * 0.5 = 99.5 becomes 99.
        QTest::newRow("half 257x199 truncates") << 2 << QSize(257, 199) << QSize(128, 99);
        // 2 * 32767 = 65534 is the largest doubled side that a 16-bit size can hold; the small
        // height of 8 keeps the raster near one megabyte.
        QTest::newRow("double 32767 fits") << 1 << QSize(32767, 8) << QSize(65534, 16);
    }

    void decodedSizes()
    {
        QFETCH(int, choice);
        QFETCH(QSize, encoded);
        QFETCH(QSize, decoded);
        Frame()->GetSettings().m_nSizeChoice = choice;
        // Only sizes matter here, so a code with empty maps is enough. The check for no messages
        // below shows that the size was accepted and not replaced.
        CTYXCompressedView* view = OpenCode(uint16_t(encoded.width()), uint16_t(encoded.height()));
        QVERIFY(view);
        const CGrayImage& image = view->GetDocument()->m_image;
        QCOMPARE(QSize(image.m_nWidth, image.m_nHeight), decoded);
        QVERIFY(m_messages.isEmpty());
    }

    // At factor 2 a side above 32767 would wrap in 16 bits: refused with a message, and the
    // image is shown at its own size instead of a wrong one.
    void sizeTooLargeIsRefused()
    {
        Frame()->GetSettings().m_nSizeChoice = 1;
        // 2 * 32768 = 65536 is one more than 16 bits can hold and would wrap to 0.
        CTYXCompressedView* view = OpenCode(32768, 16);
        QVERIFY(view);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(QStringLiteral("65536 x 32")), qPrintable(m_messages[0]));
        const CGrayImage& image = view->GetDocument()->m_image;
        QCOMPARE(QSize(image.m_nWidth, image.m_nHeight), QSize(32768, 16));
        // The scale has to fall back together with the size; a factor of 2.0 left beside a 32768 x
        // 16 raster would not match it.
        QCOMPARE(view->GetScale(), 1.0);
        // One step shows that the window still decodes after the refusal.
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QCOMPARE(view->GetIteration(), 1);
    }

    // At half size a side of one pixel would be empty: refused the same way.
    void emptySizeIsRefused()
    {
        Frame()->GetSettings().m_nSizeChoice = 2;
        // 1 * 0.5 is cut to 0 and 9 * 0.5 to 4, so one empty side is enough for the refusal even
        // though the other is not empty.
        CTYXCompressedView* view = OpenCode(1, 9);
        QVERIFY(view);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(QStringLiteral("0 x 4 pixels, an empty picture")),
                 qPrintable(m_messages[0]));
        const CGrayImage& image = view->GetDocument()->m_image;
        QCOMPARE(QSize(image.m_nWidth, image.m_nHeight), QSize(1, 9));
        QCOMPARE(view->GetScale(), 1.0);
    }

    // The format written: the one the name's extension says, else the chosen filter's (the
    // name as typed), BMP under "All Files".
    // A menu, and the menu bar the keyboard walks after Escape, take the focus for a moment:
    // the panes keep their texts. Focus that goes elsewhere empties them.
    void panesKeepTheirTextsThroughAMenu_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("kept");
        QTest::newRow("menu") << int(Qt::PopupFocusReason) << true;
        QTest::newRow("menu bar") << int(Qt::MenuBarFocusReason) << true;
        QTest::newRow("another window") << int(Qt::ActiveWindowFocusReason) << false;
    }

    void panesKeepTheirTextsThroughAMenu()
    {
        QFETCH(int, reason);
        QFETCH(bool, kept);
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        QTRY_VERIFY(view->hasFocus());
        // Panes 0, 2 and 3 hold the encoding time, the iteration number and the figures of the
        // code.
        const QStringList before = {Frame()->PaneText(0), Frame()->PaneText(2),
                                    Frame()->PaneText(3)};
        // Without this check, texts that were empty from the start would make the "kept" and the
        // emptied outcome look the same.
        QVERIFY(!before[0].isEmpty() && !before[1].isEmpty() && !before[2].isEmpty());
        // Only the event is sent and the real focus does not move, so the row tests nothing but
        // how the view treats the reason. sendEvent returns after the handler has run, so the
        // panes can be read at once.
        QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
        QApplication::sendEvent(view, &out);
        const QStringList after = {Frame()->PaneText(0), Frame()->PaneText(2),
                                   Frame()->PaneText(3)};
        const QStringList empty = {QString(), QString(), QString()};
        QCOMPARE(after, kept ? before : empty);
    }

    void saveAsFollowsTheFilter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");  // 0 Bitmap, 1 PNG, 2 All Files
        QTest::addColumn<bool>("png");
        // The extension decides when it names a known format, whatever its case, as ".PNG" shows.
        // With no extension, or one like ".v2" that names no picture format, the filter decides.
        QTest::newRow("PNG filter, no extension") << "plain" << 1 << true;
        QTest::newRow("Bitmap filter, no extension") << "plain" << 0 << false;
        QTest::newRow("All Files, no extension") << "plain" << 2 << false;
        QTest::newRow("PNG filter, .bmp typed") << "typed.bmp" << 1 << false;
        QTest::newRow("Bitmap filter, .PNG typed") << "typed.PNG" << 0 << true;
        QTest::newRow("PNG filter, another extension") << "typed.v2" << 1 << true;
    }

    void saveAsFollowsTheFilter()
    {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(bool, png);
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        const QString path = m_dir.filePath(name);
        // This handler answers the filter as well as the path, which the plain save handler set by
        // StartApp cannot do.
        ui::SetSaveFileChoiceHandler([&](const QString&, int& chosen) {
            chosen = filter;
            return path;
        });
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        // The handler refers to this function's locals, so it is removed before the first check
        // that could return early; left in place, it would outlive them.
        ui::SetSaveFileChoiceHandler({});
        QVERIFY(m_messages.isEmpty());
        const QByteArray bytes = ReadFile(path);
        // Of the two signatures exactly one must match. ReadFile gives an empty array for a file
        // that was not written, which matches neither, so the row fails then too.
        QCOMPARE(bytes.startsWith("\x89PNG"), png);
        QCOMPARE(bytes.startsWith("BM"), !png);
        QFile::remove(path);
    }

    void saveAsBitmap()
    {
        CTYXCompressedView* view = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);

        // A name without ".bmp" is used as typed; an existing file is replaced.
        m_savePath = m_dir.filePath(QStringLiteral("decoded"));
        {
            // The inner block closes the older file, and so flushes it, before the command
            // replaces it.
            QFile old(m_savePath);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older file");
        }
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QVERIFY(m_messages.isEmpty());
        // The same picture written to memory gives the expected bytes. The whole content is
        // compared, so older text left before or after the bitmap would fail.
        CMemFile expected;
        view->GetDocument()->m_image.WriteBitmap(expected);
        QFile saved(m_savePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QCOMPARE(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected.Data());
        // Reading the file back checks that the bytes form a usable bitmap, which a comparison
        // with the same writer's output cannot tell.
        CGrayImage reread;
        CFile file(m_savePath.toStdString(), CFile::modeRead);
        QVERIFY(reread.ReadImage(file));
        QCOMPARE(Pixels(reread), Pixels(view->GetDocument()->m_image));
        // The document keeps its own path and title.
        QVERIFY(
            view->GetDocument()->m_strPath.endsWith(QStringLiteral("camera131x97-fast-6-8.tyx")));
        QCOMPARE(view->GetDocument()->GetTitle(), QStringLiteral("camera131x97-fast-6-8.tyx"));

        // A file that cannot be written gives the standard text and leaves nothing behind.
        m_savePath = m_dir.filePath(QStringLiteral("missing/decoded.bmp"));
        // The folder "missing" does not exist in the scratch folder, so the file cannot be created
        // there.
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        // The list was empty until now, so comparing it whole also demands that just one message
        // was shown.
        QCOMPARE(m_messages,
                 QStringList{QString::fromStdString(
                     CFileException(CFileException::fileNotFound, m_savePath.toStdString())
                         .ErrorText())});
        QVERIFY(!QFileInfo::exists(m_savePath));
        // Hidden is needed because names that begin with a dot are otherwise left out of the list
        // on Unix; a leftover temporary file with such a name would go unnoticed.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    void panesFollowFocus()
    {
        CTYXCompressedView* first = Open(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        CTYXCompressedView* second = Open(QStringLiteral("golden/camera128-full-5-7.tyx"));
        QVERIFY(first && second && first != second);
        // The second file was opened last and its window is the active one, so both steps go to it
        // and the first view stays at pass 0.
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QCOMPARE(second->GetIteration(), 2);
        const QString secondTime = QStringLiteral("  Encoding time      %1")
                                       .arg(second->GetDocument()->m_pCode->EncodingTime());

        // Focus may arrive only once events are processed, hence the waiting check before the
        // panes are read.
        Frame()->MdiArea()->setActiveSubWindow(WindowOf(first));
        QTRY_VERIFY(first->hasFocus());
        QCOMPARE(Frame()->PaneText(2), IterationText(0));
        QCOMPARE(Frame()->PaneText(0), QStringLiteral("  Encoding time      %1")
                                           .arg(first->GetDocument()->m_pCode->EncodingTime()));
        QVERIFY(!Enabled(ID_PREV_ITERATION));

        // The second view has kept its own count of 2 while the first was active, and the panes
        // and the Previous action must follow it back.
        Frame()->MdiArea()->setActiveSubWindow(WindowOf(second));
        QTRY_VERIFY(second->hasFocus());
        QCOMPARE(Frame()->PaneText(2), IterationText(2));
        QCOMPARE(Frame()->PaneText(0), secondTime);
        QVERIFY(Enabled(ID_PREV_ITERATION));

        // Focus elsewhere empties the panes; coming back restores them.
        second->clearFocus();
        QCOMPARE(Frame()->PaneText(0), QString());
        QCOMPARE(Frame()->PaneText(2), QString());
        QCOMPARE(Frame()->ProgressPos(), 0);
        // Neither clearing nor setting the focus is followed by a wait: the panes must change
        // within the call itself.
        second->setFocus(Qt::OtherFocusReason);
        QCOMPARE(Frame()->PaneText(2), IterationText(2));
        QCOMPARE(Frame()->PaneText(0), secondTime);
    }
};

// Supplies main with the application object the widgets need. The class is declared in this source
// file, so the moc output has to be included below it.
QTEST_MAIN(TestDecodedView)
#include "tst_decodedview.moc"
