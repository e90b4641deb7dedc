/*
 * Identifies one input by trying readers in a fixed order, the strict image and code readers first
 * and the import library last, and prints a report for the one that accepts it. The first two
 * bytes are read beforehand: they word the image line and tell a refused TYX file from a foreign
 * image. The readers share one open file, so its position is rewound before each new pass.
 * Descriptions go to stdout with status 0, refusals to AfxMessageBox with status 1.
 */
#include "cli/CodeFiles.h"
#include "cli/Commands.h"
#include "cli/ImageFiles.h"
#include "codec/CodeFormat.h"
#include "image/GrayImage.h"
#include "import/IccProfile.h"
#include "import/ImageImport.h"
#include "platform/MessageBox.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: tyx info FILE\n"
    "\n"
    "Tells what kind of file FILE is (an image or a TYX file) and describes it: its size; for\n"
    "an image the 8-bit grey the fixed grid codes and the whole picture the adaptive code\n"
    "keeps (depth, alpha, profile, EXIF, XMP); for a TYX file its format and what the format\n"
    "tells of it (fixed: bit counts, block count; adaptive: blocks by size, bits by symbol\n"
    "kind), its samples (bits, alpha, lossless or lossy), the metadata boxes it holds (type,\n"
    "size, the colour profile's name), encoding time, bytes and bits per pixel. FILE - reads\n"
    "standard input.\n";

}  // namespace

namespace cli {

int CmdInfo(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A lone "-" has size 1 and passes; "-x" is longer and is refused, so a file of that name has
    // to be given as "./-x".
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-'))
        return UsageError("info", "expects one file", kUsage);

    const std::unique_ptr<CFile> in = OpenInput(args[0]);
    CFile& file = *in;
    const std::string name = ShownName(args[0]);
    // Taken now because the import branch closes the file before it prints the size.
    const unsigned long long bytes = file.GetLength();
    uint8_t magic[2] = {0, 0};
    file.Read(magic, 2);
    file.Seek(0);

    CGrayImage image;
    std::unique_ptr<CCode> code;
    // The strict readers' refusals are not the last word: the import library comes next.
    MessageSink previous = SetMessageSink([](const std::string&) {});
    const FileContent content = ReadFileContent(file, image, code);
    // The sink goes back before the branches report, or their own refusals would be swallowed too.
    SetMessageSink(std::move(previous));
    switch (content) {
    case FileContent::Image:
        std::printf("%s: %s image, %u x %u pixels, 8 bits per pixel, %llu bytes\n", name.c_str(),
                    magic[0] == 'B' ? "BMP" : "TIFF", image.m_nWidth, image.m_nHeight, bytes);
        return 0;
    case FileContent::None: {
        if (magic[0] == 'T' && magic[1] == 'Y') {
            // A TYX file that the readers refuse: say why, not that it is no image.
            CodeFault fault = CodeFault::None;
            file.Seek(0);
            // NotCode falls through to the import library, since a foreign file may also begin
            // with "TY"; other faults end here with their reason.
            if (!ReadAnyCode(file, &fault) && fault != CodeFault::NotCode) {
                AfxMessageBox(CodeRefusalText(name, file, fault));
                return 1;
            }
        }
        // Null unless the input is held in memory; then its bytes are imported, otherwise the
        // importer opens args[0] itself.
        const auto* memory = dynamic_cast<const CMemFile*>(in.get());
        file.Close();
        const ImportResult imported =
            memory ? ImportImage(memory->Data().data(), memory->Data().size(), image)
                   : ImportImageFile(args[0], image);
        if (!imported.ok) {
            AfxMessageBox(name + ": " + imported.error);
            return 1;
        }
        std::printf("%s: %s image, %u x %u pixels, %llu bytes\n  %s\n", name.c_str(),
                    imported.format.c_str(), imported.width, imported.height, bytes,
                    imported.conversion.c_str());
        // What the adaptive code keeps of it (the line above is the fixed grid's grey).
        CPicture whole;
        // A second import of the same source; if it fails, its line is left out and the status
        // stays 0.
        const ImportResult full =
            memory ? ImportFullPicture(memory->Data().data(), memory->Data().size(), whole)
                   : ImportFullPictureFile(args[0], whole);
        if (full.ok)
            std::printf("  whole picture: %s\n", full.conversion.c_str());
        return 0;
    }
    case FileContent::Code:
        break;
    }
    // The cast comes before the product, so large dimensions are multiplied in floating point and
    // cannot overflow an integer.
    const double pixels = static_cast<double>(code->Width()) * code->Height();
    std::printf("%s: TYX file, %u x %u pixels\n", name.c_str(), code->Width(), code->Height());
    std::printf("  format           %s\n", code->Format().Name());
    std::printf("  samples          %d bits, %s, %s\n", code->Depth(),
                code->HasAlpha() ? "with alpha" : "no alpha",
                code->Lossless() ? "lossless" : "lossy");
    // The format's lines give each box's type and size; the profile's name is the tool's.
    if (const PictureMetadata* metadata = code->Metadata(); metadata && !metadata->icc.empty()) {
        const std::string name =
            importer::IccProfileName(metadata->icc.data(), metadata->icc.size());
        std::printf("  colour profile   %s (%zu bytes)\n",
                    name.empty() ? "without a name" : ("\"" + name + "\"").c_str(),
                    metadata->icc.size());
    }
    for (const std::string& line : code->Describe())
        std::printf("  %s\n", line.c_str());
    std::printf("  file size        %llu bytes\n", bytes);
    // Guards the division by zero. 512 x 512 pixels in 32768 bytes give 1.0000 bits per pixel and
    // 8.00 : 1; the ratio counts one byte per pixel whatever the depth.
    if (pixels > 0)
        std::printf("  bits per pixel   %.4f (compression ratio %.2f : 1)\n", bytes * 8.0 / pixels,
                    pixels / bytes);
    return 0;
}

}  // namespace cli
