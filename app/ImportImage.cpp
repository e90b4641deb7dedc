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
        if (WantsPng(target)) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!EncodePng(image, bytes, error))
                throw CFileException(CFileException::genericException, target);
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min<size_t>(bytes.size() - at, size_t{1} << 30);
                file.Write(bytes.data() + at, static_cast<uint32_t>(n));
                at += n;
            }
        } else {
            image.WriteBitmap(file);
        }
        file.Commit();
    } catch (const CFileException& e) {
        ui::ReportFileException(e);
    }
}
