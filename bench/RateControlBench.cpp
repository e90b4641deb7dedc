// What the rate control costs: its tries, and its time against one encode at the lambda it
// found (the search, the decisions and the finish, the file it gives), on pictures of any file
// the import library reads (a colour picture as its luma unless --colour):
//   tyx_rate_bench [--colour] [--threads N] [--effort E] [--bpp B,...] [--psnr P,...]
//                  [--curve STEP] PICTURE...
// A line per picture and target, then the means per kind of target. --curve prints instead the
// file size and the PSNR at every log lambda from 8 down by STEP until 1.3 bits per pixel pass,
// for trying rate controls away from the encoder.

#include "codec/CodeFormat.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/ColorEncoder.h"

#include "image/ImageMetrics.h"
#include "import/ImageImport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits at commas, so "0.25,0.5" gives two values. An empty text gives an empty list, which drops
// that kind of target from the run; an item that is no number becomes 0.
std::vector<double> List(const char* text)
{
    std::vector<double> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        values.push_back(std::atof(item.c_str()));
    return values;
}

// One picture at one target. The search time is that of the picture's single search, repeated in
// each result; control and once both leave it out and both include the finish.
struct Result {
    int tries = 0;
    uint64_t bytes = 0;
    double psnr = 0;
    double search = 0, control = 0, once = 0;  // seconds
    bool same = true;                          // one encode at the lambda gives the same file
};

// Totals over all pictures for one kind of target, divided by count only when the means are
// printed.
struct Sums {
    int count = 0;
    double tries = 0, ratio = 0, psnr = 0, bpp = 0, gap = 0;
};

// The encoder reports its error as a total over the picture, so it is divided by the pixel count
// before it becomes a PSNR.
double GreyPsnr(int64_t error, double pixels)
{
    return PeakSignalToNoiseRatio(static_cast<double>(error) / pixels);
}

// Times the rate control, then a single encode at the lambda it settled on. The encoder must have
// run its search already; both measurements build on it, and it serves one target after another.
Result RunGrey(adaptive::Encoder& encoder, const EncodeRequest& request, int threads, double search)
{
    Result r;
    r.search = search;
    CRunContext run;
    run.m_nThreads = threads;
    auto start = Clock::now();
    auto outcome = adaptive::ControlRate(encoder, request, run);
    int64_t error = outcome.error;
    // A negative error marks an outcome that still has to be finished. That is done before the
    // clock is read, so that control covers a complete file just as once does.
    if (error < 0)
        error = encoder.Finish(*outcome.code);
    r.control = Seconds(start);
    r.tries = outcome.tries;
    r.bytes = outcome.code->FileSize();
    r.psnr = GreyPsnr(error, encoder.Pixels());
    start = Clock::now();
    auto once = encoder.DecideFor(outcome.lambda);
    const int64_t onceError = encoder.Finish(*once);
    r.once = Seconds(start);
    // Sameness is judged by file size and error, without comparing the files byte for byte.
    r.same = once->FileSize() == r.bytes && onceError == error;
    return r;
}

// The colour counterpart of RunGrey. Here the finish is always still to do and returns the PSNR
// itself, so there is no error to convert.
Result RunColour(adaptive::ColorEncoder& encoder, const EncodeRequest& request, int threads,
                 double search)
{
    Result r;
    r.search = search;
    CRunContext run;
    run.m_nThreads = threads;
    auto start = Clock::now();
    auto outcome = adaptive::ControlColorRate(encoder, request, run);
    r.psnr = encoder.Finish(*outcome.code);
    r.control = Seconds(start);
    r.tries = outcome.tries;
    r.bytes = outcome.code->FileSize();
    start = Clock::now();
    auto once = encoder.DecideFor(outcome.lambda);
    const double oncePsnr = encoder.Finish(*once);
    r.once = Seconds(start);
    // The two PSNRs are compared as doubles without tolerance: the repeated encode has to arrive
    // at the identical value.
    r.same = once->FileSize() == r.bytes && oncePsnr == r.psnr;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<double> rates = {0.15, 0.25, 0.5, 1.0}, psnrs = {30, 34, 38};
    std::vector<const char*> files;
    bool colour = false;
    int threads = 1, effort = 0;
    double curve = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--colour"))
            colour = true;
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--effort") && i + 1 < argc)
            effort = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--curve") && i + 1 < argc)
            curve = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--bpp") && i + 1 < argc)
            rates = List(argv[++i]);
        else if (!std::strcmp(argv[i], "--psnr") && i + 1 < argc)
            psnrs = List(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    const adaptive::Settings settings = adaptive::EffortSettings(effort);
    std::printf("%-22s %7s %5s %8s %8s %7s %7s %7s %6s\n", "picture", "target", "tries", "bpp",
                "psnr", "search", "control", "once", "ratio");
    Sums sums[2];
    for (const char* file : files) {
        ImportedPicture picture;
        // One unusable picture ends the whole run before the means are printed. With --colour, a
        // grey picture counts as unusable.
        if (!ImportPictureFile(file, picture).ok || (colour && !picture.colour)) {
            std::fprintf(stderr, "%s: not a%s picture\n", file, colour ? " colour" : "");
            return 1;
        }
        // The grey encoder reads picture.grey, so a colour picture needs its luma there. The
        // buffer is allocated first because ToLuma writes straight into it.
        if (!colour && picture.colour) {
            picture.grey.Allocate(picture.rgb.Width(), picture.rgb.Height());
            picture.rgb.ToLuma(picture.grey.m_pPixels);
        }
        CRunContext run;
        run.m_nThreads = threads;
        auto start = Clock::now();
        // Only the encoder that matches the colour flag is made; the other pointer stays null, so
        // each later use has to test the flag first. Building the encoder counts towards the
        // search time.
        std::unique_ptr<adaptive::Encoder> grey;
        std::unique_ptr<adaptive::ColorEncoder> rgb;
        if (colour) {
            rgb = std::make_unique<adaptive::ColorEncoder>(picture.rgb,
                                                           adaptive::ChromaLayout::Half, settings);
            rgb->RunSearch(run);
        } else {
            grey = std::make_unique<adaptive::Encoder>(picture.grey, settings);
            grey->RunSearch(run, 0, 90);
        }
        const double search = Seconds(start);
        const double pixels = colour ? rgb->Pixels() : grey->Pixels();
        const char* name = std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file;
        // Without --curve the condition fails at once, which also keeps a step of 0 from looping
        // forever. With a step of 0.5 the lambdas are e^8 = 2981, e^7.5 = 1808 and so on, down to
        // e^-1.5 at most, 20 encodes on one search.
        for (double x = 8; curve > 0 && x > -2; x -= curve) {
            uint64_t bytes;
            double psnr;
            if (colour) {
                auto code = rgb->DecideFor(std::exp(x));
                psnr = rgb->Finish(*code);
                bytes = code->FileSize();
            } else {
                auto code = grey->DecideFor(std::exp(x));
                psnr = GreyPsnr(grey->Finish(*code), pixels);
                bytes = code->FileSize();
            }
            std::printf("%s %.4f %llu %.6f %.5f\n", name, x, static_cast<unsigned long long>(bytes),
                        psnr, bytes * 8 / pixels);
            std::fflush(stdout);
            // Tested after printing, so the last line of a curve is the first one above 1.3 bits
            // per pixel.
            if (bytes * 8 / pixels > 1.3)
                break;
        }
        // A curve takes the place of the targets; the sums stay empty and no means follow.
        if (curve > 0)
            continue;
        // Kind 0 is bits per pixel, kind 1 is PSNR; the same index picks the entry in sums.
        for (int kind = 0; kind < 2; ++kind)
            for (double target : kind == 0 ? rates : psnrs) {
                EncodeRequest request;
                request.format = EncodeRequest::Format::Adaptive;
                request.effort = effort;
                request.target =
                    kind == 0 ? EncodeRequest::Target::BitsPerPixel : EncodeRequest::Target::Psnr;
                // Both fields get the number; request.target says which kind it is.
                request.bitsPerPixel = target;
                request.psnr = target;
                const Result r = colour ? RunColour(*rgb, request, threads, search)
                                        : RunGrey(*grey, request, threads, search);
                const double bpp = r.bytes * 8 / pixels;
                // The search is in both terms because either way of encoding needs it once. With a
                // search of 2 s, control of 1.5 s and once of 1 s, the ratio is 3.5 / 3 = 1.167:
                // the control makes the whole encode about 17 % longer.
                const double ratio = (r.search + r.control) / (r.search + r.once);
                std::printf("%-22s %6.2f%s %5d %8.4f %8.3f %7.3f %7.3f %7.3f %6.3f%s\n", name,
                            target, kind == 0 ? "b" : "d", r.tries, bpp, r.psnr, r.search,
                            r.control, r.once, ratio, r.same ? "" : "  (not the same file)");
                std::fflush(stdout);
                Sums& s = sums[kind];
                ++s.count;
                s.tries += r.tries;
                s.ratio += ratio;
                s.psnr += r.psnr;
                s.bpp += bpp;
                // How far inside the target the file ends: of the rate in %, of the PSNR in dB.
                s.gap += kind == 0 ? 100 * (1 - bpp / target) : r.psnr - target;
            }
    }
    for (int kind = 0; kind < 2; ++kind) {
        const Sums& s = sums[kind];
        // A kind without any result has no mean; skipping it also avoids dividing by zero.
        if (s.count)
            std::printf("mean %-5s tries %.3f ratio %.3f psnr %.4f bpp %.4f inside %.3f%s (%d)\n",
                        kind == 0 ? "bpp" : "psnr", s.tries / s.count, s.ratio / s.count,
                        s.psnr / s.count, s.bpp / s.count, s.gap / s.count,
                        kind == 0 ? " %" : " dB", s.count);
    }
    return 0;
}
