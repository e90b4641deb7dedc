#pragma once
// Reads one TYX file through the C library: the picture the encoder measured (the default
// decode), at most the library's default pixel limit. 8-bit grey as Format_Grayscale8, colour
// as Format_RGB888, with alpha as Format_ARGB32 (straight alpha); deeper files as
// Format_Grayscale16, or Format_RGBX64 / Format_RGBA64 for colour and grey with alpha. A file
// with a colour profile gives the image its QColorSpace. A scaled size is decoded at the
// smallest of the code's own sizes that covers it, then smoothed to it. Reading only.

#include <QByteArray>
#include <QImageIOHandler>
#include <QSize>

class TyxImageIOHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;

    // Whether the device's next bytes begin a TYX file: "TYX" and a version byte below 16.
    static bool canRead(QIODevice* device);

private:
    // The whole file, read once for the picture.
    bool Load();
    // The file's first bytes, enough for its facts, without moving the device: canRead()
    // and format() stay true after size().
    QByteArray Head() const;
    // Shows why a file was refused: Qt's image reader has no way for a plugin to hand its
    // reason to errorString(), so it goes to the warning log, naming the file.
    void Refuse(const char* reason) const;

    QByteArray m_data;
    bool m_loaded = false;
    QSize m_scaledSize;
};
