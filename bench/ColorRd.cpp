// Rate and distortion of the colour code on colour photographs (any file the import library
// reads), with the time of the colour encode and of the grey encode of its luma:
//   tyx_color_rd [--threads N] [--chroma 420|444] [--set NAME=X] [--bpp B,B,...]
//                [--no-grey] [--quality] [--write DIR] [--tune perceptual|psnr] PICTURE...
// NAME: chromaLambda, chromaPivot, chromaSlope, chromaRadius, mask, maskFloor, maskRange,
// maskReach, kappa, residualShift, maps (adaptive::Settings); --quality takes the --bpp
// list as qualities; --write keeps each decoded picture as DIR/NAME-RATE.bmp (for the perceptual
// metrics). The settings start from the default effort's at the tuning (perceptual unless
// --tune, which comes before the --set items, says otherwise).
//   tyx_color_rd --psnr A B        the 6:1:1 PSNR of two pictures
// Each code is written, read back and decoded as a reader would; its 6:1:1 PSNR is taken from
// that picture.

#include "codec/CodeFormat.h"
#include "codec/adaptive/ColorEncoder.h"
#include "codec/adaptive/ColorPlanes.h"

#include "image/ImageMetrics.h"
#include "import/ImageImport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A colour picture of any file the import library reads; false for grey or refused files.
bool ReadPicture(const char* path, CColorImage& image)
{
    ImportedPicture picture;
    if (!ImportPictureFile(path, picture).ok || !picture.colour)
        return false;
    image = std::move(picture.rgb);
    return true;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--psnr")) {
        CColorImage a, b;
        if (!ReadPicture(argv[2], a) || !ReadPicture(argv[3], b) || a.Width() != b.Width() ||
            a.Height() != b.Height())
            return 2;
        std::printf("%.4f\n", MeasureColor(a, b).psnr611);
        return 0;
    }
    EncodeRequest request;
    request.format = EncodeRequest::Format::Adaptive;
    request.target = EncodeRequest::Target::BitsPerPixel;
    std::vector<double> rates = {0.25, 0.5, 1.0, 2.0};
    adaptive::Settings settings =
        adaptive::TunedSettings(adaptive::EffortSettings(0), EncodeRequest::Tune::Perceptual);
    std::vector<const char*> files;
    bool grey = true;
    int threads = 0;
    std::string write;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-grey")) {
            grey = false;
            continue;
        }
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--chroma") && i + 1 < argc) {
            request.chroma = !std::strcmp(argv[++i], "444") ? EncodeRequest::Chroma::Full
                                                            : EncodeRequest::Chroma::Half;
        } else if (!std::strcmp(argv[i], "--set") && i + 1 < argc) {
            const std::string item = argv[++i];
            const double value = std::atof(item.c_str() + item.find('=') + 1);
            if (item.rfind("chromaLambda=", 0) == 0)
                settings.chromaLambda = value;
            else if (item.rfind("chromaPivot=", 0) == 0)
                settings.chromaPivot = value;
            else if (item.rfind("chromaSlope=", 0) == 0)
                settings.chromaSlope = value;
            else if (item.rfind("chromaRadius=", 0) == 0)
                settings.chromaRadius = static_cast<int>(value);
            else if (item.rfind("mask=", 0) == 0)
                settings.mask = value;
            else if (item.rfind("maskFloor=", 0) == 0)
                settings.maskFloor = value;
            else if (item.rfind("maskRange=", 0) == 0)
                settings.maskRange = value;
            else if (item.rfind("maskReach=", 0) == 0)
                settings.maskReach = static_cast<int>(value);
            else if (item.rfind("maps=", 0) == 0)
                settings.maps = value != 0;
            else if (item.rfind("kappa=", 0) == 0)
                settings.kappa = value;
            else if (item.rfind("residualShift=", 0) == 0)
                settings.residualShift = static_cast<int>(value);
            else {
                std::fprintf(stderr, "unknown setting %s\n", item.c_str());
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--tune") && i + 1 < argc) {
            settings = adaptive::TunedSettings(adaptive::EffortSettings(0),
                                               !std::strcmp(argv[++i], "psnr")
                                                   ? EncodeRequest::Tune::Psnr
                                                   : EncodeRequest::Tune::Perceptual);
        } else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) {
            write = argv[++i];
        } else if (!std::strcmp(argv[i], "--quality")) {
            request.target = EncodeRequest::Target::Quality;  // the --bpp list as qualities
        } else if (!std::strcmp(argv[i], "--bpp") && i + 1 < argc) {
            rates.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                rates.push_back(std::atof(item.c_str()));
        } else {
            files.push_back(argv[i]);
        }
    }
    std::printf("%-24s %6s %8s %8s %8s %8s\n", "picture", "target", "bpp", "psnr611", "colour s",
                "grey s");
    for (const char* file : files) {
        CColorImage image;
        if (!ReadPicture(file, image)) {
            std::fprintf(stderr, "%s: not a colour picture\n", file);
            return 1;
        }
        CGrayImage luma;
        luma.Allocate(image.Width(), image.Height());
        image.ToLuma(luma.m_pPixels);
        const double pixels = double(image.Width()) * image.Height();
        for (double rate : rates) {
            request.bitsPerPixel = rate;
            request.quality = rate;
            CRunContext run;
            run.m_nThreads = threads;
            EncodeFigures figures;
            auto start = std::chrono::steady_clock::now();
            auto code = adaptive::EncodeAdaptiveColor(image, request, run, figures, settings);
            const double colourSeconds = Seconds(start);
            CRunContext greyRun;
            greyRun.m_nThreads = threads;
            EncodeFigures greyFigures;
            start = std::chrono::steady_clock::now();
            if (grey)
                adaptive::EncodeAdaptive(luma, request, greyRun, greyFigures, settings);
            const double greySeconds = grey ? Seconds(start) : 0;
            if (!code)
                return 1;
            CMemFile out;
            code->Write(out);
            std::vector<uint8_t> bytes(out.GetLength());
            out.Seek(0);
            out.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
            auto back = CColorCode::FromBytes(bytes.data(), bytes.size());
            CColorImage decoded;
            if (!back || !DecodeCode(*back, 1.0, -1, decoded))
                return 1;
            if (!write.empty()) {
                std::string name = std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file;
                name = name.substr(0, name.find_last_of('.'));
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "-%g.bmp", rate);
                CFile picture(write + "/" + name + suffix, CFile::modeCreate | CFile::modeWrite);
                decoded.WriteBitmap(picture);
            }
            std::printf("%-24s %6.2f %8.4f %8.3f %8.2f %8.2f\n",
                        std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file, rate,
                        bytes.size() * 8 / pixels, MeasureColor(image, decoded).psnr611,
                        colourSeconds, greySeconds);
            std::fflush(stdout);
        }
    }
    return 0;
}
