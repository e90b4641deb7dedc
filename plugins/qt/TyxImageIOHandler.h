#pragma once
// Reads one TYX file through the C library: the picture the encoder measured (the default
// decode), grey as Format_Grayscale8, colour as Format_RGB888. Reading only.

#include <QByteArray>
#include <QImageIOHandler>

class TyxImageIOHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // Whether the device's next bytes begin a TYX file: "TYX" and a version byte below 16.
    static bool canRead(QIODevice* device);

private:
    // The whole file, read once: the size option and the picture both need all of it.
    bool Load() const;
    // Shows why a file was refused (QImageReader keeps its own error text).
    void Refuse(const char* reason) const;

    mutable QByteArray m_data;
    mutable bool m_loaded = false;
};
