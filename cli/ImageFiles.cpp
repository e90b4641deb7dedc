/*
 * Turns a path into a picture and a picture back into a file, with "-" standing for a standard
 * stream. Reading goes from OpenInput to ReadStrict and, when that cannot read the data, on to
 * ReadImported; the reader families differ in the picture they fill and in the import functions
 * they pass. Writing takes a CSafeFile from OpenOutput, fills it and ends with
 * InterruptGuard::Commit. The shared state is g_dataOutput, the descriptor that
 * KeepStandardOutputForData sets aside and OpenOutput hands on.
 */
#include "cli/ImageFiles.h"
#include "cli/EncodeRun.h"
#include "cli/FileRefused.h"

#include "import/ImageExport.h"
#include "import/ImageImport.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

namespace {

// Standard output kept for data once messages go to standard error; -1 before.
int g_dataOutput = -1;

// What a pipe may hold: as much as the import library takes from a file.
constexpr size_t kMaxStreamBytes = size_t{1} << 30;

// Everything a descriptor gives until its end, into memory. A non-blocking descriptor is
// waited on with poll, where Ctrl+C still ends the program (the tool's handlers exit).
std::vector<uint8_t> ReadToEnd(int fd, const std::string& name)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            // Tested before the insert, so the buffer never grows past the cap: exactly 1 GiB
            // passes, one byte more throws.
            if (bytes.size() + static_cast<size_t>(n) > kMaxStreamBytes)
                throw FileRefused(name + " holds more than 1024 MiB: too large to read");
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
            continue;
        }
        if (n == 0)
            return bytes;
        if (errno == EINTR)
            continue;
        // A FIFO with a writer but no data yet ends up here. The result of poll is not needed,
        // because the next read tells the same: data, the end or an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait = {fd, POLLIN, 0};
            ::poll(&wait, 1, -1);
            continue;
        }
        // errno is copied first, since building the exception may make calls that change it.
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), name, err);
    }
}

}  // namespace

bool IsStandardStream(const std::string& path)
{
    return path == "-";
}

std::string OutputName(const std::string& path)
{
    struct stat named {
    }, out{};
    // Device and inode together identify a file whatever name leads to it. Both stat calls must
    // succeed, so an output that does not exist yet keeps its path.
    if (path != "-" && ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
        named.st_dev == out.st_dev && named.st_ino == out.st_ino)
        return "-";
    return path;
}

std::string ShownName(const std::string& path)
{
    return IsStandardStream(path) ? "standard input" : path;
}

std::unique_ptr<CFile> OpenInput(const std::string& path)
{
    if (IsStandardStream(path)) {
        std::vector<uint8_t> bytes = ReadToEnd(STDIN_FILENO, "standard input");
        if (bytes.empty())
            throw FileRefused("standard input holds no data");
        return std::make_unique<CMemFile>(std::move(bytes));
    }
    struct stat st {};
    // A failed stat and a directory go this way too, so that opening them reports the error in the
    // usual form.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return std::make_unique<CFile>(path, CFile::modeRead);  // with its own messages
    if (!S_ISFIFO(st.st_mode))
        throw FileRefused(path + " is not a file, a FIFO or standard input: nothing to read");
    // Not blocking, so that a FIFO without a writer is found instead of waited on: its read
    // gives the end at once, where one with a writer has no data yet.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), path, err);
    }
    std::vector<uint8_t> bytes;
    // The descriptor is a plain int that nothing closes by itself, so both the failing and the
    // normal way out close it.
    try {
        bytes = ReadToEnd(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // A writer that opened the FIFO and closed it without a byte looks the same as no writer: both
    // give an empty read.
    if (bytes.empty())
        throw FileRefused(path + " is a FIFO that no program writes to: nothing to read");
    return std::make_unique<CMemFile>(std::move(bytes));
}

void KeepStandardOutputForData()
{
    // Once the copy is made, descriptor 1 points at standard error; a second pass would keep that
    // as the data output and lose the real one.
    if (g_dataOutput >= 0)
        return;
    // Text still in the stdio buffer has to leave while descriptor 1 is the original output; after
    // the dup2 it would come out on standard error.
    std::fflush(stdout);
    // Takes the lowest free descriptor from 3 up, so the copy cannot land on 0, 1 or 2 even if one
    // of them is closed, and a program started by exec does not inherit it.
    g_dataOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_dataOutput < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int err = errno;
        throw CFileException(CFileException::CauseOf(err), "standard output", err);
    }
}

std::unique_ptr<CSafeFile> OpenOutput(const std::string& path)
{
    if (!IsStandardStream(path))
        return std::make_unique<CSafeFile>(path, true);  // a FIFO's reader may come later
    KeepStandardOutputForData();
    // Tests the kept descriptor, not descriptor 1, which is standard error by now and may well be
    // a terminal.
    if (::isatty(g_dataOutput) == 1)
        throw FileRefused("standard output is a terminal: redirect it to a file or a program");
    // The descriptor passes to the CSafeFile and is forgotten here. Descriptor 1 stays on standard
    // error, so "-" can serve as the output once per process.
    const int fd = g_dataOutput;
    g_dataOutput = -1;
    return std::make_unique<CSafeFile>(fd, "standard output");
}

namespace {

// The strict 8-bit BMP and TIFF readers, quiet: their refusals are not the last word. True
// when they read the file (`check` then sees its size; a refusal of it is reported in
// `refused`).
bool ReadStrict(CFile& in, const std::string& path, CGrayImage& image, ImageOrigin& origin,
                const SizeCheck& check, bool& refused)
{
    // These two bytes only choose the format name reported after a successful read; the Seek lets
    // ReadImage start at the first byte again.
    uint8_t magic[2] = {0, 0};
    in.Read(magic, 2);
    in.Seek(0);
    MessageSink previous = SetMessageSink([](const std::string&) {});
    const bool read = image.ReadImage(in);
    // The previous sink must be back before `check` is asked, or the refusal reported below would
    // be swallowed as well.
    SetMessageSink(std::move(previous));
    // Three outcomes for the caller: false means not readable here, so try the import library;
    // true with `refused` clear means done; true with `refused` set means stop, the message is
    // already out.
    refused = false;
    if (!read)
        return false;
    // The strict readers hold no more pixels than the file does: checked now.
    const std::string refusal = check ? check(image.m_nWidth, image.m_nHeight, 1) : "";
    if (!refusal.empty()) {
        AfxMessageBox(ShownName(path) + ": " + refusal);
        refused = true;
        return true;
    }
    origin = {false, magic[0] == 'B' ? "BMP" : "TIFF", "8-bit grey, no conversion"};
    return true;
}

// The import library's reading of an input: from memory when it was read whole (standard
// input, a FIFO), else from the file. `import` is ImportImage or ImportPicture's pair.
template <typename Picture, typename FromMemory, typename FromFile>
bool ReadImported(CFile& in, const std::string& path, Picture& picture, ImageOrigin& origin,
                  const SizeCheck& check, FromMemory fromMemory, FromFile fromFile)
{
    ImportResult result;
    // Standard input and a FIFO cannot be read a second time by name, so their bytes come from the
    // CMemFile. Both ways start from the beginning of the data, so it does not matter where
    // ReadStrict left the position.
    if (const auto* memory = dynamic_cast<const CMemFile*>(&in)) {
        result = fromMemory(memory->Data().data(), memory->Data().size(), picture, ImportLimits{},
                            check);
    } else {
        // The import function opens the file again by its path, so this handle is no longer
        // needed.
        in.Close();
        result = fromFile(path, picture, ImportLimits{}, check);
    }
    if (!result.ok) {
        AfxMessageBox(ShownName(path) + ": " + result.error);
        return false;
    }
    origin = {true, result.format, result.conversion};
    return true;
}

}  // namespace

bool ReadAnyImage(const std::string& path, CGrayImage& image, ImageOrigin& origin,
                  const SizeCheck& check)
{
    // The CFile is a temporary that lives until the end of the full expression, so it outlasts the
    // call that reads from it.
    return ReadAnyImage(*OpenInput(path), path, image, origin, check);
}

bool ReadAnyPicture(const std::string& path, ImportedPicture& picture, ImageOrigin& origin,
                    const SizeCheck& check)
{
    return ReadAnyPicture(*OpenInput(path), path, picture, origin, check);
}

bool ReadAnyImage(CFile& in, const std::string& path, CGrayImage& image, ImageOrigin& origin,
                  const SizeCheck& check)
{
    bool refused = false;
    // A size refusal ends here without trying the import library, which would otherwise report the
    // same picture a second time.
    if (ReadStrict(in, path, image, origin, check, refused))
        return !refused;
    return ReadImported(in, path, image, origin, check, ImportImage, ImportImageFile);
}

bool ReadAnyPicture(CFile& in, const std::string& path, ImportedPicture& picture,
                    ImageOrigin& origin, const SizeCheck& check)
{
    bool refused = false;
    if (ReadStrict(in, path, picture.grey, origin, check, refused)) {
        // The strict readers fill only the grey member, so the flag must be cleared in case the
        // caller's picture held colour before.
        picture.colour = false;
        return !refused;
    }
    return ReadImported(in, path, picture, origin, check, ImportPicture, ImportPictureFile);
}

bool ReadWholePicture(const std::string& path, CPicture& picture, ImageOrigin& origin,
                      const SizeCheck& check)
{
    return ReadWholePicture(*OpenInput(path), path, picture, origin, check);
}

bool ReadWholePicture(CFile& in, const std::string& path, CPicture& picture, ImageOrigin& origin,
                      const SizeCheck& check)
{
    CGrayImage grey;
    bool refused = false;
    if (ReadStrict(in, path, grey, origin, check, refused)) {
        if (refused)
            return false;
        // Starting from a fresh CPicture drops alpha or metadata left from an earlier read. The
        // count copied is that of the allocated samples, one channel of 8 bits, so the grey image
        // must hold at least as many.
        picture = CPicture{};
        picture.Allocate(grey.m_nWidth, grey.m_nHeight, 1, 8);
        std::copy(grey.m_pPixels, grey.m_pPixels + picture.samples.size(), picture.samples.begin());
        return true;
    }
    return ReadImported(in, path, picture, origin, check, ImportFullPicture, ImportFullPictureFile);
}

void PrintConversion(const std::string& path, const ImageOrigin& origin)
{
    if (origin.imported)
        std::printf("%s: %s image, %s\n", ShownName(path).c_str(), origin.format.c_str(),
                    origin.conversion.c_str());
}

std::string ImageOutputKind(const std::string& path, bool& png)
{
    // A stream has no name to tell by: standard output, a FIFO, a device such as /dev/null.
    struct stat st {};
    // `png` is left as the caller set it, so --png still decides for a stream. A path that does
    // not exist yet fails the stat and is judged by its name.
    if (IsStandardStream(path) ||
        (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))))
        return std::string();
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    std::string extension;
    // A dot counts only after the last slash: "out.d/picture" has no extension, while "a/b.PNG"
    // gives ".png". Only A to Z are lowered, independent of the locale.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (char c : path.substr(dot))
            extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".png") {
        png = true;
        return std::string();
    }
    if (extension == ".bmp" && !png)
        return std::string();
    if (extension == ".bmp")
        return path + ": a .bmp name for a PNG (--png): give the name .png or drop --png";
    // With --png any other name is accepted, even one without an extension; without it such a name
    // is refused below.
    if (png)
        return std::string();
    return path + ": the extension " + (extension.empty() ? std::string("(none)") : extension) +
           " names no format that tyx writes: name the output .png or .bmp (or give --png)";
}

void WriteImageFile(const std::string& path, CGrayImage& image, bool png)
{
    const std::unique_ptr<CSafeFile> out = OpenOutput(path);
    // Commit is reached only when the writer returned; an exception from it leaves the function
    // with the output uncommitted.
    WriteImageAs(*out, path, image, png);
    InterruptGuard::Commit(*out);
}

void WriteImageFile(const std::string& path, const CColorImage& image, bool png)
{
    const std::unique_ptr<CSafeFile> out = OpenOutput(path);
    WriteImageAs(*out, path, image, png);
    InterruptGuard::Commit(*out);
}

void WritePictureFile(const std::string& path, const CPicture& picture, bool png,
                      const std::string& command)
{
    // Collects what a BMP loses and joins it as a phrase: a 16-bit picture with alpha and EXIF
    // gives "alpha, the 16-bit samples (rounded to 8) and EXIF". Nothing is printed when the list
    // is empty. The note goes to standard error, so it cannot mix with picture data on standard
    // output.
    if (!png) {
        std::vector<std::string> lost;
        if (picture.HasAlpha())
            lost.push_back("alpha");
        if (picture.depth != 8)
            lost.push_back("the " + std::to_string(picture.depth) + "-bit samples (" +
                           (picture.depth > 8 ? "rounded" : "scaled") + " to 8)");
        if (!picture.metadata.icc.empty())
            lost.push_back("the ICC profile");
        if (!picture.metadata.exif.empty())
            lost.push_back("EXIF");
        if (!picture.metadata.xmp.empty())
            lost.push_back("XMP");
        std::string list;
        for (size_t i = 0; i < lost.size(); ++i)
            list += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
        if (!list.empty())
            std::fprintf(stderr,
                         "%s: %s: a BMP file keeps 8-bit grey or RGB: %s not written (a PNG "
                         "keeps them)\n",
                         command.c_str(), IsStandardStream(path) ? "standard output" : path.c_str(),
                         list.c_str());
    }
    const std::unique_ptr<CSafeFile> out = OpenOutput(path);
    WritePictureAs(*out, path, picture, png);
    InterruptGuard::Commit(*out);
}

}  // namespace cli
