#include "cli/ImageFiles.h"

#include "import/ImageExport.h"
#include "import/ImageImport.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

// The strict readers, quiet: their refusals are not the last word.
bool ReadStrict(const std::string& path, CGrayImage& image, ImageOrigin& origin)
{
    CFile in(path, CFile::modeRead);
    uint8_t magic[2] = {0, 0};
    in.Read(magic, 2);
    in.Seek(0);
    MessageSink previous = SetMessageSink([](const std::string&) {});
    const bool read = image.ReadImage(in);
    SetMessageSink(std::move(previous));
    if (read)
        origin = {false, magic[0] == 'B' ? "BMP" : "TIFF", "8-bit grey, no conversion"};
    return read;
}

}  // namespace

bool ReadAnyImage(const std::string& path, CGrayImage& image, ImageOrigin& origin)
{
    if (ReadStrict(path, image, origin))
        return true;
    const ImportResult result = ImportImageFile(path, image);
    if (!result.ok) {
        AfxMessageBox(result.error);
        return false;
    }
    origin = {true, result.format, result.conversion};
    return true;
}

bool ReadAnyPicture(const std::string& path, ImportedPicture& picture, ImageOrigin& origin)
{
    if (ReadStrict(path, picture.grey, origin)) {
        picture.colour = false;
        return true;
    }
    const ImportResult result = ImportPictureFile(path, picture);
    if (!result.ok) {
        AfxMessageBox(result.error);
        return false;
    }
    origin = {true, result.format, result.conversion};
    return true;
}

void PrintConversion(const std::string& path, const ImageOrigin& origin)
{
    if (origin.imported)
        std::printf("%s: %s image, %s\n", path.c_str(), origin.format.c_str(),
                    origin.conversion.c_str());
}

void WriteImageFile(const std::string& path, CGrayImage& image)
{
    CSafeFile out(path);
    WriteImage(out, path, image);
    out.Commit();
}

void WriteImageFile(const std::string& path, const CColorImage& image)
{
    CSafeFile out(path);
    WriteImage(out, path, image);
    out.Commit();
}

}  // namespace cli
