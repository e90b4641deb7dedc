#include "ImportImage.h"

#include "TYXDoc.h"
#include "codec/CodeFormat.h"
#include "import/GreyConversion.h"
#include "import/ImageImport.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// True when the description says the file's samples were taken as they are, 8-bit RGB without
// alpha, with nothing after it but an orientation, a page or a profile that was not applied:
// the grey import's luma of those samples is then the luma of the colour picture. Any other
// wording (depth, alpha, palette, YCbCr, a maxval, or one not known here) is read again.
bool GreyFollowsFromColour(const std::string& conversion)
{
    importer::Source rgb8;
    rgb8.model = "RGB";
    const std::string taken = importer::Describe(rgb8, true);
    if (conversion.compare(0, taken.size(), taken) != 0)
        return false;
    static const char* const kKept[] = {"turned upright", "first page of", "colour profile",
                                        "sRGB colour space"};
    for (size_t at = taken.size(); at < conversion.size();) {
        if (conversion.compare(at, 2, "; ") != 0)
            return false;
        at += 2;
        const auto kept = [&](const char* clause) {
            return conversion.compare(at, std::strlen(clause), clause) == 0;
        };
        if (std::none_of(std::begin(kKept), std::end(kKept), kept))
            return false;
        const size_t next = conversion.find("; ", at);
        at = next == std::string::npos ? conversion.size() : next;
    }
    return true;
}

}  // namespace

bool OpensWithStrictReaders(CFile& file)
{
    uint8_t head[16] = {};
    file.Seek(0);
    const uint32_t n = file.Read(head, sizeof head);
    file.Seek(0);
    if (n >= 2 && ((head[0] == 'B' && head[1] == 'M') || (head[0] == 'I' && head[1] == 'I')))
        return true;
    // A TYX file of a version read here or not: the code readers tell which.
    if (n >= 4 && head[0] == 'T' && head[1] == 'Y' && head[2] == 'X')
        return true;
    return CodeFormatOf(head, n) != nullptr;
}

QString ImportRefusalText(const QString& fileName, const std::string& error, bool emptyFile,
                          ImportAsk ask)
{
    const QString unsupported = QStringLiteral("Unsupported file format");
    const QString reason = QString::fromStdString(error);
    if (reason != unsupported)
        return fileName + QStringLiteral(": ") + reason;
    if (ask == ImportAsk::Open)
        return unsupported;
    return fileName + QStringLiteral(": ") +
           (emptyFile ? QStringLiteral("the file is empty")
                      : QStringLiteral("not an image: its first bytes begin no PNG, JPEG, TIFF, "
                                       "WebP, PNM or BMP file"));
}

bool ImportIntoDocument(const QString& path, CTYXDoc& doc, QString& conversion, ImportAsk ask)
{
    // Large pictures take a moment; the cursor says so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string file = QFile::encodeName(path).toStdString();
    ImportResult result;
    ImportedPicture picture;
    // The whole picture beside the rasters, when it holds more than they do: shown with its
    // alpha and profile, and coded whole by the adaptive code.
    auto whole = std::make_unique<CPicture>();
    ImportResult full;
    try {
        result = ImportPictureFile(file, picture);
        if (result.ok)
            full = ImportFullPictureFile(file, *whole);
        if (result.ok && picture.colour && GreyFollowsFromColour(result.conversion)) {
            // A colour picture keeps its grey picture of the fixed grid beside it, by the grey
            // import's own rules (one rounding from the file's samples): made from the colour
            // when that is the same, else read again.
            doc.m_image.Allocate(picture.rgb.Width(), picture.rgb.Height());
            picture.rgb.ToLuma(doc.m_image.m_pPixels);
        } else if (result.ok && picture.colour) {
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
        const QFileInfo info(path);
        AfxMessageBox(
            ImportRefusalText(info.fileName(), result.error, info.size() == 0, ask).toStdString(),
            MB_OK);
        return false;
    }
    const bool keptWhole = full.ok && NeedsWholePicture(*whole);
    if (keptWhole) {
        doc.m_icc = whole->metadata.icc;
        if (whole->HasAlpha()) {
            std::vector<uint8_t> colour;
            ShownSamples(*whole, colour, doc.m_alpha);
        }
        doc.m_pPicture = std::move(whole);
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
    // What the window shows and a run codes: the whole picture, when it is kept.
    conversion = QString::fromStdString(keptWhole ? full.conversion : result.conversion);
    return true;
}

bool NeedsWholePicture(const CPicture& picture)
{
    return picture.HasAlpha() || picture.depth > 8 || !picture.metadata.Empty();
}

void ShownSamples(const CPicture& picture, std::vector<uint8_t>& colour,
                  std::vector<uint8_t>& alpha)
{
    const size_t pixels = size_t{picture.width} * picture.height;
    const int channels = picture.ColourChannels();
    const uint32_t max = static_cast<uint32_t>(picture.MaxValue());
    // The nearest of 256 levels to each sample, as a PNG viewer shows a deeper file.
    const auto level = [max](uint16_t v) {
        return static_cast<uint8_t>((uint32_t{v} * 255 + max / 2) / max);
    };
    colour.resize(pixels * channels);
    alpha.assign(picture.HasAlpha() ? pixels : 0, 0);
    const uint16_t* src = picture.samples.data();
    for (size_t i = 0; i < pixels; ++i, src += picture.channels) {
        for (int c = 0; c < channels; ++c)
            colour[i * channels + c] = level(src[c]);
        if (picture.HasAlpha())
            alpha[i] = level(src[channels]);
    }
}

QString ImportedTitle(const QString& fileName, const QString& conversion)
{
    return QStringLiteral("%1 (%2)").arg(fileName, conversion);
}
