// How a whole picture looks: alpha over the checkerboard, colour through the file's ICC
// profile into sRGB, a deeper picture at 8 bits; in the display copy, in a decoded window of a
// code that keeps alpha and metadata, and in a source window of such a picture; a run of the
// program that keeps them through the version 4 code and Save As. The settings that ask for
// them reach the picture request.

#include "AppTestSupport.h"
#include "CompressionSettings.h"
#include "DocTemplate.h"
#include "SettingsDialog.h"
#include "TYXCompressedView.h"
#include "ViewFactory.h"

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "image/ColorImage.h"
#include "import/ImageImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QtTest>

#include <cstdlib>

namespace {

std::vector<uint8_t> Profile(const char* name)
{
    return ReadBytes(TestData(QStringLiteral("icc/") + QLatin1String(name)));
}

// The display copy drawn as a window draws it, on a red ground that must never show.
QImage Drawn(const CDisplayCopy& copy, int width, int height)
{
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::red);
    QPainter painter(&out);
    copy.Draw(painter);
    return out;
}

bool Near(QColor shown, int r, int g, int b, int tolerance)
{
    return std::abs(shown.red() - r) <= tolerance && std::abs(shown.green() - g) <= tolerance &&
           std::abs(shown.blue() - b) <= tolerance;
}

QColor Checker(int x, int y)
{
    return QColor(((x / 8) ^ (y / 8)) ? CDisplayCopy::kCheckerWhite : CDisplayCopy::kCheckerGrey);
}

// A code that keeps alpha and metadata around one of the 8-bit codes: the left half of its
// picture transparent, the right half opaque, 12 bits, lossless, the profile given.
class CWholeDecoder : public CCodeDecoder {
public:
    explicit CWholeDecoder(std::unique_ptr<CCodeDecoder> inner) : m_inner(std::move(inner))
    {
        const CGrayImage& picture = m_inner->Picture();
        m_alpha.Allocate(picture.m_nWidth, picture.m_nHeight);
        for (int y = 0; y < picture.m_nHeight; ++y)
            for (int x = 0; x < picture.m_nWidth; ++x)
                m_alpha.m_pPixels[y * picture.m_nWidth + x] = x < picture.m_nWidth / 2 ? 0 : 255;
    }
    void Pass() override { m_inner->Pass(); }
    int Passes() const override { return m_inner->Passes(); }
    const CGrayImage& Picture() const override { return m_inner->Picture(); }
    const CColorImage* ColorPicture() const override { return m_inner->ColorPicture(); }
    const CGrayImage* AlphaPicture() const override { return &m_alpha; }

private:
    std::unique_ptr<CCodeDecoder> m_inner;
    CGrayImage m_alpha;
};

class CWholeCode : public CCode {
public:
    CWholeCode(std::unique_ptr<CCode> inner, std::vector<uint8_t> icc) : m_inner(std::move(inner))
    {
        m_metadata.icc = std::move(icc);
        m_metadata.exif = {'I', 'I', '*', 0};
    }
    const CCodeFormat& Format() const override { return m_inner->Format(); }
    uint16_t Width() const override { return m_inner->Width(); }
    uint16_t Height() const override { return m_inner->Height(); }
    uint16_t EncodingTime() const override { return m_inner->EncodingTime(); }
    int Channels() const override { return m_inner->Channels(); }
    bool FullChroma() const override { return m_inner->FullChroma(); }
    void SetEncodingTime(uint16_t seconds) override { m_inner->SetEncodingTime(seconds); }
    int Depth() const override { return 12; }
    bool HasAlpha() const override { return true; }
    bool Lossless() const override { return true; }
    const PictureMetadata* Metadata() const override { return &m_metadata; }
    bool Write(CFile& file) override { return m_inner->Write(file); }
    std::unique_ptr<CCode> Clone() const override
    {
        return std::make_unique<CWholeCode>(m_inner->Clone(), m_metadata.icc);
    }
    std::vector<std::string> Describe() const override { return m_inner->Describe(); }
    std::vector<BlockMap> Maps() const override { return m_inner->Maps(); }
    std::unique_ptr<CCodeDecoder> StartDecode(double scale, int threads) const override
    {
        auto inner = m_inner->StartDecode(scale, threads);
        return inner ? std::make_unique<CWholeDecoder>(std::move(inner)) : nullptr;
    }
    int DefaultPasses() const override { return m_inner->DefaultPasses(); }
    bool OffersScale(double scale) const override { return scale == 1.0; }

private:
    std::unique_ptr<CCode> m_inner;
    PictureMetadata m_metadata;
};

}  // namespace

class TestPictureLook : public QObject, public ViewSuite<CTYXCompressedView> {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { QVERIFY(StartApp()); }
    void cleanup() { m_app.reset(); }

    // Transparent pixels show the checkerboard, opaque ones their colour, a half-transparent
    // one the two mixed; grey and colour alike, and without alpha no checkerboard at all.
    void alphaOverCheckerboard_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("withAlpha");
        QTest::newRow("rgb") << 3 << true;
        QTest::newRow("grey") << 1 << true;
        QTest::newRow("rgb opaque") << 3 << false;
    }
    void alphaOverCheckerboard()
    {
        QFETCH(int, channels);
        QFETCH(bool, withAlpha);
        const int w = 24, h = 16;
        std::vector<uint8_t> pixels(size_t(w) * h * channels);
        std::vector<uint8_t> alpha(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[(size_t(y) * w + x) * channels];
                p[0] = 20;  // R 20, G 90, B 160; grey 20
                if (channels == 3) {
                    p[1] = 90;
                    p[2] = 160;
                }
                alpha[size_t(y) * w + x] = x < 8 ? 0 : x < 16 ? 128 : 255;
            }
        CDisplayCopy copy;
        copy.BuildRgba(pixels.data(), channels, withAlpha ? alpha.data() : nullptr, w, h, {});
        QCOMPARE(copy.BitCount(), 32);
        QCOMPARE(copy.HasAlpha(), withAlpha);
        QVERIFY(copy.ProfileNote().isEmpty());
        const QImage shown = Drawn(copy, w, h);
        const QColor colour = channels == 3 ? QColor(20, 90, 160) : QColor(20, 20, 20);
        for (int y : {0, 9, 15}) {
            // Rows top-down as given, although the copy keeps them bottom-up.
            QCOMPARE(shown.pixelColor(20, y), colour);
            if (!withAlpha) {
                QCOMPARE(shown.pixelColor(3, y), colour);
                continue;
            }
            QCOMPARE(shown.pixelColor(3, y), Checker(3, y));
            const QColor ground = Checker(12, y);
            const QColor mixed = shown.pixelColor(12, y);
            QVERIFY2(
                Near(mixed, (ground.red() + colour.red()) / 2,
                     (ground.green() + colour.green()) / 2, (ground.blue() + colour.blue()) / 2, 2),
                qPrintable(mixed.name()));
        }
    }

    // Colours go through the profile into sRGB: known colours of Display P3, Adobe RGB and a
    // gamma-1.8 table profile (the fixtures of tests/data/icc), with a `para` curve, a one-gamma
    // `curv` and a `curv` table, and a grey profile's; a profile Qt does not read leaves the
    // colours as they are.
    void profileToSrgb_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QColor>("source");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<bool>("read");
        // sRGB's red in Display P3 is about (234, 51, 35), its red and green in Adobe RGB about
        // (219, 0, 0) and (144, 255, 60); grey 128 at gamma 1.8 is sRGB's 146.
        QTest::newRow("p3 red") << "p3-para.icc" << QColor(234, 51, 35) << QColor(255, 0, 0)
                                << true;
        QTest::newRow("p3 grey") << "p3-para.icc" << QColor(128, 128, 128) << QColor(128, 128, 128)
                                 << true;
        QTest::newRow("adobe red")
            << "adobe-gamma.icc" << QColor(219, 0, 0) << QColor(255, 0, 0) << true;
        QTest::newRow("adobe green")
            << "adobe-gamma.icc" << QColor(144, 255, 60) << QColor(0, 255, 0) << true;
        QTest::newRow("table grey")
            << "wide-table.icc" << QColor(128, 128, 128) << QColor(146, 146, 146) << true;
        QTest::newRow("grey profile")
            << "grey-gamma.icc" << QColor(128, 128, 128) << QColor(146, 146, 146) << true;
        QTest::newRow("lookup table")
            << "lut-only.icc" << QColor(234, 51, 35) << QColor(234, 51, 35) << false;
    }
    void profileToSrgb()
    {
        QFETCH(QString, profile);
        QFETCH(QColor, source);
        QFETCH(QColor, expected);
        QFETCH(bool, read);
        const std::vector<uint8_t> icc = Profile(profile.toLatin1().constData());
        QVERIFY(!icc.empty());
        const uint8_t rgb[3] = {uint8_t(source.red()), uint8_t(source.green()),
                                uint8_t(source.blue())};
        CDisplayCopy copy;
        copy.BuildRgba(rgb, 3, nullptr, 1, 1, icc);
        const QColor shown = Drawn(copy, 1, 1).pixelColor(0, 0);
        QVERIFY2(Near(shown, expected.red(), expected.green(), expected.blue(), 2),
                 qPrintable(shown.name()));
        QCOMPARE(copy.ProfileNote().contains(QLatin1String("not read")), !read);
        QVERIFY(!copy.ProfileNote().isEmpty());
    }

    // A decoded window of a code with alpha and a profile: the checkerboard where it is
    // transparent, the colour through the profile where it is opaque, at every pass, and the
    // info pane names depth, alpha, lossless and the boxes.
    void decodedWindowWithAlphaAndProfile()
    {
        const int w = 32, h = 16;
        CColorImage source(w, h);
        for (int i = 0; i < w * h; ++i) {
            source.Pixels()[3 * i] = 234;
            source.Pixels()[3 * i + 1] = 51;
            source.Pixels()[3 * i + 2] = 35;
        }
        EncodeRequest request;
        request.format = EncodeRequest::Format::Adaptive;
        request.quality = 95;
        CRunContext run;
        EncodeFigures figures;
        std::unique_ptr<CCode> inner = EncodeImage(source, request, run, figures);
        QVERIFY(inner);

        CDocTemplate decoded(&CreateDecodedView);
        auto doc = decoded.CreateNewDocument();
        doc->m_pCode = std::make_unique<CWholeCode>(std::move(inner), Profile("p3-para.icc"));
        CChildFrame* child = decoded.CreateNewFrame(std::move(doc));
        decoded.InitialUpdateFrame(child, Frame());
        auto* view = qobject_cast<CTYXCompressedView*>(child->GetActiveView());
        QVERIFY(view);
        QTRY_VERIFY(view->IsShown() && !view->IsStepping());
        const QString info = Frame()->PaneText(3);
        for (const char* fact : {"12 bits", "alpha", "lossless", "ICC profile", "EXIF",
                                 "TYX test Display P3 shown in sRGB"})
            QVERIFY2(info.contains(QLatin1String(fact)), qPrintable(info));
        QVERIFY(!info.contains(QLatin1String("XMP")));
        for (int passes = 0; passes <= 2; ++passes) {
            if (passes > 0)
                Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY(!view->IsStepping());
            QCOMPARE(view->GetDisplayCopy().BitCount(), 32);
            QVERIFY(view->GetDisplayCopy().HasAlpha());
            const QImage shot = view->viewport()->grab().toImage();
            for (int y : {2, 10}) {
                QCOMPARE(shot.pixelColor(5, y), Checker(5, y));
                QCOMPARE(shot.pixelColor(12, y), Checker(12, y));
            }
        }
        // After its default passes the picture is the encoder's, about P3's (234, 51, 35):
        // shown about sRGB's red.
        const QImage shot = view->viewport()->grab().toImage();
        QVERIFY2(Near(shot.pixelColor(24, 8), 255, 0, 0, 8),
                 qPrintable(shot.pixelColor(24, 8).name()));
        QVERIFY(m_messages.isEmpty());
    }

    // A source window of a whole picture (16 bits, RGBA, with a profile) shows it at 8 bits
    // (each sample the nearest of 256 levels) over the checkerboard, through its profile.
    void sourceWindowOfWholePicture()
    {
        const int w = 24, h = 8;
        auto doc = std::make_unique<CTYXDoc>();
        doc->m_bColor = true;
        doc->m_colorImage = CColorImage(w, h);
        doc->m_image.Allocate(w, h);
        auto picture = std::make_unique<CPicture>();
        picture->Allocate(w, h, 4, 16);
        for (int i = 0; i < w * h; ++i) {
            uint16_t* p = &picture->samples[size_t(i) * 4];
            p[0] = 0x1280;  // 4736 / 65535 * 255 = 18.43: level 18
            p[1] = 0x8000;  // 127.50: level 128
            p[2] = 0xffff;  // 255
            p[3] = (i % w) < 8 ? 0 : 0xffff;
        }
        picture->metadata.icc = Profile("adobe-gamma.icc");
        doc->m_icc = picture->metadata.icc;
        doc->m_pPicture = std::move(picture);
        CDocTemplate source(&CreateSourceView);
        CChildFrame* child = source.CreateNewFrame(std::move(doc));
        source.InitialUpdateFrame(child, Frame());
        auto* view = qobject_cast<CTYXView*>(child->GetActiveView());
        QVERIFY(view);
        const QImage shot = view->viewport()->grab().toImage();
        QCOMPARE(shot.pixelColor(2, 3), Checker(2, 3));
        // The same colour at 8 bits shown through the same profile by the display copy.
        const uint8_t rgb[3] = {18, 128, 255};
        CDisplayCopy expected;
        expected.BuildRgba(rgb, 3, nullptr, 1, 1, Profile("adobe-gamma.icc"));
        QCOMPARE(shot.pixelColor(16, 3), Drawn(expected, 1, 1).pixelColor(0, 0));
        QVERIFY(shot.pixelColor(16, 3) != QColor(18, 128, 255));  // the profile was applied
    }

    // A run of the adaptive code on a picture with alpha and 16 bits (lossless, or at 12 bits
    // with the default lossless alpha) makes a version 4 code that keeps them; its file opens
    // into a decoded window over the checkerboard, and Save As PNG writes the alpha back as
    // the source held it, and the depth.
    void runKeepsTheWholePicture_data()
    {
        QTest::addColumn<bool>("lossless");
        QTest::newRow("lossless") << true;
        QTest::newRow("12 bits, alpha lossless") << false;
    }
    void runKeepsTheWholePicture()
    {
        QFETCH(bool, lossless);
        const QString source = TestData(QStringLiteral("import/png-rgba16.png"));
        CompressionSettings& settings = Frame()->GetSettings();
        settings.m_nFormat = 1;
        settings.m_bLossless = lossless;
        QVERIFY(m_app->App()->OpenDocumentFile(source));
        auto* view = qobject_cast<CTYXView*>(Frame()->ActiveView());
        QVERIFY(view && view->GetDocument()->m_pPicture);
        const CPicture original = *view->GetDocument()->m_pPicture;
        QVERIFY(original.HasAlpha() && original.depth == 16);
        // A lossless code has no maps: no partition follows the run.
        Frame()->ExecuteCommand(ID_START_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsWorkerActive() && !view->IsPreparing(), 60000);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
        const CCode& code = *view->GetDocument()->m_pCode;
        QVERIFY(code.HasAlpha());
        QCOMPARE(code.Lossless(), lossless);
        QCOMPARE(code.Depth(), lossless ? 16 : 12);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
        // The difference is against the picture as shown, not the 8-bit import laid over
        // white: none at all of a lossless code.
        if (lossless) {
            QTRY_VERIFY(view->HasDifference());
            for (int plane = 0; plane < view->DifferencePlanes(); ++plane)
                for (uint8_t v : view->GetDifference(plane).pixels)
                    QCOMPARE(int(v), 128);
        }

        m_savePath = m_dir.filePath(QStringLiteral("whole.tyx"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QVERIFY(m_app->App()->OpenDocumentFile(m_savePath));
        auto* decoded = qobject_cast<CTYXCompressedView*>(Frame()->ActiveView());
        QVERIFY(decoded);
        QTRY_VERIFY(decoded->IsShown() && !decoded->IsStepping());
        QVERIFY(decoded->GetDisplayCopy().HasAlpha());
        QVERIFY(Frame()->PaneText(3).contains(QLatin1String("alpha")));
        QVERIFY(Frame()->PaneText(3).contains(lossless ? QLatin1String("16 bits, alpha, lossless")
                                                       : QLatin1String("12 bits, alpha")));
        // The window opens at the grey start: the passes of the encoder's picture first.
        const int passes = decoded->GetDocument()->m_pCode->DefaultPasses();
        while (decoded->GetIteration() < passes) {
            Frame()->ExecuteCommand(ID_NEXT_ITERATION);
            QTRY_VERIFY(!decoded->IsStepping());
        }
        m_savePath = m_dir.filePath(QStringLiteral("whole.png"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        CPicture back;
        QVERIFY(ImportFullPictureFile(QFile::encodeName(m_savePath).toStdString(), back).ok);
        // BMP holds 8-bit RGB: the alpha is laid over white, and the user is told.
        m_savePath = m_dir.filePath(QStringLiteral("whole.bmp"));
        Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(QLatin1String("whole.bmp: BMP keeps 8-bit grey or RGB")));
        m_messages.clear();
        CPicture flat;
        QVERIFY(ImportFullPictureFile(QFile::encodeName(m_savePath).toStdString(), flat).ok);
        QVERIFY(!flat.HasAlpha() && flat.depth == 8);
        for (size_t i = 0; i < size_t{flat.width} * flat.height; ++i)
            if (original.samples[4 * i + 3] == 0)
                QCOMPARE(flat.samples[i * flat.channels], uint16_t(255));

        QCOMPARE(back.channels, original.channels);
        QCOMPARE(back.depth, lossless ? 16 : 12);
        if (lossless) {
            QVERIFY(back.samples == original.samples);
        } else {
            // The alpha exactly, at the code's depth: the source's 16 bits taken to 12.
            const int c = back.channels;
            for (size_t i = c - 1; i < back.samples.size(); i += c)
                QCOMPARE(back.samples[i], uint16_t((original.samples[i] * 4095u + 32767) / 65535));
        }
        QVERIFY(m_messages.isEmpty());
    }

    // The dialog's options of a whole picture: loaded and stored with the other settings,
    // checked on OK, off where they mean nothing (lossless: no target, tuning or alpha
    // quality), and handed to the picture request; an 8-bit lossy run keeps the 8-bit code.
    void settingsOfWholePictures()
    {
        CSettingsDialog& dialog = Frame()->SettingsDialog();
        dialog.m_settings.m_nFormat = 1;
        dialog.OnInitDialog();
        QVERIFY(dialog.m_pCheckKeepMetadata->isChecked());
        QCOMPARE(dialog.m_pEditAlphaQuality->text(), QStringLiteral("100"));
        QCOMPARE(dialog.m_pComboDepth->currentIndex(), 0);
        QVERIFY(dialog.m_pEditAlphaQuality->isEnabled());

        dialog.m_pEditAlphaQuality->setText(QStringLiteral("101"));
        QVERIFY(!dialog.DoDataExchange(true));
        QCOMPARE(m_messages.value(0), QStringLiteral("Please enter an integer between 0 and 100."));
        m_messages.clear();

        dialog.m_pEditAlphaQuality->setText(QStringLiteral("60"));
        dialog.m_pComboDepth->setCurrentIndex(3);
        dialog.m_pCheckKeepMetadata->setChecked(false);
        QVERIFY(dialog.DoDataExchange(true));
        CompressionSettings settings = dialog.m_settings;
        QCOMPARE(settings.m_nAlphaQuality, 60);
        QCOMPARE(settings.m_nDepth, 12);
        QVERIFY(!settings.m_bKeepMetadata);
        PictureRequest request = PictureRequestOfSettings(settings);
        QCOMPARE(request.depth, 12);
        QCOMPARE(request.alphaQuality, 60.0);
        QVERIFY(request.strip);
        QVERIFY(!request.lossless);
        QVERIFY(CodesWholePicture(request, nullptr));

        dialog.m_pCheckLossless->setChecked(true);
        for (QWidget* off : {static_cast<QWidget*>(dialog.m_pEditQuality),
                             static_cast<QWidget*>(dialog.m_pEditAlphaQuality),
                             static_cast<QWidget*>(dialog.m_pComboTune),
                             static_cast<QWidget*>(dialog.m_pComboChroma)})
            QVERIFY(!off->isEnabled());
        QVERIFY(dialog.m_pComboDepth->isEnabled());
        // An alpha quality that lossless does not use is not checked.
        dialog.m_pEditAlphaQuality->setText(QStringLiteral("x"));
        QVERIFY(dialog.DoDataExchange(true));
        QVERIFY(dialog.m_settings.m_bLossless);
        QVERIFY(PictureRequestOfSettings(dialog.m_settings).lossless);

        // The fixed grid leaves them off; an 8-bit lossy adaptive run takes the 8-bit code.
        dialog.m_pRadioFormat[0]->setChecked(true);
        QVERIFY(!dialog.m_pCheckLossless->isEnabled() && !dialog.m_pComboDepth->isEnabled());
        // A source with metadata alone is coded whole only while its metadata is kept.
        CompressionSettings plain;
        plain.m_nFormat = 1;
        CPicture tagged;
        tagged.Allocate(2, 2, 3, 8);
        tagged.metadata.exif = {'I', 'I', '*', 0};
        CPicture alpha;
        alpha.Allocate(2, 2, 4, 8);
        QVERIFY(!CodesWholePicture(PictureRequestOfSettings(plain), nullptr));
        QVERIFY(CodesWholePicture(PictureRequestOfSettings(plain), &tagged));
        plain.m_bKeepMetadata = false;
        QVERIFY(!CodesWholePicture(PictureRequestOfSettings(plain), &tagged));
        QVERIFY(CodesWholePicture(PictureRequestOfSettings(plain), &alpha));
        plain.m_nFormat = 0;
        plain.m_bLossless = true;
        QVERIFY(!CodesWholePicture(PictureRequestOfSettings(plain), &alpha));
    }
};

QTEST_MAIN(TestPictureLook)
#include "tst_picturelook.moc"
