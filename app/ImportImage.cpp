#include "ImportImage.h"

#include "TYXDoc.h"
#include "codec/CodeFormat.h"
#include "import/ImageImport.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFile>

#include <algorithm>
#include <vector>

bool OpensWithStrictReaders(CFile& file)
{
    uint8_t head[16] = {};
    file.Seek(0);
    const uint32_t n = file.Read(head, sizeof head);
    file.Seek(0);
    if (n >= 2 && ((head[0] == 'B' && head[1] == 'M') || (head[0] == 'I' && head[1] == 'I')))
        return true;
    return CodeFormatOf(head, n) != nullptr;
}

bool ImportIntoDocument(const QString& path, CTYXDoc& doc, QString& conversion)
{
    // Large pictures take a moment; the cursor says so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string file = QFile::encodeName(path).toStdString();
    ImportResult result;
    ImportedPicture picture;
    try {
        result = ImportPictureFile(file, picture);
        // A colour picture keeps its grey picture of the fixed grid beside it, by the grey
        // import's own rules (one rounding from the file's samples).
        if (result.ok && picture.colour) {
            const ImportResult grey = ImportImageFile(file, doc.m_image);
            if (!grey.ok)
                result = grey;
        }
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;  // file errors: the command boundary shows the standard text
    }
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        AfxMessageBox(result.error, MB_OK);
        return false;
    }
    doc.m_bColor = picture.colour;
    if (picture.colour) {
        doc.m_colorImage = std::move(picture.rgb);
    } else {
        // Handed over, not copied.
        doc.m_image.Adopt(picture.grey.m_pPixels, picture.grey.m_nWidth, picture.grey.m_nHeight);
        picture.grey.m_pPixels = nullptr;
        picture.grey.m_bAllocated = 0;
    }
    conversion = QString::fromStdString(result.conversion);
    return true;
}

QString ImportedTitle(const QString& fileName, const QString& conversion)
{
    return QStringLiteral("%1 (%2)").arg(fileName, conversion);
}
