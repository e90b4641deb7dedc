// Rate and distortion of the adaptive code at target rates, with encode and decode times:
//   tyx_adaptive_rd [--threads N] [--reference] [--bpp B,B,...] [--tune perceptual|psnr]
//                   [--set NAME=VALUE]... [--write DIR] IMAGE...
// NAME: a field of adaptive::Settings (contrastBits, radius, largeRadius, stepShift, residualShift,
// kappa, rounding, trellis, maps, restore, mask, maskFloor, maskRange, maskReach), for tuning on
// many images; the settings start from the default effort's at the tuning (perceptual unless
// --tune, which comes before the --set items, says otherwise). Each code is written, read back and
// decoded as a reader would, and its PSNR is taken from that picture; a mismatch with the encoder's
// own image error is reported. --write keeps each decoded picture as DIR/NAME-RATE.bmp (for the
// perceptual metrics of the benchmarks).

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "image/ImageMetrics.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// Reads all arguments first, then takes every image through every rate: encode, write to bytes,
// parse, decode, compare. Returns 2 for an unknown setting name and 1 as soon as an image or a
// code fails, in which case no averages are printed.
int main(int argc, char** argv)
{
    EncodeRequest request;
    CRunContext run;  // threads and path, the same for every run
    request.format = EncodeRequest::Format::Adaptive;
    request.target = EncodeRequest::Target::BitsPerPixel;
    std::vector<double> rates = {0.15, 0.25, 0.35, 0.5, 0.75, 1.0};
    std::vector<std::string> images;
    adaptive::Settings settings =
        adaptive::TunedSettings(adaptive::EffortSettings(0), EncodeRequest::Tune::Perceptual);
    std::string write;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value is matched only when another argument follows; as the last
        // argument it falls through to the image list.
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            run.m_nThreads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--tune") && i + 1 < argc) {
            // Replaces the whole settings object, so fields set by an earlier --set are lost. Any
            // word other than "psnr" selects the perceptual tuning.
            settings = adaptive::TunedSettings(adaptive::EffortSettings(0),
                                               !std::strcmp(argv[++i], "psnr")
                                                   ? EncodeRequest::Tune::Psnr
                                                   : EncodeRequest::Tune::Perceptual);
        } else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) {
            write = argv[++i];
        } else if (!std::strcmp(argv[i], "--reference")) {
            run.m_bReference = true;
        } else if (!std::strcmp(argv[i], "--set") && i + 1 < argc) {
            const std::string item = argv[++i];
            const size_t eq = item.find('=');
            // "kappa=0.5" gives the name "kappa" and the value 0.5. Without "=", substr takes the
            // whole item as the name and the value is 0, so a bare "trellis" switches that field
            // off.
            const std::string name = item.substr(0, eq);
            const double value = eq == std::string::npos ? 0 : std::atof(item.c_str() + eq + 1);
            if (name == "contrastBits")
                settings.contrastBits = static_cast<int>(value);
            else if (name == "radius")
                settings.radius = static_cast<int>(value);
            else if (name == "largeRadius")
                settings.largeRadius = static_cast<int>(value);
            else if (name == "stepShift")
                settings.stepShift = static_cast<int>(value);
            else if (name == "residualShift")
                settings.residualShift = static_cast<int>(value);
            else if (name == "kappa")
                settings.kappa = value;
            else if (name == "rounding")
                settings.rounding = value;
            else if (name == "trellis")
                settings.trellis = value != 0;
            else if (name == "maps")
                settings.maps = value != 0;
            else if (name == "mask")
                settings.mask = value;
            else if (name == "maskFloor")
                settings.maskFloor = value;
            else if (name == "maskRange")
                settings.maskRange = value;
            else if (name == "maskReach")
                settings.maskReach = static_cast<int>(value);
            else if (name == "restore")
                settings.restore = value != 0;
            else {
                std::fprintf(stderr, "unknown setting %s\n", name.c_str());
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--bpp") && i + 1 < argc) {
            // The list given replaces the default rates instead of adding to them: "0.2,0.4"
            // leaves exactly two.
            rates.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                rates.push_back(std::atof(item.c_str()));
        } else {
            images.push_back(argv[i]);
        }
    }
    // Sized only now, since --bpp may have changed the number of rates; entry r belongs to
    // rates[r].
    std::vector<double> sumPsnr(rates.size()), sumBpp(rates.size());
    for (const std::string& path : images) {
        CGrayImage image;
        CFile file(path, CFile::modeRead);
        if (!image.ReadImage(file)) {
            std::fprintf(stderr, "%s: not an image\n", path.c_str());
            return 1;
        }
        const double pixels = double(image.m_nWidth) * image.m_nHeight;
        for (size_t r = 0; r < rates.size(); ++r) {
            request.bitsPerPixel = rates[r];
            EncodeFigures figures;
            // Only the encoder call is timed; turning the code into bytes comes after the clock is
            // read.
            const auto start = std::chrono::steady_clock::now();
            auto code = adaptive::EncodeAdaptive(image, request, run, figures, settings);
            const double encodeSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!code)
                return 1;
            // The cast is not checked at run time: it relies on EncodeAdaptive returning a
            // CAdaptiveCode.
            const auto& ac = static_cast<const CAdaptiveCode&>(*code);
            const std::vector<uint8_t> bytes = ac.Bytes();
            // Decode time covers parsing the bytes, starting the decoder and running all default
            // passes, but not the error measurement or the bitmap.
            const auto t0 = std::chrono::steady_clock::now();
            auto back = CAdaptiveCode::FromBytes(bytes.data(), bytes.size());
            if (!back) {
                std::fprintf(stderr, "%s: written code refused\n", path.c_str());
                return 1;
            }
            auto decoder = back->StartDecode(1);
            // The picture is measured only after the code's own default number of passes, so the
            // PSNR belongs to the finished picture.
            for (int p = 0; p < back->DefaultPasses(); ++p)
                decoder->Pass();
            const double decodeSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double mse = MeanSquaredError(decoder->Picture(), image);
            if (!write.empty()) {
                // The folder and the last extension are dropped: "pics/sky.bmp" at rate 0.25
                // becomes "sky-0.25.bmp" in the chosen folder. Since %g drops trailing zeros, rate
                // 1.0 is written as "1". Images of the same name from different folders share one
                // output name.
                std::string name = path.substr(path.find_last_of('/') + 1);
                name = name.substr(0, name.find_last_of('.'));
                char rate[32];
                std::snprintf(rate, sizeof rate, "%g", rates[r]);
                CGrayImage shown;
                shown.Allocate(image.m_nWidth, image.m_nHeight);
                // One byte per pixel, so the pixel count is also the byte count. The copy needs
                // the decoded picture to have the source's width and height.
                std::memcpy(shown.m_pPixels, decoder->Picture().m_pPixels, size_t(pixels));
                CFile out(write + "/" + name + "-" + rate + ".bmp",
                          CFile::modeCreate | CFile::modeWrite);
                shown.WriteBitmap(out);
            }
            // An exact picture has no finite PSNR; 99 stands in for it and also enters the
            // average.
            const double psnr = mse == 0 ? 99 : PeakSignalToNoiseRatio(mse);
            // Counts every byte of the written code, headers included: 8192 bytes for 512 x 512
            // pixels are 65536 bits over 262144 pixels, or 0.25.
            const double bpp = bytes.size() * 8.0 / pixels;
            // The mismatch test drops the fraction of the error first, so a measured 12.8 agrees
            // with an encoder figure of 12. It compares the encoder's figure with the picture
            // decoded from the parsed bytes.
            std::printf(
                "%-28s target %.2f  bytes %7zu  bpp %.4f  PSNR %6.2f  passes %2d%s  "
                "encode %.3f s  decode %.3f s%s\n",
                path.substr(path.find_last_of('/') + 1).c_str(), rates[r], bytes.size(), bpp, psnr,
                back->DefaultPasses(), ac.m_params.deblock ? " db" : "   ", encodeSeconds,
                decodeSeconds, static_cast<int32_t>(mse) != figures.imageError ? "  MISMATCH" : "");
            // Each row appears as soon as it is ready, even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
            sumPsnr[r] += psnr;
            sumBpp[r] += bpp;
        }
    }
    // Each image has equal weight whatever its size, and PSNR is averaged in dB, not derived from
    // a mean error. Dividing by the image count is right because a failed image ends the program
    // earlier. A single image gets no average, as its own rows already say the same.
    if (images.size() > 1)
        for (size_t r = 0; r < rates.size(); ++r)
            std::printf("average target %.2f  bpp %.4f  PSNR %.3f\n", rates[r],
                        sumBpp[r] / images.size(), sumPsnr[r] / images.size());
    return 0;
}
