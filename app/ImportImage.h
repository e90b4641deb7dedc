#pragma once
// The desktop program's side of the import library: which files Open hands to it, reading
// a file into a document through it, and writing a decoded picture as BMP or PNG.

#include "image/GrayImage.h"
#include "image/Picture.h"
#include "platform/File.h"

#include <QString>

#include <cstdint>
#include <vector>

class CTYXDoc;
class QWidget;

// True when Open keeps its own dispatch and messages for the file: it begins like a BMP
// ("BM"), a little-endian TIFF ("II") or a TYX file of any version. Everything else goes to the
// import library. Leaves the file at its start.
bool OpensWithStrictReaders(CFile& file);

// How a refusal is told: Open says only "Unsupported file format" of a file that is of no
// image format at all, as of any other file it does not know; Import Image, asked for an
// image, says why.
enum class ImportAsk { Open, Import };

// Reads the file at `path` through the import library into the document: a grey picture into
// its raster, a colour one into its colour picture with its grey picture in the raster; a
// picture with alpha, more than 8 bits or metadata also whole (CTYXDoc::m_pPicture). On
// refusal shows one message box, the file's name and the library's reason (see ImportAsk),
// and returns false. `conversion` is the one-line description of what was converted.
bool ImportIntoDocument(const QString& path, CTYXDoc& doc, QString& conversion,
                        ImportAsk ask = ImportAsk::Import);

// Whether a picture holds more than an 8-bit grey or RGB raster: alpha, more bits, metadata.
bool NeedsWholePicture(const CPicture& picture);
// The picture as shown: its grey or R, G, B samples and its alpha (empty when it has none),
// each rounded to 8 bits.
void ShownSamples(const CPicture& picture, std::vector<uint8_t>& colour,
                  std::vector<uint8_t>& alpha);

// The text of a refusal of the import library: "photo.png: not a PNG file: ...", or of a file
// of no image format "Unsupported file format" when opened, the reason when imported.
QString ImportRefusalText(const QString& fileName, const std::string& error, bool emptyFile,
                          ImportAsk ask);

// The window title of an imported picture: "photo.jpg (converted to 8-bit grey from ...)".
QString ImportedTitle(const QString& fileName, const QString& conversion);
