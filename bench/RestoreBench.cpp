// The restoration filter on a decoded picture, before any bitstream carries it:
//   tyx_restore_bench ORIGINAL DECODED (--lambda L | --code FILE.tyx) [--threads N] [--out F]
//                     [--repeat N] [--scaled PICTURE REFERENCE SCALELOG]
// ORIGINAL and DECODED are image files (PNG, BMP, ...) of one size, DECODED as `tyx decode`
// gives it (deblocked). lambda is the adaptive encoder's (squared grey levels per bit); from a
// code it is the one its mean quantiser goes with (Encoder::MeanQOf inverted). The filter's time
// is the best of --repeat runs. Prints one line:
//   psnr_before psnr_after side_bytes presets damping regions_on regions choose_ms filter_ms
// side_bytes is what the description takes in a plane's body: its length field and its stream.
// With --scaled PICTURE REFERENCE SCALELOG it then applies the chosen description to a decode
// at another scale and prints that picture's PSNR against REFERENCE before and after (--out
// then writes that picture).

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveRestoreChooser.h"
#include "image/ImageMetrics.h"
#include "import/ImageExport.h"
#include "import/ImageImport.h"
#include "platform/File.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Prints the reason for a failure itself, so callers need only return.
bool Load(const char* path, CGrayImage& image)
{
    const ImportResult r = ImportImageFile(path, image);
    if (!r.ok)
        std::fprintf(stderr, "%s: %s\n", path, r.error.c_str());
    return r.ok;
}

// Gives -1 for a code of another kind, which main then treats like a missing lambda.
double LambdaOfCode(const char* path)
{
    CFile file(path, CFile::modeRead);
    std::unique_ptr<CCode> code = ReadAnyCode(file);
    const auto* adaptive = dynamic_cast<const CAdaptiveCode*>(code.get());
    if (!adaptive)
        return -1;
    // meanQ is logarithmic, 24 units to a doubling. A meanQ of 96 gives 2^4 / 2 = 8, and so a
    // lambda of 64 times kappa; 24 units more would make lambda four times as large.
    const double side = std::pow(2.0, adaptive->m_params.meanQ / 24.0) / 2;
    // kappa is taken from the default settings, not from the file.
    return adaptive::Settings{}.kappa * side * side;
}

// 65025 is 255 squared. A mean squared error of 1 gives 48.13 dB; identical pictures would divide
// by zero and are reported as 99.
double Psnr(int64_t error, size_t pixels)
{
    return error == 0 ? 99.0 : 10 * std::log10(65025.0 * pixels / double(error));
}

}  // namespace

int main(int argc, char** argv)
{
    double lambda = -1;
    int threads = 0, repeat = 1;
    const char* out = nullptr;
    const char* scaled[3] = {nullptr, nullptr, nullptr};
    const char* paths[2] = {nullptr, nullptr};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lambda") && i + 1 < argc)
            lambda = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--code") && i + 1 < argc)
            lambda = LambdaOfCode(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--scaled") && i + 3 < argc)
            for (const char*& s : scaled)
                s = argv[++i];
        else if (positional < 2)
            paths[positional++] = argv[i];
    }
    if (positional < 2 || lambda < 0) {
        std::fprintf(stderr,
                     "usage: tyx_restore_bench ORIGINAL DECODED (--lambda L | --code "
                     "FILE.tyx) [--threads N] [--out FILE]\n");
        return 2;
    }
    CGrayImage original, decoded;
    if (!Load(paths[0], original) || !Load(paths[1], decoded))
        return 1;
    if (original.m_nWidth != decoded.m_nWidth || original.m_nHeight != decoded.m_nHeight) {
        std::fprintf(stderr, "the two pictures differ in size\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const adaptive::RestoreChoice choice =
        adaptive::ChooseRestore(original, decoded, lambda, threads);
    const auto t1 = Clock::now();
    CGrayImage restored;
    double filterMs = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        adaptive::Restore(decoded, restored, choice.params, 0, threads);
        filterMs = std::min(
            filterMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const std::vector<uint8_t> bytes =
        adaptive::RestoreStream(choice.params, original.m_nWidth, original.m_nHeight);
    adaptive::RestoreParams read;
    const bool off = !choice.params.enabled && !choice.params.wiener;
    if (!off && (!adaptive::ReadRestoreStream(bytes.data(), bytes.size(), original.m_nWidth,
                                              original.m_nHeight, read) ||
                 !(read == choice.params))) {
        std::fprintf(stderr, "the description does not read back\n");
        return 1;
    }
    const size_t pixels = static_cast<size_t>(original.m_nWidth) * original.m_nHeight;
    int64_t after = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const int e = restored.m_pPixels[i] - original.m_pPixels[i];
        after += e * e;
    }
    if (after != choice.after) {
        std::fprintf(stderr, "the chooser's error %lld is not the filter's %lld\n",
                     static_cast<long long>(choice.after), static_cast<long long>(after));
        return 1;
    }
    if (std::getenv("RESTORE_DEBUG")) {
        for (int k = 1; k < choice.params.presets; ++k)
            std::fprintf(stderr, "P%d/S%d ",
                         adaptive::kRestorePrimary[choice.params.preset[k].primary],
                         adaptive::kRestoreSecondary[choice.params.preset[k].secondary]);
        std::fprintf(stderr, "| stage 2 %s, %d x %d classes", choice.params.wiener ? "on" : "off",
                     choice.params.activityClasses, choice.params.directionClasses);
        std::fprintf(stderr, "\n");
    }
    if (out && !scaled[0]) {
        CFile file(out, CFile::modeCreate | CFile::modeWrite);
        WriteImage(file, out, restored);
    }
    const auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const int on = static_cast<int>(std::count_if(
        choice.params.index.begin(), choice.params.index.end(), [](uint8_t v) { return v != 0; }));
    std::printf("%.4f %.4f %zu %d %d %d %zu %.1f %.1f\n", Psnr(choice.before, pixels),
                Psnr(after, pixels), 2 + bytes.size(), choice.params.presets - 1,
                choice.params.damping, on, choice.params.index.size(), ms(t0, t1), filterMs);
    if (scaled[0]) {
        CGrayImage picture, reference, restoredScaled;
        if (!Load(scaled[0], picture) || !Load(scaled[1], reference) ||
            picture.m_nWidth != reference.m_nWidth || picture.m_nHeight != reference.m_nHeight)
            return 1;
        adaptive::Restore(picture, restoredScaled, choice.params, std::atoi(scaled[2]), threads);
        const size_t n = static_cast<size_t>(picture.m_nWidth) * picture.m_nHeight;
        int64_t e0 = 0, e1 = 0;
        for (size_t i = 0; i < n; ++i) {
            const int a = picture.m_pPixels[i] - reference.m_pPixels[i];
            const int b = restoredScaled.m_pPixels[i] - reference.m_pPixels[i];
            e0 += a * a;
            e1 += b * b;
        }
        std::printf("scaled %.4f %.4f\n", Psnr(e0, n), Psnr(e1, n));
        if (out) {
            CFile file(out, CFile::modeCreate | CFile::modeWrite);
            WriteImage(file, out, restoredScaled);
        }
    }
    return 0;
}
