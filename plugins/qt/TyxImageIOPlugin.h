#pragma once
// The Qt image-format plugin "tyx": lets any Qt 6 program's QImageReader read TYX files.

#include <QImageIOPlugin>

class TyxImageIOPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tyx.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
