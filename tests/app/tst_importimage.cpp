// The import library in the desktop program: Open keeps its own dispatch and messages for
// files that begin like a BMP, a little-endian TIFF or a TYX file and hands every other file
// to the import library; Import Image (Ctrl+I) reads any image through it; drop and command
// line follow Open; Save As of a decoded window writes BMP or PNG by the name.
#include "AppTestSupport.h"

#include "ImportImage.h"
#include "TYXDoc.h"
#include "TYXView.h"
#include "import/ImageImport.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>

namespace {

QString Fixture(const QString& name)
{
    return TestData(QStringLiteral("import/") + name);
}

// What the import library gives for a file, outside the program.
QByteArray Imported(const QString& path, QString* conversion = nullptr)
{
    CGrayImage image;
    const ImportResult r = ImportImageFile(QFile::encodeName(path).toStdString(), image);
    if (!r.ok)
        return {};
    if (conversion)
        *conversion = QString::fromStdString(r.conversion);
    return QByteArray(reinterpret_cast<const char*>(image.m_pPixels),
                      qsizetype(image.m_nWidth) * image.m_nHeight);
}

QByteArray Raster(const CTYXDoc* doc)
{
    return QByteArray(reinterpret_cast<const char*>(doc->m_image.m_pPixels),
                      qsizetype(doc->m_image.m_nWidth) * doc->m_image.m_nHeight);
}

// The strict readers' messages for a file they refuse, as Open has always shown them.
QStringList StrictMessages(const QString& path)
{
    MessageRecorder recorder;
    CFile file(QFile::encodeName(path).toStdString(), CFile::modeRead);
    CGrayImage image;
    std::unique_ptr<CCode> code;
    if (ReadFileContent(file, image, code) == FileContent::None)
        AfxMessageBox("Unsupported file format");
    return recorder.Texts();
}

}  // namespace

class TestImportImage : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The active window is a source window holding exactly the import library's picture: the
    // grey raster of the fixed grid, and beside it the colour of a colour file, which the
    // window shows.
    static void VerifyImportedWindow(RunningApp& app, const QString& path)
    {
        CChildFrame* child = app.ActiveChild();
        QVERIFY(child);
        const CTYXDoc* doc = child->GetActiveDocument();
        const QByteArray expected = Imported(path);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(Raster(doc), expected);
        ImportedPicture picture;
        const ImportResult result =
            ImportPictureFile(QFile::encodeName(path).toStdString(), picture);
        QVERIFY(result.ok);
        // A whole picture kept (alpha, more bits, metadata) is named by its own line.
        CPicture whole;
        const ImportResult full =
            ImportFullPictureFile(QFile::encodeName(path).toStdString(), whole);
        QCOMPARE(doc->m_pPicture != nullptr, full.ok && NeedsWholePicture(whole));
        const QString conversion =
            QString::fromStdString(doc->m_pPicture ? full.conversion : result.conversion);
        QCOMPARE(doc->m_bColor, picture.colour);
        auto* view = qobject_cast<CTYXView*>(child->GetActiveView());
        QVERIFY(view);
        const QImage shown = view->viewport()->grab().toImage();
        if (picture.colour) {
            const CColorImage& rgb = doc->m_colorImage;
            QCOMPARE(rgb.Width(), picture.rgb.Width());
            QCOMPARE(rgb.Height(), picture.rgb.Height());
            QVERIFY(std::memcmp(rgb.Pixels(), picture.rgb.Pixels(),
                                size_t(rgb.Width()) * rgb.Height() * 3) == 0);
            // A picture with alpha is shown whole: its own colour over the checkerboard.
            std::vector<uint8_t> whole, alpha;
            if (doc->m_pPicture)
                ShownSamples(*doc->m_pPicture, whole, alpha);
            for (const QPoint p : {QPoint(0, 0), QPoint(rgb.Width() - 1, rgb.Height() / 2)}) {
                const uint8_t* c = rgb.At(p.x(), p.y());
                if (alpha.empty()) {
                    QCOMPARE(shown.pixelColor(p), QColor(c[0], c[1], c[2]));
                    continue;
                }
                const size_t i = size_t(p.y()) * rgb.Width() + p.x();
                const QColor ground((((p.x() / 8) ^ (p.y() / 8)) ? CDisplayCopy::kCheckerWhite
                                                                 : CDisplayCopy::kCheckerGrey));
                const int a = alpha[i];
                const auto over = [a](int colour, int under) {
                    return (colour * a + under * (255 - a) + 127) / 255;
                };
                const QColor got = shown.pixelColor(p);
                QVERIFY2(std::abs(got.red() - over(whole[3 * i], ground.red())) <= 1 &&
                             std::abs(got.green() - over(whole[3 * i + 1], ground.green())) <= 1 &&
                             std::abs(got.blue() - over(whole[3 * i + 2], ground.blue())) <= 1,
                         qPrintable(got.name()));
            }
        } else {
            const uint8_t v = doc->m_image.m_pPixels[0];
            QCOMPARE(shown.pixelColor(0, 0), QColor(v, v, v));
        }
        QCOMPARE(doc->GetTitle(), QFileInfo(path).fileName());
        QCOMPARE(child->windowTitle(),
                 QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), conversion));
        QVERIFY(app.Frame()->Action(ID_START_STOP)->isEnabled());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QByteArray png = ReadFile(Fixture("png-rgba16.png"));
        QVERIFY(WriteFile(m_dir.filePath("cut.png"), png.left(png.size() / 2)));
    }

    void openRoutesByTheFirstBytes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("imported");  // else: refused with the messages below
        QTest::addColumn<QStringList>("messages");
        for (const char* name : {"png-rgba16.png", "jpeg-orient6.jpg", "webp-lossy.webp",
                                 "pnm-p6-16.ppm", "tiff-g8-mm.tif"})
            QTest::newRow(name) << Fixture(name) << true << QStringList();
        // Files that begin like the strict readers' keep their messages.
        for (const char* name : {"tiff-g8-lzw.tif", "bmp-rgb24.bmp"})
            QTest::newRow(name) << Fixture(name) << false << StrictMessages(Fixture(name));
        QTest::newRow("damaged PNG") << m_dir.filePath("cut.png") << false
                                     << QStringList{"cut.png: not a PNG file: the file ends early"};
    }

    void openRoutesByTheFirstBytes()
    {
        QFETCH(QString, path);
        QFETCH(bool, imported);
        QFETCH(QStringList, messages);
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.OpenThroughDialog(path);
        QCOMPARE(recorder.Texts(), messages);
        QCOMPARE(app.WindowCount(), imported ? 1 : 0);
        if (imported)
            VerifyImportedWindow(app, path);
        else
            QVERIFY(messages.size() >= 1);
    }

    // Import takes every image, the strict readers' files included.
    void importReadsEveryImage()
    {
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        int windows = 0;
        for (const QString& path : {Fixture("bmp-rgb24.bmp"), Fixture("tiff-g8-lzw.tif"),
                                    TestData("camera128.bmp"), Fixture("jpeg-cmyk.jpg")}) {
            app.m_nextOpenPath = path;
            QTest::keyClick(app.Frame(), Qt::Key_I, Qt::ControlModifier);
            QCOMPARE(app.WindowCount(), ++windows);
            VerifyImportedWindow(app, path);
        }
        QCOMPARE(app.m_openFilters.first(), QString::fromLatin1(CTYXApp::kImportFilter));
        QVERIFY(recorder.Texts().isEmpty());

        app.m_nextOpenPath = m_dir.filePath("cut.png");
        app.Frame()->ExecuteCommand(ID_FILE_IMPORT);
        QCOMPARE(app.WindowCount(), windows);
        QCOMPARE(recorder.Texts(), QStringList{"cut.png: not a PNG file: the file ends early"});
    }

    // Import Image says why a file is no image, with its name; Open of the same file keeps
    // the one message it gives every file it does not know.
    void importRefusalsNameTheFileAndTheReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("imported");
        QTest::newRow("empty") << "empty.png" << QByteArray() << "empty.png: the file is empty";
        QTest::newRow("random bytes named .png")
            << "random.png" << QByteArray("\x13\x37 no picture at all, only words")
            << "random.png: not an image: its first bytes begin no PNG, JPEG, TIFF, WebP, PNM "
               "or BMP file";
    }

    void importRefusalsNameTheFileAndTheReason()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, imported);
        const QString path = m_dir.filePath(name);
        QVERIFY(WriteFile(path, bytes));
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        app.m_nextOpenPath = path;
        app.Frame()->ExecuteCommand(ID_FILE_IMPORT);
        QCOMPARE(recorder.Texts(), QStringList{imported});
        recorder.Texts().clear();
        app.OpenThroughDialog(path);
        QCOMPARE(recorder.Texts(), QStringList{"Unsupported file format"});
        QCOMPARE(app.WindowCount(), 0);
    }

    void dropAndCommandLineFollowOpen()
    {
        {
            MessageRecorder recorder;
            RunningApp app({Fixture("jpeg-orient3.jpg"), Fixture("tiff-g8-lzw.tif")});
            QVERIFY(app.Started());
            QCOMPARE(app.WindowCount(), 1);
            VerifyImportedWindow(app, Fixture("jpeg-orient3.jpg"));
            QCOMPARE(recorder.Texts(), StrictMessages(Fixture("tiff-g8-lzw.tif")));
        }
        RunningApp app;
        QVERIFY(app.Started());
        MessageRecorder recorder;
        QVERIFY(DropFiles(app.Frame(), {Fixture("png-g16.png"), Fixture("bmp-rgb24.bmp")}));
        QTRY_COMPARE(app.WindowCount(), 1);
        QTRY_COMPARE(recorder.Texts(), StrictMessages(Fixture("bmp-rgb24.bmp")));
        VerifyImportedWindow(app, Fixture("png-g16.png"));
    }

    // An imported picture encodes like any other: the run completes and tells its error.
    void importedImageEncodes()
    {
        RunningApp app;
        QVERIFY(app.Started());
        app.Frame()->GetSettings().m_nMethod = 1;  // the fast search
        app.OpenThroughDialog(Fixture("jpeg-ycc.jpg"));
        auto* view = qobject_cast<CTYXView*>(app.ActiveChild()->GetActiveView());
        QVERIFY(view);
        app.Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 60000);
        QTRY_VERIFY(app.Frame()->Action(ID_FILE_SAVE_AS)->isEnabled());
        QVERIFY2(view->GetStatusText().startsWith(QStringLiteral("  Image error :")),
                 qPrintable(view->GetStatusText()));
    }

    // A colour file's grey picture is the grey import's, whether it is made from the colour
    // (8-bit RGB taken as it is) or read again (a JPEG's Y, a maxval or a depth rounded once).
    void colourFilesKeepTheGreyOfTheGreyImport()
    {
        QStringList paths;
        const QDir fixtures(TestData(QStringLiteral("import")));
        for (const QString& name : fixtures.entryList(
                 {"*.png", "*.jpg", "*.tif", "*.webp", "*.ppm", "*.bmp"}, QDir::Files))
            paths << fixtures.filePath(name);
        const QString maxval = m_dir.filePath("maxval100.ppm");
        QVERIFY(WriteFile(maxval, "P3\n2 1\n100\n1 2 3 99 50 7\n"));
        paths << maxval;
        int colour = 0;
        for (const QString& path : paths) {
            // The fixtures of damaged files (a profile cut short) are refused, as they must be.
            ImportedPicture read;
            if (!ImportPictureFile(QFile::encodeName(path).toStdString(), read).ok)
                continue;
            CTYXDoc doc;
            QString conversion;
            QVERIFY2(ImportIntoDocument(path, doc, conversion), qPrintable(path));
            if (!doc.m_bColor)
                continue;
            ++colour;
            QVERIFY2(Raster(&doc) == Imported(path), qPrintable(path));
        }
        QVERIFY(colour >= 20);

        // Where a second read is needed: the luma of the colour is not the grey import's.
        for (const QString& path : {Fixture("jpeg-ycc.jpg"), maxval}) {
            CTYXDoc doc;
            QString conversion;
            QVERIFY(ImportIntoDocument(path, doc, conversion));
            QByteArray luma(Raster(&doc).size(), 0);
            doc.m_colorImage.ToLuma(reinterpret_cast<uint8_t*>(luma.data()));
            QVERIFY2(luma != Raster(&doc), qPrintable(path));
        }
    }

    void decodedSaveAsWritesPngByTheName()
    {
        RunningApp app;
        QVERIFY(app.Started());
        app.OpenThroughDialog(TestData("golden/camera131x97-fast-6-8.tyx"));
        app.Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        const CTYXDoc* doc = app.ActiveChild()->GetActiveDocument();
        MessageRecorder recorder;
        for (const char* name : {"decoded.png", "decoded.bmp"}) {
            app.m_nextSavePath = m_dir.filePath(QString::fromLatin1(name));
            app.Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
            QCOMPARE(Imported(app.m_nextSavePath), Raster(doc));
        }
        QVERIFY(recorder.Texts().isEmpty());
        QVERIFY(ReadFile(m_dir.filePath("decoded.png")).startsWith("\x89PNG"));
        QVERIFY(ReadFile(m_dir.filePath("decoded.bmp")).startsWith("BM"));
        QCOMPARE(
            app.m_saveFilters.last(),
            QString("Bitmap Files (*.bmp)|*.bmp|PNG Files (*.png)|*.png|All Files (*.*)|*.*||"));
    }
};

QTEST_MAIN(TestImportImage)
#include "tst_importimage.moc"
