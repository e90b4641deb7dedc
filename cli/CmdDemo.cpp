/*
 * Runs a tour of the codec on two bundled samples: the grey one through the fixed grid, the
 * photograph through the adaptive code, then both codes on the photograph at about the same file
 * size. Both samples are read before the folder is created, and the encodes finish before the
 * first file is written, so a missing sample or a stopped run leaves no output files. The printed
 * comparison comes last and uses the codes still held in memory.
 */
#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "cli/Summary.h"
#include "image/ImageMetrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

const char* kUsage =
    "usage: tyx demo [--out DIR]\n"
    "\n"
    "Encodes the bundled grey sample camera.bmp with the fixed grid's defaults (full search,\n"
    "contrast 5 bits, brightness 7 bits), decodes the code with 20 passes at the original\n"
    "size, and writes DIR/camera.tyx and DIR/camera-decoded.bmp. Then codes the bundled\n"
    "colour photograph chelsea.png with the adaptive code at its defaults, writes\n"
    "DIR/chelsea.tyx and DIR/chelsea-decoded.png, and says how it compares with the fixed\n"
    "grid, which codes the photograph's grey only: at the fixed grid's file size, the PSNR\n"
    "of the adaptive code's luma against the fixed grid's (DIR defaults to ./tyx-demo). The\n"
    "environment variable TYX_SAMPLE_DIR names another folder to take the samples from.\n";

// The luma PSNR of a code's default decode against the source's luma.
double LumaPsnr(const CCode& code, const CGrayImage& luma)
{
    // A decode that fails or has another size counts as 0 dB, because the error is taken pixel by
    // pixel and needs two images of equal size.
    CGrayImage decoded;
    if (!DecodeCode(code, 1.0, -1, decoded) || decoded.m_nWidth != luma.m_nWidth ||
        decoded.m_nHeight != luma.m_nHeight)
        return 0;
    return PeakSignalToNoiseRatio(MeanSquaredError(luma, decoded));
}

// Stopped or refused: the message, and the status to exit with.
int NoCode(const char* what)
{
    // A missing code has two causes that look alike to the caller; the interrupt flag tells them
    // apart, and with them the exit status.
    if (!cli::InterruptGuard::Interrupted()) {
        std::fprintf(stderr, "tyx demo: the encoder gave no code of %s; no file written\n", what);
        return 1;
    }
    std::fputs("tyx demo: stopped\n", stderr);
    return cli::kStoppedStatus;
}

// An environment variable that is set but empty counts as not set, so the folder built into the
// program is used.
std::string SampleFolder()
{
    const char* env = std::getenv("TYX_SAMPLE_DIR");
    return env && *env ? env : TYX_SAMPLE_DIR;
}

}  // namespace

namespace cli {

int CmdDemo(const Args& args)
{
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string folder = "tyx-demo";
    for (size_t a = 0; a < args.size(); ++a) {
        if (args[a] != "--out")
            return UsageError("demo", "unknown argument " + args[a], kUsage);
        // TakeValue moves a on to the value, so the loop continues after it. An empty folder is
        // refused, since the paths built below would then start at the root.
        if (!TakeValue(args, a, folder) || folder.empty())
            return UsageError("demo", "--out needs a folder", kUsage);
    }
    const std::string sample = SampleFolder() + "/camera.bmp";
    const std::string photo = SampleFolder() + "/chelsea.png";
    const std::string codePath = folder + "/camera.tyx";
    const std::string imagePath = folder + "/camera-decoded.bmp";

    InterruptGuard interrupts;
    CGrayImage image;
    if (!ReadImageFile(sample, image))
        return 1;
    ImportedPicture picture;
    ImageOrigin origin;
    if (!ReadAnyPicture(photo, picture, origin))
        return 1;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is no error.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "tyx demo: cannot create the folder %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
    }
    ProbeOutput(codePath);

    EncodeRequest settings;  // the fixed grid's defaults
    settings.format = EncodeRequest::Format::Fixed;
    // Used for both fixed-grid encodes and again by Describe at the end; the photograph's adaptive
    // encodes each make a context of their own.
    CRunContext run;
    const EncodeResult sampleResult = RunEncode(image, settings, run, "tyx demo");
    // These are references into sampleResult, which therefore has to live until the summary is
    // printed.
    const std::unique_ptr<CCode>& code = sampleResult.code;
    const EncodeFigures& figures = sampleResult.figures;
    if (!code)
        return NoCode(sample.c_str());

    // The photograph: the adaptive code's defaults; the fixed grid's, which codes its grey;
    // and the adaptive code at the fixed grid's size, to compare the two at one rate.
    const EncodeRequest adaptive;
    CGrayImage lumaOfColour;
    // The fixed grid and the PSNR comparison need grey, so a colour photograph gets its luma
    // computed once, into pixels that must be allocated first. A grey photograph is used as it was
    // read.
    if (picture.colour) {
        lumaOfColour.Allocate(picture.rgb.Width(), picture.rgb.Height());
        picture.rgb.ToLuma(lumaOfColour.m_pPixels);
    }
    const CGrayImage& luma = picture.colour ? lumaOfColour : picture.grey;
    const auto encodePhoto = [&](const EncodeRequest& request) {
        CRunContext photoRun;
        return picture.colour ? RunEncode(picture.rgb, request, photoRun, "tyx demo")
                              : RunEncode(picture.grey, request, photoRun, "tyx demo");
    };
    EncodeFigures fixedFigures, sameFigures;
    const EncodeResult photoResult = encodePhoto(adaptive);
    const std::unique_ptr<CCode>& photoCode = photoResult.code;
    const EncodeFigures& photoFigures = photoResult.figures;
    if (!photoCode)
        return NoCode(photo.c_str());
    // Encodes the photograph's luma with the same settings as the first sample; its file size sets
    // the rate for the third encode of the photograph.
    const std::unique_ptr<CCode> fixedCode =
        RunEncoder(luma, settings, run, fixedFigures, "tyx demo");
    if (!fixedCode)
        return NoCode(photo.c_str());
    // Converting before the multiplication keeps the product out of integer arithmetic.
    const double pixels = static_cast<double>(luma.m_nWidth) * luma.m_nHeight;
    EncodeRequest sameSize;
    sameSize.target = EncodeRequest::Target::BitsPerPixel;
    // The fixed file's bytes become a rate: 30,000 bytes for 400 x 300 pixels are 240,000 bits
    // over 120,000 pixels, or 2 bits per pixel. The floor of 0.01 is the lowest rate that the
    // encode command's help allows.
    sameSize.bitsPerPixel = std::max(0.01, fixedFigures.fileBytes * 8 / pixels);
    std::unique_ptr<CCode> sameCode;
    // An exception here is an expected outcome, not a failure of the demo: sameCode stays null and
    // the report says that there is no such file.
    try {
        EncodeResult same = encodePhoto(sameSize);
        sameFigures = same.figures;
        sameCode = std::move(same.code);
    } catch (const std::invalid_argument&) {
        // no adaptive file of that size: the line below says so
    }
    // A null code is an error only after Ctrl+C; otherwise the demo carries on without the
    // comparison.
    if (!sameCode && InterruptGuard::Interrupted())
        return NoCode(photo.c_str());
    InterruptGuard::EnterWritePhase();
    const std::vector<uint8_t>& codeBytes = sampleResult.bytes;

    // Decode what the file holds, as a reader of the file would.
    CMemFile stored(codeBytes);
    // Reading the bytes back, rather than decoding the code in memory, also shows that the file
    // can be read before it is written.
    const std::unique_ptr<CCode> loaded = ReadAnyCode(stored);
    CGrayImage decoded;
    if (!loaded || !DecodeCode(*loaded, 1.0, 20, decoded)) {
        std::fputs("tyx demo: the written code does not read back\n", stderr);
        return 1;
    }
    CMemFile bitmap;
    decoded.WriteBitmap(bitmap);

    WriteFileSafely(codePath, codeBytes);
    WriteFileSafely(imagePath, bitmap.Data());
    const std::string photoCodePath = folder + "/chelsea.tyx";
    const std::string photoImagePath = folder + "/chelsea-decoded.png";
    WriteFileSafely(photoCodePath, photoResult.bytes);
    CColorImage decodedPhoto;
    // The -1 asks for the code's default decode, where the grey sample above names its 20 passes.
    if (!DecodeCode(*photoCode, 1.0, -1, decodedPhoto)) {
        std::fputs("tyx demo: the photograph's code does not decode\n", stderr);
        return 1;
    }
    // The last argument asks for PNG, in keeping with the .png name.
    WriteImageFile(photoImagePath, decodedPhoto, true);

    PrintSummary(Summarise(sample, Describe(settings, run), *code, figures));
    std::printf("  TYX file           %s\n", codePath.c_str());
    std::printf("  decoded image      %s (20 passes, original size)\n", imagePath.c_str());
    std::printf("\n");
    const EncodeSummary photoSummary =
        Summarise(photo, Describe(adaptive, run), *photoCode, photoFigures);
    PrintSummary(photoSummary);
    std::printf("  TYX file           %s\n", photoCodePath.c_str());
    std::printf("  decoded image      %s\n", photoImagePath.c_str());
    // Both PSNR values are taken against the same luma with each code's default decode, so their
    // difference compares like with like.
    const double fixedPsnr = LumaPsnr(*fixedCode, luma);
    std::printf("\nBeside the fixed grid (%s), which codes the photograph's grey only:\n",
                Describe(settings, run).c_str());
    std::printf("  fixed grid         %llu bytes (%.3f bits per pixel), PSNR of the grey %.2f dB\n",
                static_cast<unsigned long long>(fixedFigures.fileBytes),
                fixedFigures.fileBytes * 8 / pixels, fixedPsnr);
    if (sameCode) {
        // The bracketed gain is adaptive minus fixed, with its sign: 33.50 dB beside 32.00 dB
        // prints as +1.50 dB.
        const double samePsnr = LumaPsnr(*sameCode, luma);
        std::printf(
            "  adaptive code      %llu bytes (%.3f bits per pixel), PSNR of the luma "
            "%.2f dB (%+.2f dB), %s\n",
            static_cast<unsigned long long>(sameFigures.fileBytes),
            sameFigures.fileBytes * 8 / pixels, samePsnr, samePsnr - fixedPsnr,
            picture.colour ? "with the colour" : "grey");
    } else {
        std::printf("  adaptive code      no file as small as the fixed grid's\n");
    }
    return 0;
}

}  // namespace cli
