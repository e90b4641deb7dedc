#pragma once
// One encoding run of the tyx tool, shared by `encode` and `demo`: the source image, the
// encoder on a worker thread while this thread shows the progress, Ctrl+C as the stop
// request, and the TYX file written only after a completed run.

#include "cli/ImageFiles.h"
#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"
#include "image/ColorImage.h"
#include "image/GrayImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Exit status of a run stopped with Ctrl+C (128 + SIGINT, as a shell reports it).
constexpr int kStoppedStatus = 130;

// "full search", "Monte-Carlo search, 10 %, seed 1", ..., and ", reference path" when the
// run takes it.
std::string Describe(const EncodeRequest& request, const CRunContext& run);

// While alive, Ctrl+C ends the program at once with status 130, removing the file in
// progress, except during an encoder's run: there the first Ctrl+C requests the stop of the
// run (a second one ends the program). Restores the previous handler when it goes.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool Interrupted();
    // From here until EnterWritePhase, Ctrl+C stops the encoder instead of the program.
    static void EnterRunPhase();
    // From here on the program only writes files: Ctrl+C ends it at once.
    static void EnterWritePhase();
    // Puts an output in place (CSafeFile::Commit) out of Ctrl+C's reach; from then on Ctrl+C
    // no longer ends the program as stopped, for the output is complete: exit 130 means that
    // nothing was written.
    static void Commit(CSafeFile& out);
};

// Reads an image file (see ImageFiles.h) and prints what the import library converted. A
// refusal has been reported (the import library's reason, the reason `check` gave, or
// "Unsupported file format" for a file that is no image) when it returns false; a file that
// cannot be opened throws CFileException.
bool ReadImageFile(const std::string& path, CGrayImage& image, const SizeCheck& check = {});

// Checks early, before a long run, that `path` can be written (see CSafeFile::Probe). Throws
// CFileException like the final write would; standard output ("-") needs no check.
void ProbeOutput(const std::string& path);

// Encodes `image` on a worker thread on the run context (its threads and path as the caller
// set them), showing the progress on stderr under the name `label`. Honours Ctrl+C through
// the InterruptGuard: the result of a completed run (its bytes and its figures, SSIM
// included), no code when stopped.
EncodeResult RunEncode(const CGrayImage& image, const EncodeRequest& request, CRunContext& run,
                       const std::string& label);
// The same for a colour picture (the adaptive format codes its colour).
EncodeResult RunEncode(const CColorImage& image, const EncodeRequest& request, CRunContext& run,
                       const std::string& label);
// The same for a whole picture (alpha, deeper samples, metadata: EncodePicture).
EncodeResult RunEncode(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                       const std::string& label);
// The same, handing out the code and the figures alone.
std::unique_ptr<CCode> RunEncoder(const CGrayImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures,
                                  const std::string& label);
std::unique_ptr<CCode> RunEncoder(const CColorImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures,
                                  const std::string& label);

// Writes bytes to `path` (see OpenOutput): a file through a temporary file that is renamed
// into place when complete.
void WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace cli
