/*
 * Encodes an image into a TYX file and prints figures about the result. ParseEncodeArgs feeds the
 * arguments to the core's option rules, which build the request; CmdEncode then reads the input,
 * either as 8-bit grey or as a whole picture, and runs the encoder. Cheap checks come first: usage
 * errors before any file is opened, the memory limit before the pixels are decoded, and the output
 * probe before the long run. Nothing is written until the encoder has returned a code and its
 * target is known to be met. The helpers judge that target and collect what the file kept or
 * dropped.
 */
#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "cli/Summary.h"
#include "codec/EncodeOptions.h"
#include "image/ImageMetrics.h"
#include "import/IccProfile.h"
#include "platform/MessageBox.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: tyx encode IMAGE OUT.tyx [--format adaptive|fixed] [--threads N] [--reference]\n"
    "                  [--max-memory N]\n"
    "         adaptive: [-q|--quality Q | --bpp B | --psnr P] [--effort 1..9] [--grey]\n"
    "                   [--chroma 420|444] [--tune perceptual|psnr]\n"
    "                   [--depth 8|10|12] [--lossless] [--alpha-quality Q] [--strip]\n"
    "         fixed:    [--method full|fast|mc] [--contrast-bits 5|6] [--brightness-bits 7|8]\n"
    "                   [--mc-percent 10..100] [--seed N]\n"
    "\n"
    "Encodes an image (BMP, TIFF, PNG, JPEG, WebP or PNM) into a TYX file. The adaptive code,\n"
    "the default, codes a colour picture in colour and a grey one in grey; the fixed grid\n"
    "codes its 8-bit grey (the line printed says what was converted). Without --format, the\n"
    "options given choose it: an option of the fixed grid alone means --format fixed, any\n"
    "other the adaptive code; options of both are an error. Options take their value as\n"
    "'--name value' or '--name=value'.\n"
    "\n"
    "  --format adaptive|fixed variable block sizes, TYX version 3 (grey or colour, in slices\n"
    "                          that decode in parallel; versions 1 and 2 are still read), the\n"
    "                          default; or the 8 x 8 grid of TYX version 0 (grey)\n"
    "  --threads N             search threads, 0 for all cores (default 0)\n"
    "  --reference             run the plain reference encoder: slow, same result\n"
    "  --max-memory N          refuse a picture whose encode would take more than N bytes\n"
    "                          (K, M, G: 1024, 1024^2, 1024^3 bytes; 0 for no limit; default\n"
    "                          4G), judged on what will be coded (a grey file or --grey as grey)\n"
    "\n"
    "adaptive code, one of:\n"
    "  -q, --quality Q         quality from 0 to 100 (default 75)\n"
    "  --bpp B                 the largest file of at most B bits per pixel (B x W x H / 8\n"
    "                          bytes, head included), B from 0.01 to 8\n"
    "  --psnr P                the smallest file whose decode reaches P dB, P from 10 to 99\n"
    "                          (colour: the 6:1:1 PSNR (6 Y + Cb + Cr) / 8; when no file\n"
    "                          meets --bpp or --psnr, nothing is written and the exit\n"
    "                          status is 1)\n"
    "  --effort N              1 (quickest) to 9 (most thorough search and decisions;\n"
    "                          default 5): the file decodes the same way at every effort\n"
    "  --grey                  code a colour picture's luma only\n"
    "  --chroma 420|444        colour: chroma at half the resolution each way (default) or\n"
    "                          at full resolution\n"
    "  --tune perceptual|psnr  what the encoder's choices aim at: what eyes see (default),\n"
    "                          or the PSNR alone; the file decodes the same way at either\n"
    "\n"
    "adaptive code, whole pictures (TYX version 4 where a picture needs it; an 8-bit picture\n"
    "without alpha or metadata is written as version 3, as ever):\n"
    "  --depth 8|10|12         bits a sample of the code (default: the source's, at most 12;\n"
    "                          a 16-bit PNG or TIFF is coded at 12 bits)\n"
    "  --lossless              code every sample exactly, alpha included, at the source's\n"
    "                          depth (up to 16 bits) or --depth; takes no --quality, --bpp or\n"
    "                          --psnr\n"
    "  --alpha-quality Q       the alpha plane: 100 lossless (the default), 1 to 99 the\n"
    "                          adaptive code at that quality\n"
    "  --strip                 keep no metadata: the colour profile, EXIF and XMP that are\n"
    "                          otherwise kept byte for byte\n"
    "\n"
    "fixed grid (8-bit grey: alpha, depth and metadata are not kept; --depth, --lossless and\n"
    "--alpha-quality are options of the adaptive code):\n"
    "  --method full|fast|mc   full search of every domain position (default), the search\n"
    "                          restricted to blocks of the same class, or a Monte-Carlo\n"
    "                          search of randomly drawn positions\n"
    "  --contrast-bits 5|6     bits of a contrast code (default 5)\n"
    "  --brightness-bits 7|8   bits of a brightness code (default 7)\n"
    "  --mc-percent P          mc: draw P percent of the domain positions (default 10)\n"
    "  --seed N                mc: seed of the generator, 0..4294967295 (default: the time)\n"
    "\n"
    "Shows the progress on stderr with an estimate of the time left, and prints the PSNR and\n"
    "SSIM of the decoded picture, the file size, bits per pixel, compression ratio and\n"
    "encoding time (and, for the fixed grid, its image error), and what the file kept of a\n"
    "picture beyond 8-bit grey or RGB (alpha, depth, profile, EXIF, XMP) or dropped. Ctrl+C\n"
    "stops the run: no file is written and the exit status is 130. IMAGE - reads standard\n"
    "input, OUT - writes the TYX file to standard output (the figures then go to standard\n"
    "error).\n";

// A plain decimal number ("0.25", "30"; "1e-1", "-1" and "nan" are not); false if it is none.
bool ParseNumber(const std::string& text, double& value)
{
    // The length limit refuses absurdly long input before the scan.
    if (text.empty() || text.size() > 32)
        return false;
    int digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // At least one digit and at most one point: ".5" and "5." pass, "." and "1.2.3" do not. Signs
    // and exponents were already turned away in the loop, and with them the words and hexadecimal
    // forms that strtod would accept.
    if (digits == 0 || points > 1)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod follows the locale's decimal point, so it may stop early at a "."; comparing end with
    // the end of the text refuses such a partly read number.
    return end == text.c_str() + text.size();
}

// A memory size: a whole number of bytes, or of K, M or G (powers of 1024).
bool ParseMemory(const std::string& text, uint64_t& bytes)
{
    if (text.empty() || text.size() > 20)
        return false;
    std::string digits = text;
    int shift = 0;
    const char last = text.back();
    if (last == 'K' || last == 'k' || last == 'M' || last == 'm' || last == 'G' || last == 'g') {
        // The suffix becomes a power of two: 10 for K, 20 for M, 30 for G, in either case of
        // letter.
        shift = last == 'K' || last == 'k' ? 10 : last == 'M' || last == 'm' ? 20 : 30;
        digits.pop_back();
    }
    // A suffix alone, such as "G", has no number to scale.
    if (digits.empty())
        return false;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (UINT64_MAX / 10) >> shift)
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Checked before the shift, which would drop high bits without notice. With G the largest
    // number accepted is 17,179,869,183.
    if (value > UINT64_MAX >> shift)
        return false;
    // "4G" gives 4 << 30, which is 4,294,967,296 bytes.
    bytes = value << shift;
    return true;
}

// A rate or a PSNR that no file of the format reaches is a refusal, not a file that quietly
// misses it (EncodeFigures::targetMet): says what the best file would have given, writes
// nothing.
bool MeetsTarget(const EncodeRequest& request, const EncodeFigures& figures,
                 const cli::EncodeSummary& summary)
{
    // CmdEncode calls this for every finished encode, whatever its target, so this early return is
    // the usual way out.
    if (figures.targetMet)
        return true;
    // Turns the rate back into a size for the message: 0.5 bits per pixel on 512 x 512 pixels
    // allow 262,144 x 0.5 / 8 = 16,384 bytes. The floor keeps to whole bytes that do not exceed
    // the rate.
    const double pixels = static_cast<double>(summary.width) * summary.height;
    if (request.target == EncodeRequest::Target::BitsPerPixel)
        std::fprintf(stderr,
                     "tyx encode: %s: no file of at most %.0f bytes (%g bits per pixel) "
                     "was found: the smallest is %llu bytes (%.4f bits per pixel); nothing "
                     "written\n",
                     summary.input.c_str(), std::floor(request.bitsPerPixel * pixels / 8),
                     request.bitsPerPixel, static_cast<unsigned long long>(summary.fileBytes),
                     summary.fileBytes * 8 / pixels);
    else
        std::fprintf(stderr,
                     "tyx encode: %s: no file that reaches %g dB was found: the best reaches "
                     "%.2f dB; nothing written\n",
                     summary.input.c_str(), request.psnr, summary.psnr);
    // The caller answers false with exit status 1, ahead of the write.
    return false;
}

// Whether a picture needs more than the 8-bit code's raster: alpha, a depth of the code other
// than 8, a lossless code or metadata kept (EncodePicture then writes version 4).
bool NeedsMore(const CPicture& picture, const PictureRequest& request)
{
    // The depth the code will have: the one asked for, else the source's when lossless, else 8 for
    // sources up to 8 bits and 12 for deeper ones. Below it is only compared with 8, so a 16-bit
    // source counts as needing more unless --depth 8 is given.
    const int depth = request.depth        ? request.depth
                      : request.lossless   ? picture.depth
                      : picture.depth <= 8 ? 8
                                           : 12;
    // Metadata counts only while it is to be kept: under --strip a picture whose one extra is a
    // colour profile needs nothing more.
    return picture.HasAlpha() || request.lossless || depth != 8 ||
           (!request.strip && !picture.metadata.Empty());
}

// What the file keeps of a whole picture beyond 8-bit grey or RGB, and what it dropped.
void NoteWholePicture(const CPicture& source, const PictureRequest& request, const CCode& code,
                      cli::EncodeSummary& summary)
{
    // Items are gathered in the order they will be printed: exactness, alpha, depth, then the
    // three metadata boxes.
    std::vector<std::string> kept, dropped;
    if (code.Lossless())
        kept.push_back("every sample exactly (lossless)");
    // Judged on the code rather than on the request, so the summary reports what the file really
    // holds. A source without alpha is not mentioned at all.
    if (source.HasAlpha()) {
        if (!code.HasAlpha())
            dropped.push_back("alpha");
        else if (code.Lossless() || request.alphaQuality >= 100)
            kept.push_back("alpha (lossless)");
        else
            kept.push_back("alpha (quality " +
                           std::to_string(static_cast<int>(request.alphaQuality)) + ")");
    }
    // Silent for an 8-bit source coded at 8 bits. A 16-bit source coded at 12 gives "12-bit
    // samples (of 16-bit ones)".
    if (source.depth > 8 || code.Depth() != 8)
        kept.push_back(std::to_string(code.Depth()) + "-bit samples" +
                       (code.Depth() != source.depth
                            ? " (of " + std::to_string(source.depth) + "-bit ones)"
                            : std::string()));
    const PictureMetadata none;
    const PictureMetadata& stored = code.Metadata() ? *code.Metadata() : none;
    const struct {
        const char* name;
        const std::vector<uint8_t>& source;
        const std::vector<uint8_t>& stored;
    } boxes[] = {{"ICC profile", source.metadata.icc, stored.icc},
                 {"EXIF", source.metadata.exif, stored.exif},
                 {"XMP", source.metadata.xmp, stored.xmp}};
    for (const auto& box : boxes) {
        // A box that the source never had is neither kept nor dropped.
        if (box.source.empty())
            continue;
        // The source had this box and the file does not; "(--strip)" is added only when the user
        // asked for that.
        if (box.stored.empty()) {
            dropped.push_back(std::string(box.name) + (request.strip ? " (--strip)" : ""));
            continue;
        }
        std::string item = box.name;
        // The entry is recognised by the address of the vector it refers to, so the displayed name
        // can change without breaking this test. Only a colour profile has a name to show.
        if (&box.source == &source.metadata.icc) {
            const std::string name = importer::IccProfileName(box.stored.data(), box.stored.size());
            if (!name.empty())
                item += " \"" + name + "\"";
        }
        kept.push_back(item + " (" + std::to_string(box.stored.size()) + " bytes)");
    }
    const auto list = [](const std::vector<std::string>& items) {
        std::string text;
        // The separator goes before each item but the first, so an empty list gives an empty text.
        for (const std::string& item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    summary.kept = list(kept);
    summary.dropped = list(dropped);
    // Samples deeper than 8 bits count as two bytes: 16-bit RGBA is 4 x 2 = 8 bytes a pixel, 8-bit
    // grey is 1.
    summary.sourceBytesPerPixel = source.channels * (source.depth > 8 ? 2.0 : 1.0);
}

}  // namespace

namespace cli {

// The command line's options into `options` (the core's rules, in the tool's words), the
// files into `files`, --reference into `run`; the usage error's text, or "" when all are good.
static std::string ParseEncodeArgs(const Args& args, CEncodeOptions& options, CRunContext& run,
                                   std::vector<std::string>& files)
{
    for (size_t a = 0; a < args.size(); ++a) {
        // Files and options may come in any order; the number of files is checked by CmdEncode.
        if (IsFileArgument(args[a])) {
            files.push_back(args[a]);
            continue;
        }
        // The short form becomes the long one here, so the rule lookup sees a single spelling.
        const std::string name = args[a] == "-q" ? "--quality" : args[a];
        if (name == "--reference") {
            // Goes into the run context instead of the options, as it has no rule in the core's
            // table.
            run.m_bReference = true;
            continue;
        }
        const EncodeOptionRule* rule = CEncodeOptions::RuleOfFlag(name);
        if (!rule)
            return "unknown option " + name;
        // A flag takes no value, so it must be handled before TakeValue, which would swallow the
        // argument after it.
        if (rule->kind == EncodeOptionRule::Kind::Flag) {
            options.Give(rule->option, 1);
            continue;
        }
        std::string text;
        if (!TakeValue(args, a, text))
            return options.Refusal(rule->option, "no value");
        std::string refusal;
        double number = 0;
        long whole = 0;
        uint64_t bytes = 0;
        switch (rule->kind) {
        case EncodeOptionRule::Kind::Number:
            // The text goes along with the parsed number. One that does not parse is refused
            // through the same rule, so both errors come from the table.
            refusal = ParseNumber(text, number) ? options.Give(rule->option, number, text)
                                                : options.Refusal(rule->option, text);
            break;
        case EncodeOptionRule::Kind::Whole:
        case EncodeOptionRule::Kind::Either:
        case EncodeOptionRule::Kind::OneOf:
            // The full range of long is let through on purpose: the limits belong to the option's
            // rule, and Give applies them.
            refusal = ParseInt(text, LONG_MIN, LONG_MAX, whole)
                          ? options.Give(rule->option, static_cast<double>(whole), text)
                          : options.Refusal(rule->option, text);
            break;
        case EncodeOptionRule::Kind::Named:
            // A negative value means that the option has no such name, so real values have to be 0
            // or more.
            whole = CEncodeOptions::ValueOfName(*rule, text);
            refusal = whole >= 0 ? options.Give(rule->option, static_cast<double>(whole), text)
                                 : options.Refusal(rule->option, text);
            break;
        case EncodeOptionRule::Kind::Bytes:
            // A byte count has its own uint64_t path because Give takes a double, which holds
            // whole numbers exactly only up to 2^53.
            if (ParseMemory(text, bytes))
                options.GiveBytes(bytes);
            else
                refusal = options.Refusal(rule->option, text);
            break;
        // Flags have left the loop body above; the case is here so that the switch names every
        // kind it can meet.
        case EncodeOptionRule::Kind::Flag:
            break;
        }
        // The first bad option ends the parsing, so later ones go unreported until it is put
        // right.
        if (!refusal.empty())
            return refusal;
    }
    return std::string();
}

int CmdEncode(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    CEncodeOptions options(OptionSpelling::Tool);
    CRunContext run;  // --threads and --reference: how, never what
    std::vector<std::string> files;
    if (const std::string refusal = ParseEncodeArgs(args, options, run, files); !refusal.empty())
        return UsageError("encode", refusal);
    PictureRequest whole;
    // Rules between options can be checked only now, when all of them are known. The thread count
    // goes straight into the run context.
    if (const std::string refusal = options.MakeRequest(whole, run.m_nThreads); !refusal.empty())
        return UsageError("encode", refusal);
    // A copy of the part that the 8-bit encoder understands; `whole` remains the request for a
    // whole picture.
    EncodeRequest settings = whole.base;
    if (files.size() != 2)
        return UsageError("encode", "expects an input image and an output TYX file");
    const std::string& input = files[0];
    // From here on the name OutputName returned is the one to use, in the tests, the write and the
    // report alike.
    const std::string output = OutputName(files[1]);

    // Must come before anything is printed, or text would mix with the TYX file on standard
    // output.
    if (IsStandardStream(output))
        KeepStandardOutputForData();
    InterruptGuard interrupts;
    // Refused from the picture's size before its pixels are decoded, judged on the planes
    // that will be coded: a grey file as grey, and every file as grey under --grey or with
    // the fixed grid (a colour file may still turn out grey once its channels are read).
    // A whole picture with alpha or deeper samples takes more: judged again on the picture read
    // (its depth is not known before), and before it for alpha (at 8 bits, the least).
    const bool fixed = settings.format == EncodeRequest::Format::Fixed;
    const auto refusalOf = [&](uint32_t width, uint32_t height, int channels, int depth) {
        // Alpha is not counted among the coded channels: 2 (grey and alpha) goes in as 1, and 4 as
        // 3.
        const int coded = CodedChannels(settings, channels >= 3 ? 3 : 1);
        // Picks the estimate that matches the later encode: the whole-picture one for alpha,
        // lossless or more than 8 bits, the plain one otherwise, and the plain one at all times
        // for the fixed grid.
        const bool more = !fixed && (channels == 2 || channels == 4 || whole.lossless || depth > 8);
        // The same request without a memory limit. If it is accepted where the real one was
        // refused, the limit was the only obstacle, and the message then names the option that
        // raises it.
        PictureRequest unlimited = whole;
        unlimited.base.maxMemory = 0;
        std::string refusal = more ? PictureEncodeRefusal(width, height, channels, depth, whole)
                                   : EncodeRefusal(width, height, settings, coded);
        if (!refusal.empty() &&
            (more ? PictureEncodeRefusal(width, height, channels, depth, unlimited)
                  : EncodeRefusal(width, height, unlimited.base, coded))
                .empty())
            refusal += " (--max-memory sets the limit)";
        return refusal.empty() ? refusal : refusal + "; nothing written";
    };
    // The readers call this with the size and channels alone, so the depth is taken as 8, the
    // least demanding case. It refers to refusalOf and its captured variables, which therefore
    // must outlive the reading.
    const SizeCheck fits = [&](uint32_t width, uint32_t height, int channels) {
        return refusalOf(width, height, channels, 8);
    };
    CGrayImage image;     // the 8-bit grey of the fixed grid (and of --grey, see below)
    CPicture picture;     // the adaptive code's whole picture
    bool raster = fixed;  // the 8-bit grey is coded, not the whole picture
    if (fixed) {
        if (!ReadImageFile(input, image, fits))
            return 1;
    } else {
        // Opened here and kept open, because the --grey case below may have to read the same input
        // a second time.
        const std::unique_ptr<CFile> in = OpenInput(input);
        ImageOrigin origin;
        if (!ReadWholePicture(*in, input, picture, origin, fits))
            return 1;
        // The second judgement, now with the depth and channels found in the file: a 16-bit
        // picture may have passed the first check at 8 bits and be refused here.
        if (const std::string refusal =
                refusalOf(picture.width, picture.height, picture.channels, picture.depth);
            !refusal.empty()) {
            PrintConversion(input, origin);
            AfxMessageBox(ShownName(input) + ": " + refusal);  // as the check before reading
            return 1;
        }
        if (settings.grey && !NeedsMore(picture, whole)) {
            // --grey of a picture that needs nothing of version 4: the 8-bit grey it always
            // had (a JPEG's own luma, not the luma of its RGB), read again.
            picture = CPicture{};
            // An input held in memory is rewound and read from there, since its name may not lead
            // back to the bytes; any other is opened again by name.
            auto* memory = dynamic_cast<CMemFile*>(in.get());
            if (memory)
                memory->Seek(0);
            if (!(memory ? ReadAnyImage(*memory, input, image, origin, fits)
                         : ReadAnyImage(input, image, origin, fits)))
                return 1;
            // From here the grey image is what gets encoded, and the picture, emptied above, must
            // not be used any more.
            raster = true;
        }
        // Printed after the possible second read, which replaces origin, so that the line
        // describes the pixels that are really coded.
        PrintConversion(input, origin);
    }
    // Compared before ProbeOutput, so that the output path is not touched while it might still be
    // the input.
    if (SameFile(input, output)) {
        std::fprintf(stderr, "tyx encode: %s is the input image; it is not overwritten\n",
                     output.c_str());
        return 1;
    }
    ProbeOutput(output);  // before a long run, not after it

    EncodeResult result;
    try {
        // The two calls take different requests: the 8-bit image goes with settings, the whole
        // picture with `whole`, which also carries depth, alpha quality and strip.
        result = raster ? RunEncode(image, settings, run, "tyx encode")
                        : RunEncode(picture, whole, run, "tyx encode");
    } catch (const std::invalid_argument& e) {
        // A request that the format cannot carry out (e.g. a rate below its smallest file).
        std::fprintf(stderr, "tyx encode: %s: %s\n", ShownName(input).c_str(), e.what());
        return 1;
    }
    // A null code is no exception but a normal return, and must be caught before the code is
    // dereferenced for the summary.
    if (!result.code) {
        // Only Ctrl+C is a stop; an encoder that gives up otherwise is a failure.
        if (!InterruptGuard::Interrupted()) {
            std::fprintf(stderr, "tyx encode: %s: the encoder gave no code; no file written\n",
                         ShownName(input).c_str());
            return 1;
        }
        std::fprintf(stderr, "tyx encode: %s: stopped, no file written\n",
                     ShownName(input).c_str());
        return kStoppedStatus;
    }
    // Takes over the seed the run really used, so that the settings printed can repeat it even
    // when the seed came from the clock.
    EncodeRequest used = settings;
    used.seeded = true;
    used.seed = result.figures.seed;
    // A lossless run has no quality or rate to describe, so its text is put together here.
    const std::string settingsText = whole.lossless
                                         ? std::string("adaptive format, lossless") +
                                               (run.m_bReference ? ", reference path" : "")
                                         : Describe(used, run);
    // Built before the target is judged, because the refusal message quotes the size and PSNR it
    // holds.
    EncodeSummary summary = Summarise(ShownName(input), settingsText, *result.code, result.figures);
    // The 8-bit grey path has no whole picture to compare with, so its summary gets no kept or
    // dropped lists from here.
    if (!raster)
        NoteWholePicture(picture, whole, *result.code, summary);
    if (!MeetsTarget(settings, result.figures, summary))
        return 1;
    // Every refusal lies behind this point, and the only step left that touches the output is the
    // write that follows.
    InterruptGuard::EnterWritePhase();
    WriteFileSafely(output, result.bytes);
    // The figures follow the write, so a run refused earlier never prints them as if a file
    // existed.
    PrintSummary(summary);
    std::printf("  written to         %s\n",
                IsStandardStream(output) ? "standard output" : output.c_str());
    return 0;
}

}  // namespace cli
