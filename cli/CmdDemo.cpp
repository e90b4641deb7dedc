#include "cli/Commands.h"
#include "cli/EncodeRun.h"
#include "cli/Summary.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const char* kUsage =
    "usage: tyx demo [--out DIR]\n"
    "\n"
    "Encodes the bundled sample image camera.bmp with the default settings (full search,\n"
    "contrast 5 bits, brightness 7 bits), decodes the code with 20 passes at the original\n"
    "size, and writes DIR/camera.tyx and DIR/camera-decoded.bmp (DIR defaults to\n"
    "./tyx-demo). The environment variable TYX_SAMPLE_DIR names another folder to take\n"
    "camera.bmp from.\n";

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
        if (a + 1 >= args.size() || args[a + 1].empty())
            return UsageError("demo", "--out needs a folder", kUsage);
        folder = args[++a];
    }
    const std::string sample = SampleFolder() + "/camera.bmp";
    const std::string codePath = folder + "/camera.tyx";
    const std::string imagePath = folder + "/camera-decoded.bmp";

    InterruptGuard interrupts;
    CGrayImage image;
    if (!ReadImageFile(sample, image))
        return 1;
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
    CRunContext run;
    EncodeFigures figures;
    const std::unique_ptr<CCode> code = RunEncoder(image, settings, run, figures, "tyx demo");
    if (!code) {
        // Only Ctrl+C is a stop; an encoder that gives up otherwise is a failure.
        if (!InterruptGuard::Interrupted()) {
            std::fputs("tyx demo: the encoder gave no code; no file written\n", stderr);
            return 1;
        }
        std::fputs("tyx demo: stopped, no file written\n", stderr);
        return kStoppedStatus;
    }
    InterruptGuard::EnterWritePhase();
    const std::vector<uint8_t> codeBytes = CodeFileBytes(*code);

    // Decode what the file holds, as a reader of the file would.
    CMemFile stored(codeBytes);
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

    PrintSummary(Summarise(sample, Describe(settings, run), image, *code, figures));
    std::printf("  TYX file           %s\n", codePath.c_str());
    std::printf("  decoded image      %s (20 passes, original size)\n", imagePath.c_str());
    return 0;
}

}  // namespace cli
