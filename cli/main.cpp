/*
 * Runs the command named by the first argument and turns its outcome into the exit code of the
 * process. main installs the message sink first, then looks the name up in kCommands and calls the
 * match. File errors, refusals and lack of memory thrown inside a command end here as one line on
 * stderr and code 1, while a missing or unknown command gives 2. The functions in namespace cli
 * are helpers for checking arguments and paths.
 */
#include "cli/Commands.h"
#include "cli/FileRefused.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char* kUsage =
    "usage: tyx COMMAND [ARGS]\n"
    "\n"
    "Fractal compression of 8-bit grayscale images. An IMAGE is a BMP, TIFF, PNG, JPEG,\n"
    "WebP or PNM file; colour, other depths and alpha are converted to 8-bit grey.\n"
    "\n"
    "commands:\n"
    "  encode IMAGE OUT.tyx          encode an image into a TYX file (fixed or adaptive)\n"
    "  decode IN.tyx OUT.(bmp|png)   decode a TYX file into a BMP or PNG image\n"
    "  convert IMAGE OUT.bmp         write the picture that encode would encode\n"
    "  info FILE                     describe an image or a TYX file\n"
    "  psnr A B                      mean squared error, PSNR and SSIM of two images\n"
    "  demo                          encode and decode the bundled sample image\n"
    "\n"
    "Run 'tyx COMMAND --help' for the options of a command.\n";

// The standard file-error text, except that a path whose folder is missing names the folder.
std::string FileErrorText(const CFileException& e)
{
    const std::string& path = e.m_strFileName;
    const auto slash = path.find_last_of('/');
    // A slash at position 0 means the folder is the root, and the text before it would be empty,
    // so such a path keeps the standard message, as does a bare file name.
    if (e.m_cause == CFileException::fileNotFound && slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return path + ": the folder " + folder + " was not found.";
    }
    return e.ErrorText();
}

struct Command {
    const char* name;
    int (*run)(const cli::Args&);
};

const Command kCommands[] = {
    {"encode", cli::CmdEncode}, {"decode", cli::CmdDecode}, {"info", cli::CmdInfo},
    {"psnr", cli::CmdPsnr},     {"demo", cli::CmdDemo},     {"convert", cli::CmdConvert},
};

}  // namespace

namespace cli {

int UsageError(const std::string& command, const std::string& message, const char* usage)
{
    std::fprintf(stderr, "tyx %s: %s\n%s", command.c_str(), message.c_str(), usage);
    return 2;
}

bool WantsHelp(const Args& args)
{
    for (const auto& a : args)
        if (a == "-h" || a == "--help")
            return true;
    return false;
}

// Compares device and inode, so two spellings of one path, or a link and its target, count as the
// same file. When either path cannot be examined, such as an output not created yet, the answer is
// false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first = {}, second = {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool ParseInt(const std::string& text, long lo, long hi, long& value)
{
    // At most 18 characters, sign included, keep the number below 10^18, so the loop below cannot
    // overflow a 64-bit long.
    if (text.empty() || text.size() > 18)
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // For "-12", v goes 0, 1, 12 and is negated after the loop.
        v = v * 10 + (text[i] - '0');
    }
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    // Set only once every check has passed, so a caller's default survives a refused text.
    value = v;
    return true;
}

}  // namespace cli

int main(int argc, char** argv)
{
    // Messages of the readers go to stderr, one line each.
    SetMessageSink(
        [](const std::string& text) { std::fprintf(stderr, "tyx: %s\n", text.c_str()); });

    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // When nothing follows the command name both pointers are equal and the list is empty.
    cli::Args args(argv + 2, argv + argc);
    for (const auto& c : kCommands) {
        if (name == c.name) {
            try {
                return c.run(args);
            } catch (const CFileException& e) {
                std::fprintf(stderr, "tyx: %s\n", FileErrorText(e).c_str());
                return 1;
            } catch (const cli::FileRefused& e) {
                std::fprintf(stderr, "tyx: %s\n", e.what());
                return 1;
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "tyx: not enough memory\n");
                return 1;
            }
        }
    }
    std::fprintf(stderr, "tyx: unknown command '%s'\n%s", name.c_str(), kUsage);
    return 2;
}
