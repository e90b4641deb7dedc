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
    ImportResult result;
    try {
        result = ImportImageFile(QFile::encodeName(path).toStdString(), doc.m_image);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;  // file errors: the command boundary shows the standard text
    }
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        AfxMessageBox(result.error, MB_OK);
        return false;
    }
    conversion = QString::fromStdString(result.conversion);
    return true;
}

QString ImportedTitle(const QString& fileName, const QString& conversion)
{
    return QStringLiteral("%1 (%2)").arg(fileName, conversion);
}
