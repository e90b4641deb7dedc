#pragma once
// The one document of the program: a raster and a code of any format. In a source window the
// raster is the image read from the file and the code the last completed run's; in a decoded
// window the code is read from a TYX file and the raster is what the view decodes. Nothing ever
// modifies a document in the sense of "needs saving", so no window asks to save.

#include "codec/CodeFormat.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"
#include "image/Picture.h"

#include <QString>

#include <memory>
#include <vector>

class CTYXDoc {
public:
    CTYXDoc() = default;
    CTYXDoc(const CTYXDoc&) = delete;
    CTYXDoc& operator=(const CTYXDoc&) = delete;

    std::unique_ptr<CCode> m_pCode;
    CGrayImage m_image;
    // A colour picture: the source's colour (m_image then holds its grey picture, which the
    // fixed grid codes), or a colour code's decoded picture (m_image its luma).
    bool m_bColor = false;
    CColorImage m_colorImage;
    QString m_strPath;  // full path of the file the document was read from
    // What a whole picture adds to the rasters above: its alpha at 8 bits, one byte a pixel of
    // the picture shown (empty: opaque), and its colour profile (empty: sRGB).
    std::vector<uint8_t> m_alpha;
    std::vector<uint8_t> m_icc;
    // A source picture that holds more than 8-bit grey or RGB (alpha, more bits, metadata), as
    // the import layer read it: what a run of the adaptive code codes. Null otherwise.
    std::unique_ptr<CPicture> m_pPicture;

    QString GetTitle() const { return m_strTitle; }  // file name with extension
    void SetTitle(const QString& title) { m_strTitle = title; }
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified) { m_bModified = modified; }

private:
    QString m_strTitle;
    bool m_bModified = false;
};
