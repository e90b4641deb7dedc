#include "TyxImageIOHandler.h"

#include "tyx/tyx.h"

#include <QFileDevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtDebug>

#include <cstring>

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
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int channels = 0;
    const tyx_status status = tyx_decode(reinterpret_cast<const uint8_t*>(m_data.constData()),
                                         static_cast<size_t>(m_data.size()), 1.0, -1, &pixels,
                                         &width, &height, &channels);
    if (status != TYX_OK) {
        Refuse(tyx_status_text(status));
        return false;
    }
    if (channels != 1 && channels != 3) {
        tyx_free(pixels);
        Refuse("the picture has neither one nor three channels");
        return false;
    }
    QImage result(static_cast<int>(width), static_cast<int>(height),
                  channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (result.isNull()) {
        tyx_free(pixels);
        Refuse(tyx_status_text(TYX_ERROR_OUT_OF_MEMORY));
        return false;
    }
    // The library's rows have no padding; a QImage's are aligned to 4 bytes.
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(result.scanLine(static_cast<int>(y)), pixels + y * row, row);
    tyx_free(pixels);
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
