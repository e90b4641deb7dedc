#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

const char* kUsage =
    "usage: tyx encode IMAGE OUT.tyx [--format fixed|adaptive] [--threads N] [--reference]\n"
    "                  [--max-memory N]\n"
    "         fixed:    [--method full|fast|mc] [--contrast-bits 5|6] [--brightness-bits 7|8]\n"
    "                   [--mc-percent 10..100] [--seed N]\n"
    "         adaptive: [--quality Q | --bpp B | --psnr P] [--effort 1..9] [--grey]\n"
    "                   [--chroma 420|444] [--tune perceptual|psnr]\n"
    "\n"
    "Encodes an image into a TYX file: an 8-bit grey BMP or TIFF as it is, any other BMP,\n"
    "TIFF, PNG, JPEG, WebP or PNM file converted to 8-bit grey (the line printed says how),\n"
    "or, with the adaptive format, a colour picture in colour.\n"
    "\n"
    "  --format fixed|adaptive the 8 x 8 grid of TYX version 0 (default), or variable block\n"
    "                          sizes, TYX version 3 (grey or colour, in slices that decode\n"
    "                          in parallel; versions 1 and 2 are still read)\n"
    "  --threads N             search threads, 0 for all cores (default 0)\n"
    "  --reference             run the plain reference encoder: slow, same result\n"
    "  --max-memory N          refuse a picture whose encode would take more than N bytes\n"
    "                          (K, M, G: 1024, 1024^2, 1024^3 bytes; 0 for no limit; default\n"
    "                          4G)\n"
    "\n"
    "fixed format:\n"
    "  --method full|fast|mc   full search of every domain position (default), the search\n"
    "                          restricted to blocks of the same class, or a Monte-Carlo\n"
    "                          search of randomly drawn positions\n"
    "  --contrast-bits 5|6     bits of a contrast code (default 5)\n"
    "  --brightness-bits 7|8   bits of a brightness code (default 7)\n"
    "  --mc-percent P          mc: draw P percent of the domain positions (default 10)\n"
    "  --seed N                mc: seed of the generator, 0..4294967295 (default: the time)\n"
    "\n"
    "adaptive format, one of:\n"
    "  --quality Q             quality from 0 to 100 (default 75)\n"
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
    "Shows the progress on stderr and prints the PSNR and SSIM of the decoded picture, the\n"
    "file size, bits per pixel, compression ratio and encoding time (and, for the fixed\n"
    "format, its image error). Ctrl+C stops the run: no file is written and the exit status\n"
    "is 130. IMAGE - reads standard input, OUT - writes the TYX file to standard output (the\n"
    "figures then go to standard error).\n";

struct ValueOption {
    const char* name;
    long lo, hi;
    const char* range;
};

// Whole-number options; --threads belongs to every format, --effort to the adaptive one, the
// others to the fixed one.
const ValueOption kNumbers[] = {
    {"--contrast-bits", 5, 6, "5 or 6"},
    {"--brightness-bits", 7, 8, "7 or 8"},
    {"--mc-percent", 10, 100, "a whole number from 10 to 100"},
    {"--seed", 0, 4294967295L, "a whole number from 0 to 4294967295"},
    {"--threads", 0, 1024, "a whole number from 0 to 1024"},
    {"--effort", 1, 9, "a whole number from 1 to 9"},
};

struct TargetOption {
    const char* name;
    EncodeRequest::Target target;
    double lo, hi;
    const char* range;
};

// The adaptive format's targets: one of them at most.
const TargetOption kTargets[] = {
    {"--quality", EncodeRequest::Target::Quality, 0, 100, "a number from 0 to 100"},
    {"--bpp", EncodeRequest::Target::BitsPerPixel, 0.01, 8, "a number from 0.01 to 8"},
    {"--psnr", EncodeRequest::Target::Psnr, 10, 99, "a number from 10 to 99"},
};

// A plain decimal number ("0.25", "30", "1e-1" is refused) within [lo, hi].
bool ParseNumber(const std::string& text, double lo, double hi, double& value)
{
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
    if (digits == 0 || points > 1)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(v >= lo && v <= hi))
        return false;
    value = v;
    return true;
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
        shift = last == 'K' || last == 'k' ? 10 : last == 'M' || last == 'm' ? 20 : 30;
        digits.pop_back();
    }
    if (digits.empty())
        return false;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (UINT64_MAX / 10) >> shift)
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT64_MAX >> shift)
        return false;
    bytes = value << shift;
    return true;
}

// A rate or a PSNR that no file of the format reaches is a refusal, not a file that quietly
// misses it: says what the best file would have given, writes nothing.
bool MeetsTarget(const EncodeRequest& request, const cli::EncodeSummary& summary)
{
    const double pixels = static_cast<double>(summary.width) * summary.height;
    if (request.target == EncodeRequest::Target::BitsPerPixel && pixels > 0) {
        const double limit = request.bitsPerPixel * pixels / 8;
        if (static_cast<double>(summary.fileBytes) > limit) {
            std::fprintf(stderr,
                         "tyx encode: no file of at most %.0f bytes (%g bits per pixel) was "
                         "found: the smallest is %llu bytes (%.4f bits per pixel); nothing "
                         "written\n",
                         std::floor(limit), request.bitsPerPixel,
                         static_cast<unsigned long long>(summary.fileBytes),
                         summary.fileBytes * 8 / pixels);
            return false;
        }
    }
    if (request.target == EncodeRequest::Target::Psnr && summary.meanSquaredError > 0 &&
        PeakSignalToNoiseRatio(summary.meanSquaredError) < request.psnr) {
        std::fprintf(stderr,
                     "tyx encode: no file that reaches %g dB was found: the best reaches %s "
                     "dB; nothing written\n",
                     request.psnr, cli::PsnrText(summary.meanSquaredError).c_str());
        return false;
    }
    return true;
}

}  // namespace

namespace cli {

int CmdEncode(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    EncodeRequest settings;
    CRunContext run;  // --threads and --reference: how, never what
    std::vector<std::string> files;
    std::vector<std::string> fixedOptions, targetOptions;  // as given, for the checks below
    bool lumaOnly = false, chromaGiven = false, effortGiven = false, tuneGiven = false;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (arg == "--reference") {
            run.m_bReference = true;
            continue;
        }
        if (arg == "--grey") {
            lumaOnly = true;
            continue;
        }
        if (arg == "--chroma") {
            if (a + 1 >= args.size() || (args[a + 1] != "420" && args[a + 1] != "444"))
                return UsageError("encode", "--chroma takes 420 or 444", kUsage);
            settings.chroma =
                args[++a] == "444" ? EncodeRequest::Chroma::Full : EncodeRequest::Chroma::Half;
            chromaGiven = true;
            continue;
        }
        if (arg == "--tune") {
            if (a + 1 >= args.size() || (args[a + 1] != "perceptual" && args[a + 1] != "psnr"))
                return UsageError("encode", "--tune takes perceptual or psnr", kUsage);
            settings.tune =
                args[++a] == "psnr" ? EncodeRequest::Tune::Psnr : EncodeRequest::Tune::Perceptual;
            tuneGiven = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        const ValueOption* number = nullptr;
        for (const auto& o : kNumbers)
            if (arg == o.name)
                number = &o;
        const TargetOption* target = nullptr;
        for (const auto& o : kTargets)
            if (arg == o.name)
                target = &o;
        if (!number && !target && arg != "--method" && arg != "--format" && arg != "--max-memory")
            return UsageError("encode", "unknown option " + arg, kUsage);
        if (a + 1 >= args.size())
            return UsageError("encode", arg + " needs a value", kUsage);
        const std::string& text = args[++a];
        if (arg == "--max-memory") {
            if (!ParseMemory(text, settings.maxMemory))
                return UsageError("encode",
                                  "--max-memory takes a number of bytes, with K, M or G for "
                                  "1024, 1024^2 or 1024^3 of them (0: no limit)",
                                  kUsage);
            continue;
        }
        if (arg == "--format") {
            if (!FindCodeFormat(text)) {
                std::string names;
                for (const CCodeFormat* format : CodeFormats())
                    names += std::string(names.empty() ? "" : ", ") + format->Name();
                return UsageError("encode", "unknown format " + text + " (formats: " + names + ")",
                                  kUsage);
            }
            settings.format = text;
            continue;
        }
        if (target) {
            double value = 0;
            if (!ParseNumber(text, target->lo, target->hi, value))
                return UsageError("encode", arg + " takes " + target->range, kUsage);
            targetOptions.push_back(arg);
            settings.target = target->target;
            if (target->target == EncodeRequest::Target::Quality)
                settings.quality = value;
            else if (target->target == EncodeRequest::Target::BitsPerPixel)
                settings.bitsPerPixel = value;
            else
                settings.psnr = value;
            continue;
        }
        if (arg != "--threads" && arg != "--effort")
            fixedOptions.push_back(arg);
        if (!number) {
            if (!MethodOfName(text, settings.method))
                return UsageError("encode", "--method takes full, fast or mc", kUsage);
            continue;
        }
        long value = 0;
        if (!ParseInt(text, number->lo, number->hi, value))
            return UsageError("encode", arg + " takes " + number->range, kUsage);
        if (arg == "--contrast-bits")
            settings.contrastBits = static_cast<int>(value);
        else if (arg == "--brightness-bits")
            settings.brightnessBits = static_cast<int>(value);
        else if (arg == "--mc-percent")
            settings.mcPercent = static_cast<int>(value);
        else if (arg == "--threads")
            run.m_nThreads = static_cast<int>(value);
        else if (arg == "--effort") {
            settings.effort = static_cast<int>(value);
            effortGiven = true;
        } else {
            settings.seeded = true;
            settings.seed = static_cast<uint32_t>(value);
        }
    }
    // Options of another format would be ignored without a word: refuse them instead.
    const bool fixed = settings.format == "fixed";
    if (!fixed && !fixedOptions.empty())
        return UsageError("encode", fixedOptions[0] + " is an option of the fixed format", kUsage);
    if (fixed && effortGiven)
        return UsageError(
            "encode", "--effort is an option of the adaptive format (--format adaptive)", kUsage);
    if (fixed && chromaGiven)
        return UsageError(
            "encode", "--chroma is an option of the adaptive format (--format adaptive)", kUsage);
    if (fixed && tuneGiven)
        return UsageError("encode",
                          "--tune is an option of the adaptive format (--format adaptive)", kUsage);
    if (fixed && !targetOptions.empty())
        return UsageError("encode",
                          targetOptions[0] +
                              " is an option of the adaptive format (--format "
                              "adaptive)",
                          kUsage);
    if (targetOptions.size() > 1)
        return UsageError("encode",
                          targetOptions[0] + " and " + targetOptions[1] +
                              " exclude each other: give one of --quality, --bpp, --psnr",
                          kUsage);
    if (files.size() != 2)
        return UsageError("encode", "expects an input image and an output TYX file", kUsage);
    const std::string& input = files[0];
    const std::string output = OutputName(files[1]);

    if (IsStandardStream(output))
        KeepStandardOutputForData();
    InterruptGuard interrupts;
    // Refused from the picture's size, before its pixels are decoded (a picture read for the
    // colour code is judged as colour: it is grey only if its channels turn out equal).
    const bool colour = !fixed && !lumaOnly;
    const SizeCheck fits = [&settings, colour](uint32_t width, uint32_t height) {
        const int channels = colour ? 3 : 1;
        std::string refusal = EncodeRefusal(width, height, settings, channels);
        EncodeRequest unlimited = settings;
        unlimited.maxMemory = 0;
        if (!refusal.empty() && EncodeRefusal(width, height, unlimited, channels).empty())
            refusal += " (--max-memory sets the limit)";
        return refusal.empty() ? refusal : refusal + "; nothing written";
    };
    // The adaptive format codes a colour picture in colour unless asked for its luma.
    CGrayImage image;
    ImportedPicture picture;
    if (colour) {
        ImageOrigin origin;
        if (!ReadAnyPicture(input, picture, origin, fits))
            return 1;
        PrintConversion(input, origin);
    } else if (!ReadImageFile(input, image, fits)) {
        return 1;
    }
    const bool inColour = colour && picture.colour;
    const CGrayImage& grey = colour ? picture.grey : image;
    if (SameFile(input, output)) {
        std::fprintf(stderr, "tyx encode: %s is the input image; it is not overwritten\n",
                     output.c_str());
        return 1;
    }
    ProbeOutput(output);  // before a long run, not after it

    EncodeFigures figures;
    std::unique_ptr<CCode> code;
    try {
        code = inColour ? RunEncoder(picture.rgb, settings, run, figures, "tyx encode")
                        : RunEncoder(grey, settings, run, figures, "tyx encode");
    } catch (const std::invalid_argument& e) {
        // A request that the format cannot carry out (e.g. a rate below its smallest file).
        std::fprintf(stderr, "tyx encode: %s\n", e.what());
        return 1;
    }
    if (!code) {
        // Only Ctrl+C is a stop; an encoder that gives up otherwise is a failure.
        if (!InterruptGuard::Interrupted()) {
            std::fputs("tyx encode: the encoder gave no code; no file written\n", stderr);
            return 1;
        }
        std::fputs("tyx encode: stopped, no file written\n", stderr);
        return kStoppedStatus;
    }
    const std::vector<uint8_t> bytes = CodeFileBytes(*code);
    EncodeRequest used = settings;
    used.seeded = true;
    used.seed = figures.seed;
    const EncodeSummary summary =
        inColour ? Summarise(ShownName(input), Describe(used, run), picture.rgb, *code, figures)
                 : Summarise(ShownName(input), Describe(used, run), grey, *code, figures);
    if (!MeetsTarget(settings, summary))
        return 1;
    InterruptGuard::EnterWritePhase();
    WriteFileSafely(output, bytes);
    PrintSummary(summary);
    std::printf("  written to         %s\n",
                IsStandardStream(output) ? "standard output" : output.c_str());
    return 0;
}

}  // namespace cli
