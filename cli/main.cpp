/*
 * Turns a command line into one call of a command function and the process's exit code. main
 * installs the message sink, answers help and version itself, splits the remaining arguments once
 * and looks the command up in a table. File errors, refused files and exhausted memory that a
 * command throws end there as one line on stderr and code 1, while usage mistakes give 2. The
 * argument helpers in namespace cli work on the list that is already split, so an option's value
 * is the element after it, whichever way the user wrote it.
 */
#include "cli/Commands.h"
#include "cli/FileRefused.h"
#include "codec/CodeFormat.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: tyx COMMAND [ARGS]\n"
    "       tyx --version | --help\n"
    "\n"
    "Fractal image compression. An IMAGE is a BMP, TIFF, PNG, JPEG, WebP or PNM file, in\n"
    "colour or grey, at any depth, with or without alpha: the adaptive code (the default)\n"
    "keeps its colour, the fixed grid (--format fixed) codes its 8-bit grey.\n"
    "\n"
    "commands:\n"
    "  encode IMAGE OUT.tyx          encode an image into a TYX file (adaptive or fixed)\n"
    "  decode IN.tyx OUT.(png|bmp)   decode a TYX file into a PNG or BMP image\n"
    "  convert IMAGE OUT.(png|bmp)   write the picture that encode would encode\n"
    "  info FILE                     describe an image or a TYX file\n"
    "  psnr A B                      mean squared error, PSNR and SSIM of two images\n"
    "  demo                          encode and decode the bundled sample images\n"
    "\n"
    "Run 'tyx COMMAND --help' for the options of a command. Options take their value as\n"
    "'--name value' or '--name=value'.\n";

// The library's version and the TYX versions each format reads and writes.
void PrintVersion()
{
    std::printf("tyx %s\n", TYX_VERSION_TEXT);
    for (const CCodeFormat* format : CodeFormats()) {
        std::string read;
        const std::vector<int> versions = format->VersionsRead();
        // Joins the versions as a phrase: 1, 2 and 3 give "1, 2 and 3", two give "1 and 2", and
        // one stands alone.
        for (size_t i = 0; i < versions.size(); ++i)
            read += (i == 0                     ? ""
                     : i + 1 == versions.size() ? " and "
                                                : ", ") +
                    std::to_string(versions[i]);
        // A version read beyond the one written is the whole picture's (alpha, depth,
        // lossless, metadata), written for a picture that needs it.
        std::string whole;
        // The text is assigned, not appended, so if several versions lie above the written one,
        // the last in the list is the one named.
        for (const int v : versions)
            if (v > format->VersionWritten())
                whole = ", " + std::to_string(v) +
                        " for a picture with alpha, more than 8 bits, "
                        "lossless or metadata";
        std::printf("  %-9s TYX version%s %s read, version %d written%s\n", format->Name(),
                    versions.size() > 1 ? "s" : "", read.c_str(), format->VersionWritten(),
                    whole.c_str());
    }
}

// The standard file-error text, except that a path whose folder is missing names the folder.
std::string FileErrorText(const CFileException& e)
{
    const std::string& path = e.m_strFileName;
    // For "out/new/a.png" the folder is "out/new". A bare file name, or a path whose last slash is
    // its first character, has no folder worth naming and gets the standard text.
    const auto slash = path.find_last_of('/');
    if (e.m_cause == CFileException::fileNotFound && slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return path + ": the folder " + folder + " was not found.";
    }
    return e.ErrorText();
}

// The int that run returns becomes the exit code of the process unchanged.
struct Command {
    const char* name;
    int (*run)(const cli::Args&);
};

// Searched by exact name, so the order of the rows has no effect. A new command needs a row here
// and its line in kUsage.
const Command kCommands[] = {
    {"encode", cli::CmdEncode}, {"decode", cli::CmdDecode}, {"info", cli::CmdInfo},
    {"psnr", cli::CmdPsnr},     {"demo", cli::CmdDemo},     {"convert", cli::CmdConvert},
};

}  // namespace

namespace cli {

// Returns the exit code 2 so that a caller can print and leave in one return statement. The
// unnamed third parameter is accepted and ignored.
int UsageError(const std::string& command, const std::string& message, const char*)
{
    std::fprintf(stderr, "tyx %s: %s (see 'tyx %s --help')\n", command.c_str(), message.c_str(),
                 command.c_str());
    return 2;
}

// Splits at the first '=': "--name=a=b" gives "--name" and "a=b", and "--name=" gives an empty
// value. "--=x" stays whole because no name precedes the sign, and so does "a=b.png" because it
// has no leading dashes.
Args CommandArgs(char** begin, char** end)
{
    Args args;
    for (char** arg = begin; arg != end; ++arg) {
        const std::string text = *arg;
        const auto equals = text.find('=');
        if (text.rfind("--", 0) == 0 && equals != std::string::npos && equals > 2) {
            args.push_back(text.substr(0, equals));
            args.push_back(text.substr(equals + 1));
        } else {
            args.push_back(text);
        }
    }
    return args;
}

// A lone "-" and an empty text count as files; "-5" does not.
bool IsFileArgument(const std::string& arg)
{
    return arg.empty() || arg[0] != '-' || arg == "-";
}

// On entry a is the index of the option. On success it is left on the value, so the caller's loop
// steps past both; on failure a and value stay as they were. The next element is taken whatever it
// looks like, so "-5" can be a value.
bool TakeValue(const Args& args, size_t& a, std::string& value)
{
    if (a + 1 >= args.size())
        return false;
    value = args[++a];
    return true;
}

bool WantsHelp(const Args& args)
{
    for (const auto& a : args)
        if (a == "-h" || a == "--help")
            return true;
    return false;
}

// Compares device and inode, so two spellings of a path or two hard links to a file match. A path
// that cannot be examined, such as an output not written yet, gives false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first = {}, second = {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool ParseInt(const std::string& text, long lo, long hi, long& value)
{
    // The length, sign included, is capped so that v * 10 below cannot overflow a 64-bit long: 18
    // digits stay under 10^18.
    if (text.empty() || text.size() > 18)
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign without digits is no number.
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative)
        v = -v;
    // Both bounds are allowed. value is written only after every test has passed, so a refused
    // text leaves the caller's default in place.
    if (v < lo || v > hi)
        return false;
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
        std::fputs("tyx: no command given (see 'tyx --help')\n", stderr);
        return 2;
    }
    std::string name = argv[1];
    // Looked for only in the first place; a --help after a command name reaches that command in
    // its arguments.
    if (name == "-h" || name == "--help" || name == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (name == "--version") {
        PrintVersion();
        return 0;
    }
    const cli::Args args = cli::CommandArgs(argv + 2, argv + argc);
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
    // Reached only when no row matched, since a matching row returns or throws.
    std::fprintf(stderr, "tyx: unknown command '%s' (see 'tyx --help')\n", name.c_str());
    return 2;
}
