// Colour in the desktop program: a run of the adaptive code on a colour picture codes colour
// (the fixed grid its grey picture), the figures give the 6:1:1 PSNR, the difference is offered
// plane by plane; a colour code's window steps its colour picture at every size, saves it as
// RGB PNG or 24-bit BMP, draws the partition of each plane and names the maps of every plane
// under a click.

#include "AppTestSupport.h"
#include "DecodeStepper.h"
#include "DifferencePicture.h"
#include "PartitionOverlay.h"
#include "TYXCompressedView.h"
#include "TYXView.h"

#include "codec/CodeFormat.h"
#include "image/ImageMetrics.h"
#include "import/ImageImport.h"
#include "platform/File.h"

#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWait = 60000;

QString Fixture(const char* name)
{
    return TestData(QStringLiteral("import/") + QLatin1String(name));
}

std::vector<uint8_t> Bytes(const CColorImage& image)
{
    return std::vector<uint8_t>(image.Pixels(),
                                image.Pixels() + size_t(image.Width()) * image.Height() * 3);
}

CColorImage ImportColour(const QString& path)
{
    ImportedPicture picture;
    ImportPictureFile(QFile::encodeName(path).toStdString(), picture);
    return picture.rgb;
}

std::unique_ptr<CCode> ReadCodeFile(const QString& path)
{
    CFile file(QFile::encodeName(path).toStdString(), CFile::modeRead);
    return ReadAnyCode(file);
}

}  // namespace

class TestColour : public QObject, public ViewSuite<CTYXView> {
    Q_OBJECT

    // A colour code of a colour fixture, written once.
    QString ColourCode()
    {
        const QString path = m_dir.filePath(QStringLiteral("colour.tyx"));
        if (QFileInfo::exists(path))
            return path;
        const CColorImage source = ImportColour(Fixture("png-rgba8.png"));
        EncodeRequest request;
        request.format = EncodeRequest::Format::Adaptive;
        request.quality = 60;
        CFractalCodec run;
        EncodeFigures figures;
        std::unique_ptr<CCode> code = EncodeImage(source, request, run, figures);
        if (!code || code->Channels() != 3)
            return QString();
        CFile out(QFile::encodeName(path).toStdString(), CFile::modeCreate | CFile::modeWrite);
        code->Write(out);
        return path;
    }

    template <class View>
    View* OpenAs(const QString& path)
    {
        if (!m_app->App()->OpenDocumentFile(path))
            return nullptr;
        return qobject_cast<View*>(Frame()->ActiveView());
    }

    CTYXView* RunOn(const QString& path, int format)
    {
        Frame()->GetSettings().m_nFormat = format;
        Frame()->GetSettings().m_nMethod = 1;
        auto* view = OpenAs<CTYXView>(path);
        if (!view)
            return nullptr;
        return RunToTheEnd(Frame(), view, kWait) ? view : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { QVERIFY(StartApp()); }
    void cleanup()
    {
        m_app.reset();
        CDecodeStepper::SetInlineWork(uint64_t(1) << 21);
    }

    // The adaptive code's grey, chroma and tuning choices give the code the tool gives for
    // them (the encoding time aside, which the window measures itself).
    void greyAndChromaChoices_data()
    {
        QTest::addColumn<bool>("grey");
        QTest::addColumn<int>("chroma");
        QTest::addColumn<int>("tune");
        QTest::newRow("4:4:4") << false << 1 << 0;
        QTest::newRow("grey") << true << 0 << 0;
        QTest::newRow("tuned for PSNR") << false << 0 << 1;
    }

    void greyAndChromaChoices()
    {
        QFETCH(bool, grey);
        QFETCH(int, chroma);
        QFETCH(int, tune);
        Frame()->GetSettings().m_bGrey = grey;
        Frame()->GetSettings().m_nChroma = chroma;
        Frame()->GetSettings().m_nTune = tune;
        const QString path = Fixture("png-rgb8.png");  // opaque: coded as 8-bit RGB
        CTYXView* view = RunOn(path, 1);
        QVERIFY(view);
        CCode& code = *view->GetDocument()->m_pCode;
        QCOMPARE(code.Channels(), grey ? 1 : 3);
        if (!grey)
            QCOMPARE(code.FullChroma(), chroma == 1);

        EncodeRequest request = RequestOfSettings(Frame()->GetSettings());
        QVERIFY(request.tune ==
                (tune == 1 ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual));
        CFractalCodec run;
        EncodeFigures figures;
        std::unique_ptr<CCode> tool =
            grey ? EncodeImage(view->GetDocument()->m_image, request, run, figures)
                 : EncodeImage(ImportColour(path), request, run, figures);
        QVERIFY(tool);
        tool->SetEncodingTime(code.EncodingTime());
        CMemFile mine, theirs;
        code.Write(mine);
        tool->Write(theirs);
        QVERIFY(mine.Data() == theirs.Data());
    }

    // The adaptive code codes the colour: its file is a colour code, the figures give the
    // 6:1:1 PSNR of its default decode and the ratio to 24 bits a pixel; the difference
    // comes plane by plane, Y, Cb and Cr of both pictures unrounded.
    void adaptiveRunCodesColour()
    {
        const QString path = Fixture("png-rgb8.png");  // opaque: coded as 8-bit RGB
        CTYXView* view = RunOn(path, 1);
        QVERIFY(view);
        const CTYXDoc* doc = view->GetDocument();
        QVERIFY(doc->m_bColor);
        const CCode& code = *doc->m_pCode;
        QCOMPARE(code.Channels(), 3);
        CColorImage decoded;
        QVERIFY(DecodeCode(code, 1.0, -1, decoded));
        const ColorMetrics m = MeasureColor(doc->m_colorImage, decoded);
        QVERIFY2(
            view->GetFiguresText().contains(QString::asprintf("PSNR 6:1:1 %.2f dB", m.psnr611)),
            qPrintable(view->GetFiguresText()));
        QCOMPARE(Frame()->PaneText(3), view->GetFiguresText());

        m_savePath = m_dir.filePath(QStringLiteral("run.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        const std::unique_ptr<CCode> saved = ReadCodeFile(m_savePath);
        QVERIFY(saved);
        QCOMPARE(saved->Channels(), 3);

        // The difference of each plane, the luma's first.
        QCOMPARE(view->DifferencePlanes(), 3);
        QVERIFY(Enabled(ID_PLANE_CB));
        QVERIFY(Checked(ID_PLANE_Y));
        const std::array<CPassPicture, 3> expected =
            MakeColorDifference(doc->m_colorImage, decoded);
        Frame()->ExecuteCommand(ID_SHOW_DIFFERENCE);
        for (const int id : {ID_PLANE_Y, ID_PLANE_CB, ID_PLANE_CR}) {
            Frame()->ExecuteCommand(id);
            QVERIFY(Checked(id));
            QCOMPARE(view->GetDifference().pixels, expected[id - ID_PLANE_Y].pixels);
        }
        // One pixel by hand: Y of both pictures, unrounded, amplified around mid-grey.
        double ya, cba, cra, yb, cbb, crb;
        JfifYCbCr(doc->m_colorImage.At(5, 3), ya, cba, cra);
        JfifYCbCr(decoded.At(5, 3), yb, cbb, crb);
        const double v = std::clamp(std::floor(128 + 4 * (ya - yb) + 0.5), 0.0, 255.0);
        QCOMPARE(int(expected[0].pixels[3 * 37 + 5]), int(v));
        QVERIFY(m_messages.isEmpty());
    }

    // The fixed grid codes the grey picture of the colour file, the very raster the grey
    // import gives (as `tyx encode` does), and offers no plane choice.
    void fixedRunCodesTheGreyPicture()
    {
        const QString path = Fixture("png-rgb8.png");  // opaque: coded as 8-bit RGB
        CTYXView* view = RunOn(path, 0);
        QVERIFY(view);
        QCOMPARE(view->GetDocument()->m_pCode->Channels(), 1);
        CGrayImage grey;
        QVERIFY(ImportImageFile(QFile::encodeName(path).toStdString(), grey).ok);
        QCOMPARE(Pixels(view->GetDocument()->m_image), Pixels(grey));
        EncodeRequest request;
        request.format = EncodeRequest::Format::Fixed;
        request.method = Method::Fast;
        CFractalCodec run;
        EncodeFigures figures;
        const std::unique_ptr<CCode> direct = EncodeImage(grey, request, run, figures);
        QVERIFY(direct);
        QVERIFY(FixedCode(view->GetDocument()).TakeSnapshot() ==
                FixedCodeOf(*direct)->TakeSnapshot());
        QCOMPARE(view->DifferencePlanes(), 1);
        QVERIFY(!Enabled(ID_PLANE_Y));
        QVERIFY(!view->GetFiguresText().contains(QStringLiteral("6:1:1")));
    }

    // A colour code's window shows its colour picture after every pass at every size, on the
    // calling thread and on the worker, and Save As writes it as RGB PNG or 24-bit BMP.
    void decodedColourAtEverySize_data()
    {
        QTest::addColumn<int>("sizeChoice");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("original") << 0 << 1.0 << false;
        QTest::newRow("double, worker") << 1 << 2.0 << true;
        QTest::newRow("half") << 2 << 0.5 << false;
        QTest::newRow("four times, worker") << 3 << 4.0 << true;
    }

    void decodedColourAtEverySize()
    {
        QFETCH(int, sizeChoice);
        QFETCH(double, scale);
        QFETCH(bool, onWorker);
        const QString path = ColourCode();
        QVERIFY(!path.isEmpty());
        if (onWorker)
            CDecodeStepper::SetInlineWork(0);
        Frame()->GetSettings().m_nSizeChoice = sizeChoice;
        auto* view = OpenAs<CTYXCompressedView>(path);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->IsShown() && !view->IsStepping(), kWait);
        const CTYXDoc* doc = view->GetDocument();
        const CCode& code = *doc->m_pCode;
        QVERIFY(Frame()->PaneText(3).contains(QStringLiteral("adaptive colour code")));
        for (int passes = 0; passes <= 3; ++passes) {
            if (passes > 0)
                Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(view->GetIteration(), passes);
            CColorImage expected;
            QVERIFY(DecodeCode(code, scale, passes, expected));
            QVERIFY(doc->m_bColor);
            QCOMPARE(Bytes(doc->m_colorImage), Bytes(expected));
            QCOMPARE(view->GetDisplayCopy().BitCount(), 24);
            const QImage shown = view->viewport()->grab().toImage();
            const uint8_t* c = expected.At(expected.Width() / 2, expected.Height() / 2);
            QCOMPARE(shown.pixelColor(expected.Width() / 2, expected.Height() / 2),
                     QColor(c[0], c[1], c[2]));
        }
        for (const char* name : {"decoded.png", "decoded.bmp"}) {
            m_savePath = m_dir.filePath(QLatin1String(name));
            Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
            const QByteArray file = ReadFile(m_savePath);
            QCOMPARE(int(uint8_t(file[name[8] == 'p' ? 25 : 28])), name[8] == 'p' ? 2 : 24);
            QCOMPARE(Bytes(ImportColour(m_savePath)), Bytes(doc->m_colorImage));
        }
        QVERIFY(m_messages.isEmpty());
    }

    // Show Partition draws luma's blocks; a click names the map of every plane under it
    // (the chroma of 4:2:0 at half the picture's pixels); the plane choice is open where the
    // chroma partition differs from luma's and then draws the chosen plane's.
    void partitionOfEveryPlane()
    {
        const QString path = ColourCode();
        QVERIFY(!path.isEmpty());
        Frame()->GetSettings().m_nSizeChoice = 1;  // double: a click lands inside a block
        auto* view = OpenAs<CTYXCompressedView>(path);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->HasPartition() && !view->IsStepping(), kWait);
        QCOMPARE(view->PartitionPlanes(), 3);
        Frame()->ExecuteCommand(ID_SHOW_PARTITION);
        QCOMPARE(&view->GetPartition(), &view->GetPartition(0));

        const QPoint click(2 * 21 + 1, 2 * 13 + 1);  // picture pixel (21, 13)
        view->ClickAt(click);
        QString expected;
        const char* names[3] = {"Y", "Cb", "Cr"};
        for (int plane = 0; plane < 3; ++plane) {
            const int block = view->GetSelectedBlock(plane);
            QVERIFY(block >= 0);
            const BlockMap& m = view->GetPartition(plane).Maps()[block];
            QCOMPARE(m.plane, plane);
            const QPoint at = plane == 0 ? QPoint(21, 13) : QPoint(10, 6);  // 4:2:0
            QVERIFY(QRect(m.x, m.y, m.width, m.height).contains(at));
            expected += QStringLiteral("  %1:%2").arg(QLatin1String(names[plane]),
                                                      CPartitionOverlay::Description(m).mid(1));
        }
        QCOMPARE(Frame()->PaneText(3), expected);

        const bool differs = !view->GetPartition(1).SamePartition(view->GetPartition(0)) ||
                             !view->GetPartition(2).SamePartition(view->GetPartition(0));
        QCOMPARE(Enabled(ID_PLANE_CB), differs);
        if (differs) {
            Frame()->ExecuteCommand(ID_PLANE_CB);
            QCOMPARE(&view->GetPartition(), &view->GetPartition(1));
            QCOMPARE(view->GetSelectedBlock(), view->GetSelectedBlock(1));
        }
        QVERIFY(m_messages.isEmpty());
    }
};

QTEST_MAIN(TestColour)
#include "tst_colour.moc"
