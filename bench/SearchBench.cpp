// Times the search engine against the plain reference path on real images, in one run, and
// prints the ratios. A ratio is printed only when both runs gave the same code arrays, image
// error and final progress.
//
//   tyx_search_bench [--method full|fast|mc] [--bits BC BB] [--percent P] [--seed S]
//                    [--threads N] [--portable | --plain-avx2] [--repeat R]
//                    [--no-bound | --bound-ratio] IMAGE[:ref] ...
//
// --portable forces the portable inner loops, --plain-avx2 the AVX2 scan without AVX-VNNI.
//
// --no-bound runs the full search without its bound; --bound-ratio times the full search
// without its bound ("before") and with it ("after"), alternately, R times each on 1 thread
// and on all threads (or on --only-threads N), and prints the ratios (the best time of each).
//
// The engine's times are the best of R runs on 1 thread and of 3 R runs on all threads.
//
// An image named with ":ref" is also encoded by the reference path (slow: 27 s for a full
// search of 256 x 256). --threads sets the "all threads" count (default: every hardware thread).

#include "codec/fixed/FixedFormat.h"
#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"
#include "codec/search/SearchEngine.h"
#include "image/GrayImage.h"
#include "platform/System.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Peak 16-bit multiply-add rate of one core of the development machine (vpmaddwd, 256 bit,
// as measured for the house plan).
constexpr double kPeakMacPerCore = 86e9;

struct Result {
    CFractalCode::Snapshot maps;
    int returned = 0, imageError = 0, progress = 0;
    double seconds = 0;
    search::RunStats stats;

    bool operator==(const Result& o) const
    {
        return maps == o.maps && returned == o.returned && imageError == o.imageError &&
               progress == o.progress;
    }
};

struct Settings {
    Method method = Method::Full;
    int contrastBits = 5, brightnessBits = 7, percent = 10;
    uint32_t seed = 1;
    int threads = 0;
    int repeat = 1;
    bool boundRatio = false;
    int onlyThreads = 0;  // --bound-ratio on this thread count alone
};

Result Encode(const CGrayImage& image, const Settings& s, bool reference, int threads)
{
    CFractalCode code;
    code.Allocate(image.m_nWidth, image.m_nHeight);
    code.SetBits(s.contrastBits, s.brightnessBits);
    CFractalCodec codec;
    codec.m_bReference = reference;
    codec.m_nThreads = threads;
    Result r;
    const auto start = std::chrono::steady_clock::now();
    if (reference) {
        r.returned = EncodeMaps(codec, s.method, image.m_pPixels, code, s.percent, s.seed);
    } else {
        r.returned = codec.EncodeSearch(s.method, image.m_pPixels, image.m_nWidth, image.m_nHeight,
                                        code.m_pContrast, code.m_pBrightness, code.m_pIsometry,
                                        code.m_pDomainX, code.m_pDomainY, s.contrastBits,
                                        s.brightnessBits, s.percent, s.seed, &r.stats);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.imageError = codec.m_nImageError;
    r.progress = codec.m_nProgress;
    r.maps = code.TakeSnapshot();
    return r;
}

// The best of several runs (all of which must agree).
Result Best(const CGrayImage& image, const Settings& s, bool reference, int threads, int repeat,
            bool& same)
{
    Result best = Encode(image, s, reference, threads);
    for (int i = 1; i < repeat; ++i) {
        Result r = Encode(image, s, reference, threads);
        same = same && r == best;
        if (r.seconds < best.seconds)
            best = std::move(r);
    }
    return best;
}

// Multiply-adds that the Srd kernel executes per scan of one group at one position (eight
// blocks, eight isometries): 64 vpmaddwd of 16 each, a quarter of the plain 64 per candidate.
constexpr double kKernelMacPerScan = 64.0 * 16;

void PrintEngine(const char* label, const Result& r)
{
    const double search = r.stats.searchSeconds > 0 ? r.stats.searchSeconds : 1e-9;
    const double candidates = static_cast<double>(r.stats.candidates);
    const double peak = kPeakMacPerCore * (r.stats.threads > 0 ? r.stats.threads : 1);
    std::printf("  %-22s %8.3f s (search %.3f s, threads busy %.3f .. %.3f s)  image error %d\n",
                label, r.seconds, r.stats.searchSeconds, r.stats.idlestSeconds,
                r.stats.busiestSeconds, r.imageError);
    std::printf(
        "  %-22s %.3g candidate pairs/s over the run, %.3g in the search; "
        "%.2f%% of them reached the fit; group scans %.1f%% of the positions (%.1f%% seeding), "
        "%.1f%% skipped by the norm bound\n",
        "", candidates / r.seconds, candidates / search,
        candidates > 0 ? 100.0 * static_cast<double>(r.stats.fits) / candidates : 0.0,
        candidates > 0 ? 100.0 * static_cast<double>(r.stats.scans) * 64 / candidates : 0.0,
        candidates > 0 ? 100.0 * static_cast<double>(r.stats.seedScans) * 64 / candidates : 0.0,
        candidates > 0 ? 100.0 * static_cast<double>(r.stats.skipped) * 64 / candidates : 0.0);
    std::printf(
        "  %-22s Srd: %.0f G MAC/s of the plain definition (64 per pair) = %.0f%% of the "
        "16-bit peak of %d core(s); executed %.0f G MAC/s = %.0f%%\n",
        "", candidates * 64 / search / 1e9, 100.0 * candidates * 64 / search / peak,
        r.stats.threads, static_cast<double>(r.stats.scans) * kKernelMacPerScan / search / 1e9,
        100.0 * static_cast<double>(r.stats.scans) * kKernelMacPerScan / search / peak);
}

// Before (no bound) and after, alternately, on 1 and on `all` threads: the best times, the
// ratios, and whether every run gave the same code, image error and progress.
bool CompareBound(const CGrayImage& image, const Settings& s, int all)
{
    Settings full = s;
    full.method = Method::Full;
    bool same = true;
    Result first;
    bool haveFirst = false;
    std::vector<int> counts = {1, all};
    if (s.onlyThreads > 0)
        counts = {s.onlyThreads};
    for (int threads : counts) {
        Result best[2];
        for (int i = 0; i < s.repeat; ++i)
            for (int bound = 0; bound < 2; ++bound) {
                search::UseFullSearchBound(bound == 1);
                Result r = Encode(image, full, false, threads);
                if (!haveFirst) {
                    first = r;
                    haveFirst = true;
                }
                same = same && r == first;
                if (i == 0 || r.seconds < best[bound].seconds)
                    best[bound] = std::move(r);
            }
        search::UseFullSearchBound(true);
        const Result& before = best[0];
        const Result& after = best[1];
        const double groupScans = static_cast<double>(after.stats.candidates) / 64;
        std::printf(
            "  %2d thread%s  before %9.3f s  after %9.3f s  ratio %6.2fx   "
            "(after: %.1f%% of the group scans made, %.2f%% of the candidates fitted)\n",
            threads, threads == 1 ? " " : "s", before.seconds, after.seconds,
            before.seconds / after.seconds,
            groupScans > 0 ? 100.0 * static_cast<double>(after.stats.scans) / groupScans : 0.0,
            after.stats.candidates > 0 ? 100.0 * static_cast<double>(after.stats.fits) /
                                             static_cast<double>(after.stats.candidates)
                                       : 0.0);
        std::fflush(stdout);
    }
    std::printf("  %s\n", same ? "same code, image error and progress in every run"
                               : "RESULTS DIFFER between runs");
    return same;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: tyx_search_bench [--method full|fast|mc] [--bits BC BB] "
                 "[--percent P] [--seed S] [--threads N] [--portable | --plain-avx2] [--repeat R] "
                 "[--no-bound | --bound-ratio [--only-threads N]] IMAGE[:ref] ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    std::vector<std::string> images;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        auto next = [&]() -> const char* { return a + 1 < argc ? argv[++a] : nullptr; };
        if (arg == "--method") {
            const char* m = next();
            if (m == nullptr)
                return Usage();
            if (!MethodOfName(m, s.method))
                s.method = Method::Full;
        } else if (arg == "--bits") {
            const char* c = next();
            const char* b = next();
            if (c == nullptr || b == nullptr)
                return Usage();
            s.contrastBits = std::atoi(c);
            s.brightnessBits = std::atoi(b);
        } else if (arg == "--percent" || arg == "--seed" || arg == "--threads" ||
                   arg == "--repeat") {
            const char* v = next();
            if (v == nullptr)
                return Usage();
            const long value = std::strtol(v, nullptr, 10);
            if (arg == "--percent")
                s.percent = static_cast<int>(value);
            else if (arg == "--threads")
                s.threads = static_cast<int>(value);
            else if (arg == "--repeat")
                s.repeat = static_cast<int>(value);
            else
                s.seed = static_cast<uint32_t>(value);
        } else if (arg == "--portable") {
            search::ForcePortable(true);
        } else if (arg == "--plain-avx2") {
            search::ForcePlainAvx2(true);
        } else if (arg == "--no-bound") {
            search::UseFullSearchBound(false);
        } else if (arg == "--bound-ratio") {
            s.boundRatio = true;
        } else if (arg == "--only-threads") {
            const char* v = next();
            if (v == nullptr)
                return Usage();
            s.onlyThreads = static_cast<int>(std::strtol(v, nullptr, 10));
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            images.push_back(arg);
        }
    }
    if (images.empty())
        return Usage();
    const int all = s.threads > 0 ? s.threads : HardwareThreadCount();
    std::printf("search engine: %s inner loop, %d hardware threads; method %s, bits %d/%d",
                search::UsesAvxVnni() ? "AVX2 + AVX-VNNI"
                : search::UsesAvx2()  ? "AVX2"
                                      : "portable",
                HardwareThreadCount(), MethodName(s.method), s.contrastBits, s.brightnessBits);
    if (s.method == Method::MonteCarlo)
        std::printf(", %d%%, seed %u", s.percent, s.seed);
    std::printf("\n");

    int status = 0;
    for (const std::string& argument : images) {
        const bool withReference =
            argument.size() > 4 && argument.compare(argument.size() - 4, 4, ":ref") == 0;
        const std::string path = withReference ? argument.substr(0, argument.size() - 4) : argument;
        CGrayImage image;
        try {
            CFile file(path, CFile::modeRead);
            if (!image.ReadImage(file)) {
                std::fprintf(stderr, "%s: not an image\n", path.c_str());
                return 1;
            }
        } catch (const CFileException& e) {
            std::fprintf(stderr, "%s\n", e.ErrorText().c_str());
            return 1;
        }
        std::printf("\n%s (%u x %u)\n", path.c_str(), image.m_nWidth, image.m_nHeight);
        if (s.boundRatio) {
            if (!CompareBound(image, s, all))
                status = 1;
            continue;
        }
        bool same = true;
        // Short runs on a shared machine are the most disturbed: those on all threads take the
        // best of three times as many.
        const Result one = Best(image, s, false, 1, s.repeat, same);
        const Result many = Best(image, s, false, all, 3 * s.repeat, same);
        same = same && one == many;
        PrintEngine("engine, 1 thread", one);
        char label[64];
        std::snprintf(label, sizeof label, "engine, %d threads", all);
        PrintEngine(label, many);
        std::printf("  %-22s %.1fx the speed of 1 thread\n", "", one.seconds / many.seconds);
        if (withReference) {
            Settings once = s;
            once.repeat = 1;
            const Result ref = Encode(image, once, true, 1);
            std::printf("  %-22s %8.3f s  image error %d  %.3g candidate pairs/s\n",
                        "reference path", ref.seconds, ref.imageError,
                        static_cast<double>(one.stats.candidates) / ref.seconds);
            if (ref == one && same) {
                std::printf("  same code, image error and progress as the reference path\n");
                std::printf("  ratio, 1 thread:  %7.1fx\n", ref.seconds / one.seconds);
                std::printf("  ratio, %2d threads: %7.1fx\n", all, ref.seconds / many.seconds);
            } else {
                std::printf("  RESULTS DIFFER from the reference path: no ratio\n");
                status = 1;
            }
        } else if (same) {
            std::printf("  same code on 1 and %d threads (reference path not run)\n", all);
        } else {
            std::printf("  RESULTS DIFFER between thread counts\n");
            status = 1;
        }
    }
    return status;
}
