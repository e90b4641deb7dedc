/*
 * Decodes a TYX file to a PNG or BMP at one of six sizes. The options are parsed first, then the
 * file's head is checked against the pixel limit, the code is read, and its format and the
 * resulting size are checked before any decode starts. The code's depth, alpha, metadata and
 * channels then choose one of three outputs: a whole picture, an 8-bit colour image or an 8-bit
 * grey one. A usage error ends in UsageError, and a refusal after that prints its reason and
 * returns 1.
 */
#include "cli/CodeFiles.h"
#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "image/GrayImage.h"

#include <cstdio>

namespace {

// The defaults and ranges quoted here are set again by hand in CmdDecode, so a change to one needs
// the same change in the other.
const char* kUsage =
    "usage: tyx decode IN.tyx OUT.(png|bmp) [--iterations N]\n"
    "                  [--size eighth|quarter|half|original|double|quadruple] [--png]\n"
    "                  [--threads N] [--max-pixels N]\n"
    "\n"
    "Rebuilds the image of a TYX file of any format from a uniform grey start by N passes of\n"
    "its block maps and writes it as PNG or BMP, as OUT's extension says (.png or .bmp; any\n"
    "other is refused): grey as an 8-bit grey image, a colour code as an RGB PNG or a 24-bit\n"
    "BMP; a file with more (alpha, 10 to 16 bits, a colour profile, EXIF, XMP) as a PNG with\n"
    "all of it (grey and alpha or RGBA, 16 bits, iCCP, eXIf and iTXt chunks), or a BMP of\n"
    "its 8-bit grey or RGB, saying on stderr what the BMP could not keep; at an eighth, a quarter, "
    "half, the original, double or four times the size (default\n"
    "original; each format says which sizes it offers: the fixed grid no quarter or eighth).\n"
    "Without --iterations it decodes the picture the encoder measured: 20 passes for the\n"
    "fixed format, the encoder's own reconstruction for the adaptive format, so that\n"
    "'tyx psnr' of the source against it gives the PSNR that 'tyx encode' printed.\n"
    "IN - reads the TYX file from standard input, OUT - writes the image to standard output\n"
    "(BMP, or PNG with --png, which also makes an OUT of another extension a PNG file).\n"
    "--threads N reads and decodes on at most N threads (default 0: every processor); the\n"
    "picture is the same for every N.\n"
    "--max-pixels N refuses a picture of more than N pixels at the size asked, told from the\n"
    "file's head before anything is decoded (default 67108864, 64 megapixels: a file of a few\n"
    "kilobytes may describe a picture whose decode takes gigabytes); 0 for no limit.\n";

struct SizeChoice {
    const char* name;
    double scale;
};

// CmdDecode takes its default by position, kSizes[3], so an entry added before "original" would
// change the default size.
const SizeChoice kSizes[] = {{"eighth", 0.125}, {"quarter", 0.25}, {"half", 0.5},
                             {"original", 1.0}, {"double", 2.0},   {"quadruple", 4.0}};

}  // namespace

namespace cli {

int CmdDecode(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<std::string> files;
    // Passed on as -1 when --iterations is absent, which keeps it apart from 0, a number of passes
    // the user may ask for.
    long iterations = -1;  // the code's default passes
    const SizeChoice* size = &kSizes[3];
    bool png = false;
    long threads = 0;
    long maxPixels = long{64} << 20;  // the library's default (tyx_decode_options)
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (arg == "--png") {
            png = true;
        } else if (arg == "--max-pixels") {
            // The bound is tested before args[a + 1] is read, so an option at the very end is
            // refused as lacking its value.
            if (a + 1 >= args.size() || !ParseInt(args[a + 1], 0, long{1} << 40, maxPixels))
                return UsageError("decode", "--max-pixels takes a whole number from 0 up", kUsage);
            ++a;
        } else if (arg == "--threads") {
            if (a + 1 >= args.size() || !ParseInt(args[a + 1], 0, 1024, threads))
                return UsageError("decode", "--threads takes a whole number from 0 to 1024",
                                  kUsage);
            ++a;
        } else if (arg == "--iterations" || arg == "--size") {
            if (a + 1 >= args.size())
                return UsageError("decode", arg + " needs a value", kUsage);
            // Advancing a here consumes the value, so the loop does not take it for a file name.
            const std::string& value = args[++a];
            if (arg == "--iterations") {
                if (!ParseInt(value, 0, 100000, iterations))
                    return UsageError("decode",
                                      "--iterations takes a whole number from 0 to 100000", kUsage);
                continue;
            }
            // Null marks a name not found; the default cannot stay in place, or a misspelt size
            // would quietly decode at the original size.
            size = nullptr;
            for (const auto& choice : kSizes)
                if (value == choice.name)
                    size = &choice;
            if (!size)
                return UsageError(
                    "decode", "--size takes eighth, quarter, half, original, double or quadruple",
                    kUsage);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" is left out of this test because it names standard input or output.
            return UsageError("decode", "unknown option " + arg, kUsage);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return UsageError("decode", "expects an input TYX file and an output PNG or BMP file",
                          kUsage);
    if (const std::string refusal = ImageOutputKind(files[1], png); !refusal.empty())
        return UsageError("decode", refusal, kUsage);

    files[1] = OutputName(files[1]);
    if (IsStandardStream(files[1]))
        KeepStandardOutputForData();
    InterruptGuard interrupts;  // Ctrl+C: no file in progress is left behind
    std::unique_ptr<CCode> code;
    {
        // The block closes the input as soon as the code has been read, before the long decode.
        const std::unique_ptr<CFile> in = OpenInput(files[0]);
        // The size from the head first: a picture beyond the limit is refused before its
        // file is read (a small file can make a large partition).
        uint8_t headBytes[kCodeHeadBytes];
        // A short file gives fewer bytes than asked, so the count read goes to ReadCodeHead rather
        // than the buffer's size. The seek back lets ReadCodeFile start again from the first byte.
        const uint32_t got = in->Read(headBytes, sizeof headBytes);
        in->Seek(0);
        CodeHead head;
        uint16_t w = 0, h = 0;
        // The limit applies to the decoded size: 10000 x 8000 has 80,000,000 pixels and is over
        // the default 67,108,864, but at half size it has 20,000,000 and passes. A head that does
        // not parse, or a side that ScaledSide turns down, skips this check and is left to the
        // steps below. Widening w to 64 bits matters, as two uint16_t would be multiplied as int
        // and could overflow.
        if (maxPixels > 0 && ReadCodeHead(headBytes, got, head) &&
            ScaledSide(head.width, size->scale, w) && ScaledSide(head.height, size->scale, h) &&
            uint64_t{w} * h > static_cast<uint64_t>(maxPixels)) {
            std::fprintf(stderr,
                         "tyx decode: %s: the %u x %u picture at %s size has %llu pixels, more "
                         "than --max-pixels %ld; nothing written (--max-pixels 0 lifts the "
                         "limit)\n",
                         ShownName(files[0]).c_str(), w, h, size->name,
                         static_cast<unsigned long long>(uint64_t{w} * h), maxPixels);
            return 1;
        }
        // At a quarter or less the code is read for this decode alone, lean (AdaptiveCode.h).
        const adaptive::SmallDecodeRead small(size->scale);
        // Read while `small` is alive, so the size has to be known before the file is read and not
        // just before the decode.
        code = ReadCodeFile(ShownName(files[0]), *in, static_cast<int>(threads));
        if (!code)
            return 1;
    }
    // Asked of the code itself, because the sizes offered depend on its format, which is known
    // only after reading.
    if (!code->OffersScale(size->scale)) {
        std::fprintf(stderr, "tyx decode: a code of the %s format does not decode at %s size\n",
                     code->Format().Name(), size->name);
        return 1;
    }
    uint16_t width = 0, height = 0;
    // Catches a tiny picture whose side comes to 0 at a small size, so that no empty image is
    // written. Where ScaledSide fails instead, the decode below reports the picture as too large.
    if (ScaledSide(code->Width(), size->scale, width) &&
        ScaledSide(code->Height(), size->scale, height) && (width == 0 || height == 0)) {
        std::fprintf(stderr,
                     "tyx decode: the %u x %u picture at %s size is empty (%u x %u pixels); "
                     "nothing written\n",
                     code->Width(), code->Height(), size->name, width, height);
        return 1;
    }
    // Returns the exit status along with printing, so that each of the three decode paths can end
    // with it directly.
    const auto tooLarge = [&] {
        std::fprintf(stderr, "tyx decode: a %ux%u image is too large to decode at %s size\n",
                     code->Width(), code->Height(), size->name);
        return 1;
    };
    const PictureMetadata* metadata = code->Metadata();
    // Metadata may be null, so it is tested before Empty. One of these properties is enough to
    // need the whole picture, since the two plain images below hold 8-bit colour or grey and
    // nothing more.
    if (code->Depth() != 8 || code->HasAlpha() || (metadata && !metadata->Empty())) {
        // More than 8-bit grey or RGB: the whole picture, a PNG with all of it.
        CPicture picture;
        if (!DecodePicture(*code, size->scale, static_cast<int>(iterations), picture,
                           static_cast<int>(threads)))
            return tooLarge();
        WritePictureFile(files[1], picture, png, "tyx decode");
        return 0;
    }
    // What reaches this point is 8 bits deep without alpha or metadata, so the channel count alone
    // decides between colour and grey.
    if (code->Channels() == 3) {
        CColorImage picture;
        if (!DecodeCode(*code, size->scale, static_cast<int>(iterations), picture,
                        static_cast<int>(threads)))
            return tooLarge();
        WriteImageFile(files[1], picture, png);
        return 0;
    }
    CGrayImage image;
    if (!DecodeCode(*code, size->scale, static_cast<int>(iterations), image,
                    static_cast<int>(threads)))
        return tooLarge();

    WriteImageFile(files[1], image, png);
    return 0;
}

}  // namespace cli
