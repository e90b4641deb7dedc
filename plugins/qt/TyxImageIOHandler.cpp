#include "TyxImageIOHandler.h"

#include "tyx/tyx.h"

#include <QColorSpace>
#include <QFileDevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtDebug>

namespace {

// How a file's picture is decoded: the QImage format the library writes into (its samples'
// bytes in the order of `pixels`), and the one the reader hands out.
struct Layout {
    QImage::Format decoded;
    QImage::Format image;
    tyx_pixel_format pixels;
};

Layout LayoutOf(const tyx_info& info)
{
    if (info.depth > 8) {
        if (info.channels == 1 && !info.alpha)
            return {QImage::Format_Grayscale16, QImage::Format_Grayscale16, {1, 16, 0, {0}}};
        // 16-bit R, G, B, A in the machine's order is RGBA64 (grey expanded); a file without
        // alpha decodes with opaque alpha, which RGBX64 is.
        const QImage::Format wide = info.alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
        return {wide, wide, {4, 16, 1, {0}}};
    }
    if (info.alpha)  // bytes R, G, B, A: RGBA8888, handed out as Qt's own ARGB32
        return {QImage::Format_RGBA8888, QImage::Format_ARGB32, {4, 8, 1, {0}}};
    if (info.channels == 1)
        return {QImage::Format_Grayscale8, QImage::Format_Grayscale8, {1, 8, 0, {0}}};
    return {QImage::Format_RGB888, QImage::Format_RGB888, {3, 8, 0, {0}}};
}

}  // namespace

bool TyxImageIOHandler::canRead(QIODevice* device)
{
    if (!device)
        return false;
    // peek leaves the bytes in the device for the real read. Four are needed: the three letters
    // and a version byte, where 15 still passes and 16 does not.
    const QByteArray head = device->peek(4);
    return head.size() == 4 && head.startsWith("TYX") && static_cast<uint8_t>(head[3]) < 16;
}

bool TyxImageIOHandler::canRead() const
{
    if (!canRead(device()))
        return false;
    setFormat("tyx");
    return true;
}

bool TyxImageIOHandler::Load()
{
    if (!m_loaded && device()) {
        m_data = device()->readAll();
        m_loaded = true;
    }
    return m_loaded;
}

QByteArray TyxImageIOHandler::Head() const
{
    if (m_loaded)
        return m_data;
    return device() ? device()->peek(64) : QByteArray();
}

void TyxImageIOHandler::Refuse(const char* reason) const
{
    const auto* file = qobject_cast<const QFileDevice*>(device());
    qWarning("%s: %s", file ? qPrintable(file->fileName()) : "TYX image", reason);
}

bool TyxImageIOHandler::read(QImage* image)
{
    if (!image || !Load())
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(m_data.constData());
    const auto size = static_cast<size_t>(m_data.size());
    tyx_info info;
    tyx_status status = tyx_get_info(data, size, &info);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    if (info.channels != 1 && info.channels != 3) {
        Refuse("the picture has neither one nor three channels");
        return false;
    }
    // The library's default pixel limit on the picture itself, told from the head: a small
    // file of a huge picture takes no memory, whatever size is asked.
    tyx_decode_options options;
    tyx_decode_options_init(&options);
    uint32_t width = 0, height = 0;
    status = tyx_decoded_size(data, size, &options, &width, &height);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    // A scaled size: the smallest of the code's own sizes that covers it.
    const QSize wanted = m_scaledSize;
    if (wanted.isValid() && !wanted.isEmpty() &&
        (uint32_t(wanted.width()) < width || uint32_t(wanted.height()) < height)) {
        for (const double scale : {0.125, 0.25, 0.5}) {
            tyx_decode_options smaller = options;
            smaller.scale = scale;
            uint32_t w = 0, h = 0;
            if (tyx_decoded_size(data, size, &smaller, &w, &h) == TYX_OK &&
                w >= uint32_t(wanted.width()) && h >= uint32_t(wanted.height())) {
                options = smaller;
                width = w;
                height = h;
                break;
            }
        }
    }
    // The picture is made first, so that QImageReader's allocation limit holds before the
    // library decodes anything; the library writes its rows in place.
    const Layout layout = LayoutOf(info);
    QImage result;
    if (!allocateImage(QSize(static_cast<int>(width), static_cast<int>(height)), layout.decoded,
                       &result)) {
        Refuse("the picture is larger than the image reader's allocation limit");
        return false;
    }
    status = tyx_decode_into(data, size, &options, &layout.pixels, result.bits(),
                             static_cast<size_t>(result.sizeInBytes()),
                             static_cast<size_t>(result.bytesPerLine()), nullptr, nullptr);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    if (layout.image != layout.decoded)
        result.convertTo(layout.image);  // in place: the same bytes a pixel
    // The colours are those of the file's profile, where it keeps one that Qt reads.
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    if (tyx_get_metadata(data, size, TYX_METADATA_ICC, &icc, &iccSize) == TYX_OK && icc) {
        const QColorSpace space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccSize)));
        if (space.isValid())
            result.setColorSpace(space);
    }
    // The reader hands a handler that takes a scaled size the picture at exactly that size.
    if (wanted.isValid() && !wanted.isEmpty() && result.size() != wanted)
        result = result.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = std::move(result);
    return true;
}

bool TyxImageIOHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ScaledSize || option == ImageFormat;
}

QVariant TyxImageIOHandler::option(ImageOption option) const
{
    if (option == ScaledSize)
        return m_scaledSize;
    if (option != Size && option != ImageFormat)
        return {};
    const QByteArray head = Head();
    tyx_info info;
    const tyx_status status = tyx_get_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                           static_cast<size_t>(head.size()), &info);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return {};
    }
    if (option == ImageFormat)
        return LayoutOf(info).image;
    return QSize(static_cast<int>(info.width), static_cast<int>(info.height));
}

void TyxImageIOHandler::setOption(ImageOption option, const QVariant& value)
{
    if (option == ScaledSize)
        m_scaledSize = value.toSize();
}
