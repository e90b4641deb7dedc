#include "TyxImageIOHandler.h"

#include "tyx/tyx.h"

#include <QFileDevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtDebug>

bool TyxImageIOHandler::canRead(QIODevice* device)
{
    if (!device)
        return false;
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

bool TyxImageIOHandler::Load() const
{
    if (!m_loaded && device()) {
        m_data = device()->readAll();
        m_loaded = true;
    }
    return m_loaded;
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
    // The library's default pixel limit, told from the head: a small file of a huge picture
    // takes no memory.
    tyx_decode_options options;
    tyx_decode_options_init(&options);
    uint32_t width = 0, height = 0;
    status = tyx_decoded_size(data, size, &options, &width, &height);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    // The picture is made first, so that QImageReader's allocation limit holds before the
    // library decodes anything; the library writes its rows in place.
    QImage result;
    if (!allocateImage(QSize(static_cast<int>(width), static_cast<int>(height)),
                       info.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888,
                       &result)) {
        Refuse("the picture is larger than the image reader's allocation limit");
        return false;
    }
    const tyx_pixel_format format = {info.channels, 8, 0, {0}};
    status = tyx_decode_into(data, size, &options, &format, result.bits(),
                             static_cast<size_t>(result.sizeInBytes()),
                             static_cast<size_t>(result.bytesPerLine()), nullptr, nullptr);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    *image = std::move(result);
    return true;
}

bool TyxImageIOHandler::supportsOption(ImageOption option) const
{
    return option == Size;
}

QVariant TyxImageIOHandler::option(ImageOption option) const
{
    if (option != Size || !Load())
        return {};
    tyx_info info;
    const tyx_status status = tyx_get_info(reinterpret_cast<const uint8_t*>(m_data.constData()),
                                           static_cast<size_t>(m_data.size()), &info);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return {};
    }
    return QSize(static_cast<int>(info.width), static_cast<int>(info.height));
}
