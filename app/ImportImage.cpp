#include "ImportImage.h"

#include "TYXDoc.h"
#include "UiSeam.h"
#include "codec/CodeFormat.h"
#include "import/ImageExport.h"
#include "import/ImageImport.h"
#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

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

void SaveImageAs(QWidget* parent, const char* filter, CGrayImage& image)
{
    const QString path = ui::GetSaveFileName(parent, QString::fromLatin1(filter));
    if (path.isEmpty())
        return;
    const std::string target = QFile::encodeName(path).toStdString();
    try {
        CSafeFile file(target);
        WriteImage(file, target, image);
        file.Commit();
    } catch (const CFileException& e) {
        ui::ReportFileException(e);
    }
}
