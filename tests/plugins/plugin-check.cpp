// Reads TYX files through whatever Qt image plugins QT_PLUGIN_PATH offers, and checks them
// against the C library and the pictures other tools made:
//
//   tyx-plugin-check read FILE DECODED [SAME...]
//       FILE is found to be a TYX file by its content (its name may say nothing), its size
//       comes before the picture, and the picture (8 bits: Format_Grayscale8 for grey,
//       Format_RGB888 for colour, Format_ARGB32 with alpha; deeper: Format_Grayscale16 for
//       grey, Format_RGBX64 for colour, Format_RGBA64 with alpha) has DECODED's pixels (what
//       `tyx decode` wrote), and the colour space of the file's profile where it keeps one;
//       every SAME image (e.g. a thumbnail of the same size) has the same 8-bit pixels.
//       Before and after the size is asked, the reader can read it and names its format.
//   tyx-plugin-check scaled FILE WIDTH HEIGHT [DECODED [SAME...]]
//       read at a scaled size: the picture has that size and the format of `read`, and
//       DECODED's pixels when given
//       (what `tyx decode --size ...` wrote at that size), and so has every SAME image.
//   tyx-plugin-check refuse FILE
//       the read fails, and the warning names the C library's reason for the file (that of a
//       decode with the library's default options, whose pixel limit the plugin keeps).
#include "tyx/tyx.h"

#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

namespace {

QStringList g_warnings;

void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool Fail(const QString& text)
{
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(text));
    return false;
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first pixel where two pictures differ (in 16 bits a sample, alpha too), for the
// failure's text.
QString FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1 x %2 and %3 x %4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (const QRgba64 p = a.pixelColor(x, y).rgba64(), q = b.pixelColor(x, y).rgba64();
                p != q)
                return QStringLiteral("pixel (%1, %2): %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(quint64(p), 16, 16)
                    .arg(quint64(q), 16, 16);
    return {};
}

// The format the plugin gives a file's picture.
QImage::Format FormatOf(const tyx_info& info)
{
    if (info.depth > 8)
        return info.alpha           ? QImage::Format_RGBA64
               : info.channels == 3 ? QImage::Format_RGBX64
                                    : QImage::Format_Grayscale16;
    return info.alpha           ? QImage::Format_ARGB32
           : info.channels == 3 ? QImage::Format_RGB888
                                : QImage::Format_Grayscale8;
}

bool Read(const QString& path, const QString& decodedPath, const QStringList& samePaths)
{
    if (!QImageReader::supportedImageFormats().contains("tyx"))
        return Fail("the image formats do not list tyx");
    if (!QImageReader::supportedMimeTypes().contains("image/x-tyx"))
        return Fail("the MIME types do not list image/x-tyx");

    const QByteArray bytes = Bytes(path);
    tyx_info info;
    const tyx_status status = tyx_get_info(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                           static_cast<size_t>(bytes.size()), &info);
    if (status != TYX_OK)
        return Fail(path + ": " + tyx_status_text(status));

    QImageReader reader(path);
    if (!reader.canRead() || reader.format() != "tyx")
        return Fail(path + " is not recognised as tyx: format '" + reader.format() + "'");
    if (reader.size() != QSize(static_cast<int>(info.width), static_cast<int>(info.height)))
        return Fail(QStringLiteral("the size option is %1 x %2")
                        .arg(reader.size().width())
                        .arg(reader.size().height()));
    if (!reader.canRead() || reader.format() != "tyx")
        return Fail(path + " is no longer readable as tyx after its size: format '" +
                    reader.format() + "'");
    const QImage::Format expected = FormatOf(info);
    if (reader.imageFormat() != expected)
        return Fail(QStringLiteral("the image format option is %1, not %2")
                        .arg(reader.imageFormat())
                        .arg(expected));
    const QImage image = reader.read();
    if (image.isNull())
        return Fail(path + ": " + reader.errorString());
    if (image.format() != expected)
        return Fail(QStringLiteral("format %1 for a picture of %2 channels, depth %3, alpha %4")
                        .arg(image.format())
                        .arg(info.channels)
                        .arg(info.depth)
                        .arg(info.alpha));

    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    if (tyx_get_metadata(reinterpret_cast<const uint8_t*>(bytes.constData()),
                         static_cast<size_t>(bytes.size()), TYX_METADATA_ICC, &icc,
                         &iccSize) != TYX_OK)
        return Fail(path + ": its metadata does not read");
    const QByteArray profile(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccSize));
    if (icc && (!image.colorSpace().isValid() || image.colorSpace().iccProfile() != profile))
        return Fail(path + ": the picture does not have the colour space of the file's profile");
    if (!icc && image.colorSpace().isValid())
        return Fail(path + ": a colour space without a profile in the file");

    const QImage decoded = QImage(decodedPath).convertToFormat(expected);
    if (decoded.isNull())
        return Fail("cannot read " + decodedPath);
    if (const QString difference = FirstDifference(image, decoded); !difference.isEmpty())
        return Fail(path + " and " + decodedPath + " differ at " + difference);

    const QImage::Format eight = info.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888;
    const QImage colour = image.convertToFormat(eight);
    for (const QString& samePath : samePaths) {
        const QImage same = QImage(samePath).convertToFormat(eight);
        if (same.isNull())
            return Fail("cannot read " + samePath);
        if (const QString difference = FirstDifference(colour, same); !difference.isEmpty())
            return Fail(path + " and " + samePath + " differ at " + difference);
    }
    std::printf("%s: %d x %d, %d channel(s)%s, %d bits, read through the plugin as format %d%s\n",
                qPrintable(path), image.width(), image.height(), info.channels,
                info.alpha ? " and alpha" : "", info.depth, static_cast<int>(image.format()),
                icc ? " with the file's colour space" : "");
    return true;
}

bool Scaled(const QString& path, const QSize& size, const QString& decodedPath,
            const QStringList& samePaths)
{
    QImageReader reader(path);
    reader.setScaledSize(size);
    const QImage image = reader.read();
    if (image.isNull())
        return Fail(path + ": " + reader.errorString());
    const QByteArray bytes = Bytes(path);
    tyx_info info;
    if (tyx_get_info(reinterpret_cast<const uint8_t*>(bytes.constData()),
                     static_cast<size_t>(bytes.size()), &info) != TYX_OK)
        return Fail(path + " does not read");
    if (image.format() != FormatOf(info))
        return Fail(QStringLiteral("%1 read at a scaled size has format %2, not %3")
                        .arg(path)
                        .arg(image.format())
                        .arg(FormatOf(info)));
    if (image.size() != size)
        return Fail(QStringLiteral("%1 read at %2 x %3 is %4 x %5")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(image.width())
                        .arg(image.height()));
    if (!decodedPath.isEmpty()) {
        const QImage decoded = QImage(decodedPath).convertToFormat(image.format());
        if (const QString difference = FirstDifference(image, decoded); !difference.isEmpty())
            return Fail(path + " scaled and " + decodedPath + " differ at " + difference);
    }
    const QImage colour = image.convertToFormat(QImage::Format_RGB888);
    for (const QString& samePath : samePaths) {
        const QImage same = QImage(samePath).convertToFormat(QImage::Format_RGB888);
        if (const QString difference = FirstDifference(colour, same); !difference.isEmpty())
            return Fail(path + " scaled and " + samePath + " differ at " + difference);
    }
    std::printf("%s: read at %d x %d\n", qPrintable(path), size.width(), size.height());
    return true;
}

bool Refuse(const QString& path)
{
    const QByteArray bytes = Bytes(path);
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int channels = 0;
    const tyx_status status = tyx_decode_ex(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            static_cast<size_t>(bytes.size()), nullptr, &pixels,
                                            &width, &height, &channels);
    tyx_free(pixels);
    if (status == TYX_OK)
        return Fail(path + " decodes");

    QImageReader reader(path, "tyx");
    if (!reader.read().isNull())
        return Fail(path + " was read");
    const QString reason = QString::fromUtf8(tyx_status_text(status));
    for (const QString& warning : g_warnings)
        if (warning.contains(path) && warning.contains(reason)) {
            std::printf("%s: refused (%s)\n", qPrintable(path), qPrintable(reason));
            return true;
        }
    return Fail("no warning names " + path + " and \"" + reason + "\"");
}

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(Collect);
    const QStringList args = QCoreApplication::arguments().mid(1);
    bool ok = false;
    if (args.size() >= 3 && args[0] == "read")
        ok = Read(args[1], args[2], args.mid(3));
    else if (args.size() == 2 && args[0] == "refuse")
        ok = Refuse(args[1]);
    else if (args.size() >= 4 && args[0] == "scaled")
        ok = Scaled(args[1], QSize(args[2].toInt(), args[3].toInt()), args.value(4), args.mid(5));
    else
        std::fprintf(stderr,
                     "usage: tyx-plugin-check read FILE DECODED [SAME...]\n"
                     "       tyx-plugin-check scaled FILE WIDTH HEIGHT [DECODED [SAME...]]\n"
                     "       tyx-plugin-check refuse FILE\n");
    return ok ? 0 : 1;
}
