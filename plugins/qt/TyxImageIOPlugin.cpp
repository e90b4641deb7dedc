#include "TyxImageIOPlugin.h"

#include "TyxImageIOHandler.h"

QImageIOPlugin::Capabilities TyxImageIOPlugin::capabilities(QIODevice* device,
                                                            const QByteArray& format) const
{
    if (format == "tyx")
        return CanRead;
    // Asked about another format by name: not ours. Asked without a name: by the content.
    if (!format.isEmpty() || !device || !device->isOpen() || !device->isReadable())
        return {};
    return TyxImageIOHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* TyxImageIOPlugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new TyxImageIOHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("tyx") : format);
    return handler;
}
