#pragma once
// One encoding run of the tyx tool, shared by `encode` and `demo`: the source image, the
// encoder on a worker thread while this thread shows the progress, Ctrl+C as the stop
// request, and the TYX file written only after a completed run.

#include "codec/FractalCode.h"
#include "image/GrayImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Exit status of a run stopped with Ctrl+C (128 + SIGINT, as a shell reports it).
constexpr int kStoppedStatus = 130;

enum class Method { Full, Fast, MonteCarlo };

struct EncodeSettings {
    Method method = Method::Full;
    int contrastBits = 5;
    int brightnessBits = 7;
    int mcPercent = 10;
    bool seeded = false;  // Monte-Carlo: use `seed`, else the calendar time
    uint32_t seed = 0;
    int threads = 0;  // 0 = all hardware threads
    bool reference = false;
};

// "full search", "Monte-Carlo search, 10 %, seed 1", ...
std::string Describe(const EncodeSettings& settings);

struct EncodeOutcome {
    bool completed = false;  // false: stopped by Ctrl+C; the code is then incomplete
    int32_t imageError = 0;
    double seconds = 0;  // wall time of the run, steady clock
    uint32_t seed = 0;   // the Monte-Carlo seed that was used
};

// While alive, Ctrl+C requests the stop of the running encoder (a second Ctrl+C, or one
// while an output file is being written, ends the program at once with status 130 and
// removes the file in progress). Restores the previous handler when it goes.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool Interrupted();
    // From here on the program only writes files: Ctrl+C ends it at once.
    static void EnterWritePhase();
};

// Reads a BMP or TIFF file. A refusal has been reported (the reader's message, or
// "Unsupported file format" for a file that is no image) when it returns false; a file that
// cannot be opened throws CFileException.
bool ReadImageFile(const std::string& path, CGrayImage& image);

// Checks early, before a long run, that `path` can be written: creates and removes a
// temporary file beside it. Throws CFileException like the final write would.
void ProbeOutput(const std::string& path);

// Encodes `image` into `code` (allocated here) on a worker thread, showing the progress on
// stderr under the name `label`. Honours Ctrl+C through the InterruptGuard.
EncodeOutcome RunEncoder(const CGrayImage& image, const EncodeSettings& settings,
                         CFractalCode& code, const std::string& label);

// The bytes of the TYX file of `code`.
std::vector<uint8_t> CodeFileBytes(CFractalCode& code);

// Writes bytes to `path` through a temporary file that is renamed into place when complete.
void WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace cli
