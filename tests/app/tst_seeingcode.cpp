// Seeing how a code works, in the real main frame: the figures of a run, the partition over
// the picture and the block under a click, the difference picture, and the decoded view
// stepping on its kept decoder (inline and on the worker) for both code formats.

#include "AppTestSupport.h"
#include "DecodeStepper.h"
#include "DifferencePicture.h"
#include "PartitionOverlay.h"
#include "TYXCompressedView.h"
#include "TYXDoc.h"
#include "TYXView.h"

#include "codec/CodeFormat.h"
#include "codec/fixed/FixedFormat.h"
#include "codec/fixed/FractalCodec.h"
#include "image/GrayImage.h"
#include "platform/File.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// How long a wait for a worker may take: generous, for the sanitizer builds on two cores.
constexpr int kWait = 60000;

std::unique_ptr<CCode> ReadCodeFile(const QString& path)
{
    CFile file(path.toStdString(), CFile::modeRead);
    return ReadAnyCode(file);
}

// A decode from the grey start, outside any view.
std::vector<uint8_t> DecodeDirectly(const CCode& code, double scale, int passes)
{
    CGrayImage raster;
    if (!DecodeCode(code, scale, passes, raster))
        return {};
    return Pixels(raster);
}

bool HaveAdaptive()
{
    return FindCodeFormat("adaptive") != nullptr;
}

// Writes a code of a format for a test image into `path`: false when the format is missing.
bool WriteCode(const QString& image, const char* format, const QString& path)
{
    if (!FindCodeFormat(format))
        return false;
    CGrayImage source;
    CFile in(TestData(image).toStdString(), CFile::modeRead);
    if (!source.ReadImage(in))
        return false;
    EncodeRequest request;
    request.format = std::string(format) == "fixed" ? EncodeRequest::Format::Fixed
                                                    : EncodeRequest::Format::Adaptive;
    request.method = Method::Fast;
    CRunContext run;
    EncodeFigures figures;
    std::unique_ptr<CCode> code = EncodeImage(source, request, run, figures);
    if (!code)
        return false;
    CFile out(path.toStdString(), CFile::modeCreate | CFile::modeWrite);
    return code->Write(out);
}

// A code's file with its encoding time cleared (the one thing a run's clock sets).
std::vector<uint8_t> FileBytes(const CCode& code)
{
    std::unique_ptr<CCode> copy = code.Clone();
    copy->SetEncodingTime(0);
    CMemFile file;
    if (!copy->Write(file))
        return {};
    return file.Data();
}

}  // namespace

class TestSeeingCode : public QObject {
    Q_OBJECT

    std::unique_ptr<CTYXApp> m_app;
    QStringList m_messages;
    QTemporaryDir m_dir;
    QString m_savePath;

    CMainFrame* Frame() const { return m_app->GetMainFrame(); }
    bool Enabled(int id) const { return Frame()->Action(id)->isEnabled(); }
    bool Checked(int id) const { return Frame()->Action(id)->isChecked(); }

    template <class View>
    View* Open(const QString& path)
    {
        if (!m_app->OpenDocumentFile(path))
            return nullptr;
        return qobject_cast<View*>(Frame()->ActiveView());
    }

    // A source window after a completed run with the settings of the frame.
    CTYXView* EncodedView(const QString& image)
    {
        auto* view = Open<CTYXView>(TestData(image));
        if (!view)
            return nullptr;
        return RunToTheEnd(Frame(), view, kWait) ? view : nullptr;
    }

    // The path of a code of the format for a test image, written once per test run.
    QString CodePath(const char* format, const QString& image = QStringLiteral("camera128.bmp"))
    {
        const QString path = m_dir.filePath(QStringLiteral("%1-%2.tyx").arg(image, format));
        if (!QFileInfo::exists(path) && !WriteCode(image, format, path))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        SetMessageSink(
            [this](const std::string& text) { m_messages << QString::fromStdString(text); });
        ui::SetSaveFileHandler([this](const QString&) { return m_savePath; });
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        m_messages.clear();
        m_savePath.clear();
        m_app = std::make_unique<CTYXApp>();
        QVERIFY(m_app->InitInstance({}));
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
        Frame()->GetSettings().m_nMethod = 1;  // fast: the runs here only need some code
    }

    void cleanup()
    {
        m_app.reset();
        CDecodeStepper::SetInlineWork(uint64_t(1) << 21);
        CDecodeStepper::SetKeptBytes(size_t(96) << 20);
    }

    // The figures of a run sit in pane 3: file size (the file Save As writes), bits per
    // pixel, ratio to the 8-bit source and the PSNR of a default decode.
    void figuresOfARun_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("fixed") << 0;
        QTest::newRow("adaptive") << 1;
    }

    void figuresOfARun()
    {
        QFETCH(int, format);
        if (format == 1 && !HaveAdaptive())
            QSKIP("no adaptive format in this build");
        Frame()->GetSettings().m_nFormat = format;
        CTYXView* view = EncodedView(QStringLiteral("camera128.bmp"));
        QVERIFY(view);
        QVERIFY(m_messages.isEmpty());
        m_savePath = m_dir.filePath(QStringLiteral("figures.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        const qint64 bytes = QFileInfo(m_savePath).size();
        std::unique_ptr<CCode> saved = ReadCodeFile(m_savePath);
        QVERIFY(saved);
        QCOMPARE(QString(saved->Format().Name()), QString(format == 1 ? "adaptive" : "fixed"));

        const QString text = Frame()->PaneText(3);
        QCOMPARE(text, view->GetFiguresText());
        const QRegularExpression pattern(QStringLiteral(
            R"(^  (\d+) bytes, ([\d.]+) bpp, ratio ([\d.]+) : 1, PSNR ([\d.]+) dB$)"));
        const QRegularExpressionMatch match = pattern.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QCOMPARE(match.captured(1).toLongLong(), bytes);
        QVERIFY(std::abs(match.captured(2).toDouble() - bytes * 8.0 / (128 * 128)) < 0.001);
        QVERIFY(std::abs(match.captured(3).toDouble() - 128.0 * 128 / bytes) < 0.01);

        const std::vector<uint8_t> decoded = DecodeDirectly(*saved, 1.0, -1);
        const std::vector<uint8_t> original = Pixels(view->GetDocument()->m_image);
        double sum = 0;
        for (size_t p = 0; p < original.size(); ++p)
            sum += (original[p] - decoded[p]) * (original[p] - decoded[p]);
        const double psnr = 10 * std::log10(255.0 * 255.0 * original.size() / sum);
        QVERIFY2(std::abs(match.captured(4).toDouble() - psnr) < 0.01, qPrintable(text));

        // Gone with the focus, back with it; a stopped rerun keeps the figures of the code.
        view->clearFocus();
        QCOMPARE(Frame()->PaneText(3), QString());
        view->setFocus(Qt::OtherFocusReason);
        QCOMPARE(Frame()->PaneText(3), text);
    }

    // The adaptive setting makes the source view encode an adaptive code on its worker, for
    // the rate asked, and Save As writes it.
    void adaptiveRunSaves()
    {
        if (!HaveAdaptive())
            QSKIP("no adaptive format in this build");
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nFormat = 1;
        settings.m_nTarget = 1;
        settings.m_dBitsPerPixel = 0.5;
        auto* view = Open<CTYXView>(TestData(QStringLiteral("camera256.bmp")));
        QVERIFY(view);
        Frame()->ExecuteCommand(ID_START_STOP);
        QVERIFY(Checked(ID_START_STOP));
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        QVERIFY(view->GetStatusText().startsWith(QStringLiteral("  Image error :      ")));
        QVERIFY(Enabled(ID_FILE_SAVE_AS));
        m_savePath = m_dir.filePath(QStringLiteral("adaptive.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        std::unique_ptr<CCode> saved = ReadCodeFile(m_savePath);
        QVERIFY(saved);
        QCOMPARE(QString(saved->Format().Name()), QString("adaptive"));
        // Near the asked rate (a target, not a promise to the bit).
        const double bpp = QFileInfo(m_savePath).size() * 8.0 / (256 * 256);
        QVERIFY2(bpp <= 0.5 * 1.1, qPrintable(QString::number(bpp)));
        QVERIFY(m_messages.isEmpty());
    }

    // The effort of the settings is the effort of the run: the view's code is the file that a
    // direct encode at that effort gives, which differs from the default effort's.
    void effortReachesTheRun()
    {
        if (!HaveAdaptive())
            QSKIP("no adaptive format in this build");
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nFormat = 1;
        settings.m_nEffort = 1;
        CTYXView* view = EncodedView(QStringLiteral("camera128.bmp"));
        QVERIFY(view);
        CGrayImage source;
        CFile in(TestData(QStringLiteral("camera128.bmp")).toStdString(), CFile::modeRead);
        QVERIFY(source.ReadImage(in));
        auto direct = [&](int effort) {
            EncodeRequest request = RequestOfSettings(settings);
            request.effort = effort;
            CRunContext run;
            EncodeFigures figures;
            const std::unique_ptr<CCode> code = EncodeImage(source, request, run, figures);
            return code ? FileBytes(*code) : std::vector<uint8_t>();
        };
        const std::vector<uint8_t> quickest = direct(1);
        QVERIFY(!quickest.empty());
        QVERIFY(FileBytes(*view->GetDocument()->m_pCode) == quickest);
        QVERIFY(direct(5) != quickest);
    }

    // A rate that no file reaches still gives the smallest file, and the figures say that it
    // lies above the rate asked for; a rate that is reached says nothing more.
    void unreachableRateIsNamedBesideTheFigures()
    {
        if (!HaveAdaptive())
            QSKIP("no adaptive format in this build");
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nFormat = 1;
        settings.m_nTarget = 1;
        settings.m_dBitsPerPixel = 0.01;  // 20 bytes for 128 x 128: less than the head
        CTYXView* view = EncodedView(QStringLiteral("camera128.bmp"));
        QVERIFY(view);
        QVERIFY2(view->GetFiguresText().endsWith(
                     QStringLiteral(" (the smallest file: above the 0.01 bpp asked for)")),
                 qPrintable(view->GetFiguresText()));
        QVERIFY(Enabled(ID_FILE_SAVE_AS));

        settings.m_dBitsPerPixel = 1;
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        QVERIFY2(!view->GetFiguresText().contains(QStringLiteral("asked for")),
                 qPrintable(view->GetFiguresText()));
    }

    // A click lands on the block under it (the last written where blocks overlap at the
    // right edge); that block's domain is the code's own; pane 3 names its map.
    void partitionClickInTheSourceView()
    {
        auto* view = EncodedView(QStringLiteral("camera131x97.bmp"));
        QVERIFY(view);
        QVERIFY(Enabled(ID_SHOW_PARTITION));
        QVERIFY(!Checked(ID_SHOW_PARTITION));
        view->ClickAt(QPoint(20, 20));  // not shown: a click selects nothing
        QCOMPARE(view->GetSelectedBlock(), -1);
        QTest::keyClick(Frame(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(Checked(ID_SHOW_PARTITION));
        QVERIFY(view->IsPartitionShown());

        const CFractalCode& code = FixedCode(view->GetDocument());
        const std::vector<uint16_t> xs = CFractalCodec::GridOrigins(131, 8);
        const std::vector<uint16_t> ys = CFractalCodec::GridOrigins(97, 8);
        struct Click {
            QPoint at;
            int column, row;
        };
        // 131 = 16 x 8 + 3: the last column starts at 123 and overlaps the one at 120.
        const Click clicks[] = {{{1, 0}, 0, 0},     {{7, 7}, 0, 0},     {{8, 7}, 1, 0},
                                {{122, 50}, 15, 6}, {{123, 50}, 16, 6}, {{130, 96}, 16, 12}};
        for (const Click& click : clicks) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, click.at);
            const int i = click.row * int(xs.size()) + click.column;
            QCOMPARE(view->GetSelectedBlock(), i);
            const BlockMap& m = view->GetPartition().Maps()[i];
            QCOMPARE(QPoint(m.x, m.y), QPoint(xs[click.column], ys[click.row]));
            QCOMPARE(QRect(m.domainX, m.domainY, m.domainWidth, m.domainHeight),
                     QRect(code.m_pDomainX[i], code.m_pDomainY[i], 16, 16));
            QCOMPARE(m.isometry, int(code.m_pIsometry[i]));
            QCOMPARE(Frame()->PaneText(3), CPartitionOverlay::Description(m));
            QVERIFY(Frame()->PaneText(3).contains(QString::fromStdString(m.numbers)));
        }
        // Beside the picture nothing is chosen and pane 3 shows the figures again.
        view->ClickAt(QPoint(140, 50));
        QCOMPARE(view->GetSelectedBlock(), -1);
        QCOMPARE(Frame()->PaneText(3), view->GetFiguresText());

        // Drawn in the block colour on the block edges, the picture elsewhere.
        const QImage shot = view->viewport()->grab().toImage();
        QCOMPARE(QColor(shot.pixel(8, 3)), CPartitionOverlay::BlockColour());
        QCOMPARE(QColor(shot.pixel(3, 16)), CPartitionOverlay::BlockColour());
        const uint8_t grey = view->GetDocument()->m_image.m_pPixels[3 * 131 + 3];
        QCOMPARE(shot.pixel(3, 3), qRgb(grey, grey, grey));
        Frame()->ExecuteCommand(ID_SHOW_PARTITION);
        QVERIFY(!Checked(ID_SHOW_PARTITION));
    }

    // At double size a click is taken back to the code's pixels, through the scrolling.
    void partitionClickInTheDecodedView_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("fixed") << "fixed";
        QTest::newRow("adaptive") << "adaptive";
    }

    void partitionClickInTheDecodedView()
    {
        QFETCH(QString, format);
        const QString path = CodePath(format.toLatin1().constData());
        if (path.isEmpty())
            QSKIP("format not in this build");
        Frame()->GetSettings().m_nSizeChoice = 1;
        auto* view = Open<CTYXCompressedView>(path);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->HasPartition(), kWait);
        Frame()->ExecuteCommand(ID_SHOW_PARTITION);
        QVERIFY(Checked(ID_SHOW_PARTITION));
        std::unique_ptr<CCode> code = ReadCodeFile(path);
        const std::vector<BlockMap> maps = code->Maps();
        QCOMPARE(int(view->GetPartition().Maps().size()), int(maps.size()));

        WindowOf(view)->resize(200, 200);
        QTRY_VERIFY_WITH_TIMEOUT(view->horizontalScrollBar()->maximum() > 0, kWait);
        view->horizontalScrollBar()->setValue(30);
        view->verticalScrollBar()->setValue(20);
        const QPoint origin = view->GetScrollPosition();
        for (const QPoint at : {QPoint(5, 5), QPoint(60, 33), QPoint(101, 77)}) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            const QPoint inCode = (at + origin) / 2;
            const int i = view->GetSelectedBlock();
            QVERIFY(i >= 0);
            const BlockMap& m = maps[i];
            QVERIFY(QRect(m.x, m.y, m.width, m.height).contains(inCode));
            const BlockMap& shown = view->GetPartition().Maps()[i];
            QCOMPARE(QRect(shown.domainX, shown.domainY, shown.domainWidth, shown.domainHeight),
                     QRect(m.domainX, m.domainY, m.domainWidth, m.domainHeight));
            QCOMPARE(Frame()->PaneText(3), CPartitionOverlay::Description(m));
        }
        // Not for a decoded view: its picture has no original to compare with.
        QVERIFY(!Enabled(ID_SHOW_DIFFERENCE));
    }

    // The fourth pane takes the rest of the bar after the three fixed ones, whatever its width.
    void fourthPaneFillsTheBar()
    {
        for (const int width : {900, 640}) {
            Frame()->resize(width, 500);
            QTRY_COMPARE_WITH_TIMEOUT(Frame()->statusBar()->width(), width, kWait);
            const QRect r = Frame()->Pane(3)->geometry();
            QCOMPARE(r.left(), 480);
            QVERIFY(r.width() >= 160);
            QVERIFY(width < 480 + 160 + 2 || r.right() >= width - 4);
            QCOMPARE(Frame()->Pane(3)->parentWidget(), Frame()->statusBar());
        }
        Frame()->SetPaneText(3, QStringLiteral("  a long line of figures"));
        QCOMPARE(Frame()->PaneText(3), QStringLiteral("  a long line of figures"));
        QCOMPARE(Frame()->Pane(3)->toolTip(), QStringLiteral("  a long line of figures"));

        // A line longer than the pane keeps the bar one line high: it is cut with an
        // ellipsis, and the whole of it is the tooltip (the text as set stays whole).
        const int oneLine = Frame()->statusBar()->height();
        const QRect fixed = Frame()->Pane(0)->geometry();
        QString maps;
        for (const char* plane : {"Y", "Cb", "Cr"})
            maps += QStringLiteral(
                        "  %1: block (320, 376) 8 x 4: s -0.875, mean 151.750, domain "
                        "(310, 376), isometry 0, 31 residual levels")
                        .arg(QLatin1String(plane));
        Frame()->SetPaneText(3, maps);
        auto* pane = qobject_cast<QLabel*>(Frame()->Pane(3));
        QVERIFY(pane);
        QCOMPARE(Frame()->PaneText(3), maps);
        QCOMPARE(pane->toolTip(), maps);
        QVERIFY(pane->text().endsWith(QChar(0x2026)));
        QVERIFY(pane->fontMetrics().horizontalAdvance(pane->text()) <=
                pane->contentsRect().width());
        QCOMPARE(pane->geometry().height(), fixed.height());
        QCOMPARE(Frame()->statusBar()->height(), oneLine);
        QCOMPARE(Frame()->Pane(0)->geometry(), fixed);  // the three panes stay where they are
        Frame()->SetPaneText(3, QStringLiteral("  short"));
        QCOMPARE(pane->text(), QStringLiteral("  short"));
        QCOMPARE(Frame()->statusBar()->height(), oneLine);
    }

    // 4 x 4 blocks at 1x do not blot the picture out: they are only tinted (the picture
    // shows through everywhere); at 4x their outlines are drawn in full.
    void smallBlocksAreTintedNotOutlined()
    {
        std::vector<BlockMap> maps;
        for (int y = 0; y < 64; y += 4)
            for (int x = 0; x < 64; x += 4) {
                BlockMap m;
                m.x = x;
                m.y = y;
                m.width = m.height = 4;
                maps.push_back(m);
            }
        CPartitionOverlay overlay;
        overlay.SetMaps(maps, 64, 64);
        const QColor grey(128, 128, 128);
        auto draw = [&](double scale) {
            const int side = int(64 * scale);
            QImage image(side, side, QImage::Format_RGB32);
            image.fill(grey);
            QPainter painter(&image);
            overlay.Draw(painter, scale, QRect(0, 0, side, side), -1);
            return image;
        };
        const QImage one = draw(1);
        int most = 0;
        for (int y = 0; y < 63; ++y)  // inside the border line on the right and bottom
            for (int x = 0; x < 63; ++x) {
                const QColor c = one.pixelColor(x, y);
                most = std::max({most, std::abs(c.red() - 128), std::abs(c.green() - 128),
                                 std::abs(c.blue() - 128)});
            }
        QVERIFY2(most > 0 && most < 40, qPrintable(QString::number(most)));
        const QImage four = draw(4);
        for (int k = 1; k < 16; ++k) {
            QCOMPARE(four.pixelColor(16 * k, 7), CPartitionOverlay::BlockColour());
            QCOMPARE(four.pixelColor(7, 16 * k), CPartitionOverlay::BlockColour());
        }
        QCOMPARE(four.pixelColor(7, 7), grey);
    }

    // The mark of a block's orientation follows the codec's isometries: the corner of the
    // domain that lands on the range block's top-left, and the way along its top edge.
    void orientationFollowsTheIsometry()
    {
        uint8_t block[64], turned[64];
        for (int p = 0; p < 64; ++p)
            block[p] = uint8_t(p);
        for (int k = 0; k < 8; ++k) {
            CFractalCodec::TransformBlock(block, turned, 8, k);
            QPoint corner, direction;
            CPartitionOverlay::Orientation(k, corner, direction);
            const QPoint start(turned[0] % 8, turned[0] / 8);
            QCOMPARE(start, corner * 7);
            QCOMPARE(QPoint(turned[1] % 8, turned[1] / 8) - start, direction);
        }
    }

    // Show Difference: 128 + 4 x (original - default decode), clipped; drawn instead of the
    // original while checked.
    void differencePicture()
    {
        auto* view = Open<CTYXView>(TestData(QStringLiteral("camera128.bmp")));
        QVERIFY(view);
        QVERIFY(!Enabled(ID_SHOW_DIFFERENCE));  // no run yet
        QVERIFY(!Enabled(ID_SHOW_PARTITION));
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(view->HasDifference(), kWait);
        QVERIFY(Enabled(ID_SHOW_DIFFERENCE));

        const std::vector<uint8_t> original = Pixels(view->GetDocument()->m_image);
        const std::vector<uint8_t> decoded = DecodeDirectly(*view->GetDocument()->m_pCode, 1, -1);
        const CPassPicture& difference = view->GetDifference();
        QCOMPARE(difference.width, uint16_t(128));
        QCOMPARE(difference.height, uint16_t(128));
        int clipped = 0;
        for (size_t p = 0; p < original.size(); ++p) {
            const int expected = std::clamp(128 + 4 * (original[p] - decoded[p]), 0, 255);
            QCOMPARE(int(difference.pixels[p]), expected);
            clipped += expected == 0 || expected == 255;
        }
        QVERIFY(clipped < int(original.size()));
        QCOMPARE(DifferencePixel(10, 200), uint8_t(0));
        QCOMPARE(DifferencePixel(200, 10), uint8_t(255));
        QCOMPARE(DifferencePixel(77, 77), uint8_t(128));

        const QString title = view->parentWidget()->windowTitle();
        Frame()->ExecuteCommand(ID_SHOW_DIFFERENCE);
        QVERIFY(Checked(ID_SHOW_DIFFERENCE));
        // The title says what the window shows, and goes back with it.
        QCOMPARE(view->parentWidget()->windowTitle(),
                 title + " - difference: source minus decoded, mid-grey for none");
        QImage shot = view->viewport()->grab().toImage();
        for (int p : {0, 129, 5000, 16383}) {
            const uint8_t v = difference.pixels[p];
            QCOMPARE(shot.pixel(p % 128, p / 128), qRgb(v, v, v));
        }
        Frame()->ExecuteCommand(ID_SHOW_DIFFERENCE);
        QVERIFY(!Checked(ID_SHOW_DIFFERENCE));
        QCOMPARE(view->parentWidget()->windowTitle(), title);
        shot = view->viewport()->grab().toImage();
        QCOMPARE(shot.pixel(1, 1), qRgb(original[129], original[129], original[129]));
    }

    // Each Next runs one pass on the kept picture: the same pixels as n passes from grey, for
    // every n; Previous gives the earlier pictures back. Both formats, at two sizes.
    void steppingEqualsDecodingFromGrey_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("sizeChoice");
        QTest::addColumn<double>("scale");
        QTest::newRow("fixed original") << "fixed" << 0 << 1.0;
        QTest::newRow("fixed four times") << "fixed" << 3 << 4.0;
        QTest::newRow("adaptive half") << "adaptive" << 2 << 0.5;
        QTest::newRow("adaptive four times") << "adaptive" << 3 << 4.0;
    }

    void steppingEqualsDecodingFromGrey()
    {
        QFETCH(QString, format);
        QFETCH(int, sizeChoice);
        QFETCH(double, scale);
        const QString path = CodePath(format.toLatin1().constData());
        if (path.isEmpty())
            QSKIP("format not in this build");
        Frame()->GetSettings().m_nSizeChoice = sizeChoice;
        auto* view = Open<CTYXCompressedView>(path);
        QVERIFY(view);
        QCOMPARE(view->GetScale(), scale);
        const CCode& code = *view->GetDocument()->m_pCode;
        const int passes = 12;
        for (int n = 1; n <= passes; ++n) {
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(view->GetIteration(), n);
            QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, scale, n));
        }
        for (int n = passes - 1; n >= 0; --n) {
            Frame()->ExecuteCommand(ID_PREV_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Iteration number      %1").arg(n));
            QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, scale, n));
        }
    }

    // An adaptive file in the decoded view: Next three times and Previous once give two
    // passes, as for the fixed grid, drawn before the command returns.
    void adaptiveNextThreeTimesPreviousOnce()
    {
        const QString path = CodePath("adaptive");
        if (path.isEmpty())
            QSKIP("no adaptive format in this build");
        auto* view = Open<CTYXCompressedView>(path);
        QVERIFY(view);
        QCOMPARE(QString(view->GetDocument()->m_pCode->Format().Name()), QString("adaptive"));
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        for (int i = 0; i < 3; ++i)
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Iteration number      3"));
        Frame()->ExecuteCommand(ID_PREV_ITERATION);
        QCOMPARE(view->GetIteration(), 2);
        QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Iteration number      2"));
        const std::vector<uint8_t> two = DecodeDirectly(*view->GetDocument()->m_pCode, 1, 2);
        QCOMPARE(Pixels(view->GetDocument()->m_image), two);
        const QImage shot = view->viewport()->grab().toImage();
        QCOMPARE(shot.pixel(64, 64),
                 qRgb(two[64 * 128 + 64], two[64 * 128 + 64], two[64 * 128 + 64]));
    }

    // A step too long for the user-interface thread runs on the worker: the command returns
    // at once with the step commands and Save As off (the worker writes the raster), and the
    // picture comes when it is made. The grey start of a large picture is made there too.
    void longStepRunsOnTheWorker_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("fixed") << "fixed";
        QTest::newRow("adaptive") << "adaptive";
    }

    void longStepRunsOnTheWorker()
    {
        QFETCH(QString, format);
        const QString path = format == "fixed"
                                 ? TestData(QStringLiteral("golden/camera131x97-fast-6-8.tyx"))
                                 : CodePath("adaptive", QStringLiteral("camera131x97.bmp"));
        if (path.isEmpty())
            QSKIP("format not in this build");
        CDecodeStepper::SetInlineWork(0);
        auto* view = Open<CTYXCompressedView>(path);
        QVERIFY(view);
        QVERIFY(view->IsStepping());
        QVERIFY(!view->IsShown());
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        QCOMPARE(view->GetTotalSize(), QSize(131, 97));  // the window has its size already
        QTRY_VERIFY_WITH_TIMEOUT(view->IsShown() && !view->IsStepping(), kWait);
        const CCode& code = *view->GetDocument()->m_pCode;
        const std::vector<uint8_t> grey = Pixels(view->GetDocument()->m_image);
        QCOMPARE(grey, DecodeDirectly(code, 1, 0));

        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QVERIFY(view->IsStepping());
        QVERIFY(Enabled(ID_NEXT_ITERATION));  // a click meanwhile is queued (see below)
        QVERIFY(!Enabled(ID_FILE_SAVE_AS));
        QCOMPARE(view->GetIteration(), 0);
        QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Iteration number      0"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
        QCOMPARE(view->GetIteration(), 1);
        QCOMPARE(Frame()->PaneText(2), QStringLiteral("  Iteration number      1"));
        QVERIFY(Enabled(ID_NEXT_ITERATION));
        QVERIFY(Enabled(ID_PREV_ITERATION));
        QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, 1));

        // Going back past the kept pictures recomputes from grey on the worker.
        CDecodeStepper::SetKeptBytes(3 * grey.size());
        for (int i = 0; i < 5; ++i) {
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
        }
        QCOMPARE(view->GetIteration(), 6);
        // Three pictures are kept (6, 5, 4); the recompute to 3 keeps 1 and 2 as well.
        for (int n = 5; n >= 0; --n) {
            Frame()->ExecuteCommand(ID_PREV_ITERATION);
            QCOMPARE(view->IsStepping(), n == 3 || n == 0);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, n));
        }
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
        QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, 1));
    }

    // A picture too large for the kept budget (the way a very large decode is held) is never
    // kept: each step shows the decoder's own picture, and going back decodes afresh.
    void pictureTooLargeToKeep()
    {
        CDecodeStepper::SetInlineWork(0);
        CDecodeStepper::SetKeptBytes(0);
        auto* view =
            Open<CTYXCompressedView>(CodePath("adaptive", QStringLiteral("camera131x97.bmp")));
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->IsShown() && !view->IsStepping(), kWait);
        const CCode& code = *view->GetDocument()->m_pCode;
        for (int n = 1; n <= 3; ++n) {
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, n));
            QCOMPARE(DisplayedRows(view->GetDisplayCopy()), DecodeDirectly(code, 1, n));
        }
        Frame()->ExecuteCommand(ID_PREV_ITERATION);
        QVERIFY(view->IsStepping());  // nothing kept to go back to
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
        QCOMPARE(view->GetIteration(), 2);
        QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, 2));
    }

    // Clicks during a step on the worker are queued: ten Next give ten passes, and a burst of
    // Previous and Next ends where its clicks lead, with the pixels of a decode from grey.
    void burstOfClicksIsQueued()
    {
        const QString path = TestData(QStringLiteral("golden/camera131x97-fast-6-8.tyx"));
        CDecodeStepper::SetInlineWork(0);
        auto* view = Open<CTYXCompressedView>(path);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->IsShown() && !view->IsStepping(), kWait);
        const CCode& code = *view->GetDocument()->m_pCode;
        struct Burst {
            int next, previous, expected;
        } bursts[] = {{10, 0, 10}, {1, 4, 7}, {0, 9, 0}};
        for (const Burst& b : bursts) {
            for (int i = 0; i < b.next; ++i)
                Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            for (int i = 0; i < b.previous; ++i)
                Frame()->ExecuteCommand(ID_PREV_ITERATION);
            QTRY_VERIFY_WITH_TIMEOUT(!view->IsStepping(), kWait);
            QCOMPARE(view->GetIteration(), b.expected);
            QCOMPARE(Frame()->PaneText(2),
                     QStringLiteral("  Iteration number      %1").arg(b.expected));
            QCOMPARE(Pixels(view->GetDocument()->m_image), DecodeDirectly(code, 1, b.expected));
        }
        QVERIFY(!Enabled(ID_PREV_ITERATION));
        QVERIFY(m_messages.isEmpty());
    }

    // Closing a window while its step runs cancels and waits for it; nothing arrives later.
    void closeDuringAStep()
    {
        CDecodeStepper::SetInlineWork(0);
        Frame()->GetSettings().m_nSizeChoice = 3;
        auto* view =
            Open<CTYXCompressedView>(TestData(QStringLiteral("golden/camera128-full-5-7.tyx")));
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->IsShown() && !view->IsStepping(), kWait);
        Frame()->ExecuteCommand(ID_NEXT_ITERATION);
        QVERIFY(view->IsStepping());
        QPointer<QMdiSubWindow> window = WindowOf(view);
        window->close();
        QVERIFY(window.isNull() || !window->isVisible());  // gone from the screen at once
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWait);
        QTest::qWait(50);
        QCOMPARE(int(Frame()->MdiArea()->subWindowList().size()), 0);
        QVERIFY(m_messages.isEmpty());
    }

private:
    static QMdiSubWindow* WindowOf(QWidget* view)
    {
        return qobject_cast<QMdiSubWindow*>(view->parentWidget());
    }
};

QTEST_MAIN(TestSeeingCode)
#include "tst_seeingcode.moc"
