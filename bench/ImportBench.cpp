// Importing a 24-megapixel colour JPEG (6000 x 4000, 4:2:0, quality 90), made here by
// tiling the bundled sample with a colour tint and encoding it with libjpeg. Prints the time
// (Google Benchmark, one core: the decoders are single-threaded) and the peak memory of one
// import, measured in a child process, in bytes per pixel.

#include "image/GrayImage.h"
#include "import/ImageImport.h"
#include "platform/File.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

std::vector<uint8_t> MakeJpeg()
{
    CGrayImage tile;
    CFile file(TYX_SAMPLE, CFile::modeRead);
    if (!tile.ReadImage(file)) {
        std::fprintf(stderr, "cannot read %s\n", TYX_SAMPLE);
        std::exit(1);
    }
    const uint32_t tw = tile.m_nWidth, th = tile.m_nHeight;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t{kWidth} * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Mirrored tiles, so that the picture has no seams; a tint that moves across it.
            const uint32_t tx = (x / tw) % 2 ? tw - 1 - x % tw : x % tw;
            const uint32_t ty = (y / th) % 2 ? th - 1 - y % th : y % th;
            const uint32_t v = tile.m_pPixels[ty * tw + tx];
            row[3 * x] = static_cast<uint8_t>(v * (128 + x * 127 / kWidth) / 255);
            row[3 * x + 1] = static_cast<uint8_t>(v);
            row[3 * x + 2] = static_cast<uint8_t>(v * (255 - y * 127 / kHeight) / 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

const std::vector<uint8_t>& Jpeg()
{
    static const std::vector<uint8_t> bytes = MakeJpeg();
    return bytes;
}

void BM_ImportJpeg24MP(benchmark::State& state)
{
    const auto& bytes = Jpeg();
    for (auto _ : state) {
        CGrayImage image;
        const ImportResult result = ImportImage(bytes.data(), bytes.size(), image);
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(image.m_pPixels);
    }
    state.counters["MPixel/s"] = benchmark::Counter(double{kWidth} * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One import in a fresh child: its peak resident size less what it held before.
void PrintPeakMemory()
{
    const auto& bytes = Jpeg();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const long before = ResidentKiB();
        CGrayImage image;
        const ImportResult result = ImportImage(bytes.data(), bytes.size(), image);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak = (usage.ru_maxrss - before) * 1024.0;
        std::printf(
            "JPEG %u x %u (%.1f MB file, %s): peak memory of one import %.1f MB, "
            "%.2f bytes per pixel\n",
            kWidth, kHeight, bytes.size() / 1e6, result.conversion.c_str(), peak / 1e6,
            peak / (double{kWidth} * kHeight));
        std::fflush(stdout);
        _exit(result.ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Jpeg();  // made before the child forks and before timing
    PrintPeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
