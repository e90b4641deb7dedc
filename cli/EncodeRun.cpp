#include "cli/EncodeRun.h"
#include "cli/ImageFiles.h"
#include "codec/RunLoop.h"

#include "platform/MessageBox.h"
#include "platform/SafeFile.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>

namespace cli {

namespace {

// State shared with the SIGINT handler: only lock-free atomics, which it may touch.
std::atomic<int> g_interrupts{0};
std::atomic<std::atomic<int32_t>*> g_stopRequest{nullptr};
std::atomic<bool> g_atOnce{true};    // false only while an encoder runs
std::atomic<bool> g_written{false};  // an output is in place: the work asked for is done
// An atomic built on a lock could deadlock in the handler if the interrupted thread held that
// lock.
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<std::atomic<int32_t>*>::is_always_lock_free);

// Room for one saved handler: a second guard created inside the first would overwrite it.
struct sigaction g_previousAction;

void OnInterrupt(int)
{
    const int count = g_interrupts.fetch_add(1) + 1;
    // Once an output is in place, "stopped" would be untrue: what is left is the report, which
    // a second Ctrl+C cuts short.
    if (g_written.load()) {
        if (count > 1)
            _exit(0);
        return;
    }
    if (std::atomic<int32_t>* stop = g_stopRequest.load())
        stop->store(1, std::memory_order_relaxed);
    // A second Ctrl+C is a user who will not wait; outside a run there is nothing to stop
    // gently (reading may wait on a pipe, writing on a FIFO's reader).
    if (count > 1 || g_atOnce.load()) {
        CSafeFile::RemovePendingFromSignal();
        static const char kStopped[] = "\ntyx: stopped\n";
        (void)!::write(STDERR_FILENO, kStopped, sizeof kStopped - 1);
        _exit(kStoppedStatus);
    }
}

// Drops fractions of a second: 75.9 gives "1:15" and 3725 gives "1:02:05".
std::string Clock(double seconds)
{
    const long s = static_cast<long>(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The progress on stderr: a bar redrawn in place on a terminal; elsewhere (logs, pipes) a
// line per 10 percent, and none at all for a run that ends within its first second.
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::string label)
        : m_label(std::move(label)), m_terminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    void Update(int percent, double seconds)
    {
        percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        if (m_terminal) {
            const long whole = static_cast<long>(seconds);
            if (percent == m_lastPercent && whole == m_lastSecond)
                return;
            constexpr int kWidth = 30;
            const int filled = percent * kWidth / 100;
            std::string bar(static_cast<size_t>(filled), '#');
            bar.append(static_cast<size_t>(kWidth - filled), '.');
            std::fprintf(stderr, "\r%s [%s] %3d%%  %s%s\033[K", m_label.c_str(), bar.c_str(),
                         percent, Clock(seconds).c_str(), Left(percent, seconds).c_str());
            std::fflush(stderr);
            m_drawn = true;
            m_lastPercent = percent;
            m_lastSecond = whole;
            return;
        }
        // A log line when a new tenth is reached, once the run has lasted a second.
        if (seconds < 1.0 || percent / 10 <= m_lastPercent / 10)
            return;
        std::fprintf(stderr, "%s: %d%% after %s%s\n", m_label.c_str(), percent,
                     Clock(seconds).c_str(), Left(percent, seconds).c_str());
        m_lastPercent = percent;
    }

    // A completed run's summary says all: the bar goes. A stopped run keeps it on its line.
    void Finish(bool completed)
    {
        // Set only by the terminal branch, so logs get neither the erase sequence nor an empty
        // line.
        if (!m_drawn)
            return;
        std::fputs(completed ? "\r\033[K" : "\n", stderr);
        std::fflush(stderr);
    }

private:
    // ", about 1:20 left": the time so far scaled by the share still to do, once there is
    // enough of a run to judge (2 seconds and 3 percent).
    static std::string Left(int percent, double seconds)
    {
        if (percent < 3 || percent >= 100 || seconds < 2)
            return std::string();
        return ", about " + Clock(seconds * (100 - percent) / percent + 0.5) + " left";
    }

    std::string m_label;
    bool m_terminal;
    bool m_drawn = false;
    int m_lastPercent = 0;
    // No real second is -1, so the first update draws even at 0 percent.
    long m_lastSecond = -1;
};

}  // namespace

std::string Describe(const EncodeRequest& s, const CRunContext& run)
{
    if (s.format == EncodeRequest::Format::Adaptive) {
        char number[32];
        std::string text = "adaptive code, ";
        switch (s.target) {
        case EncodeRequest::Target::Quality:
            std::snprintf(number, sizeof number, "%g", s.quality);
            text += std::string("quality ") + number;
            break;
        case EncodeRequest::Target::BitsPerPixel:
            std::snprintf(number, sizeof number, "%g", s.bitsPerPixel);
            text += std::string("at most ") + number + " bits per pixel";
            break;
        case EncodeRequest::Target::Psnr:
            std::snprintf(number, sizeof number, "%g", s.psnr);
            text += std::string("at least ") + number + " dB";
            break;
        }
        return run.m_bReference ? text + ", reference path" : text;
    }
    std::string text = s.method == Method::Full ? "full search"
                       : s.method == Method::Fast
                           ? "fast search"
                           : "Monte-Carlo search of " + std::to_string(s.mcPercent) + "%";
    if (s.method == Method::MonteCarlo && s.seeded)
        text += ", seed " + std::to_string(s.seed);
    text += ", contrast " + std::to_string(s.contrastBits) + " bits, brightness " +
            std::to_string(s.brightnessBits) + " bits";
    if (run.m_bReference)
        text += ", reference path";
    return text;
}

InterruptGuard::InterruptGuard()
{
    g_interrupts = 0;
    g_atOnce = true;
    g_written = false;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previousAction);
}

InterruptGuard::~InterruptGuard()
{
    // The report of a command that wrote its output goes out while Ctrl+C is still only noted
    // (a pipe that is slow to read may hold it up).
    if (g_written) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    ::sigaction(SIGINT, &g_previousAction, nullptr);
    g_atOnce = true;
}

bool InterruptGuard::Interrupted()
{
    return g_interrupts.load() > 0;
}

void InterruptGuard::EnterRunPhase()
{
    g_atOnce = false;
}

void InterruptGuard::Commit(CSafeFile& out)
{
    // Ctrl+C waits while the output goes into place, so that it either finds nothing written
    // (and exits 130) or the output complete (and is then only noted).
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    try {
        out.Commit();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    g_written = true;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InterruptGuard::EnterWritePhase()
{
    // Set before the count is checked: a later Ctrl+C exits in the handler, an earlier one is
    // found below, and none falls between.
    g_atOnce = true;
    // A Ctrl+C that came before this point still means: write nothing.
    if (Interrupted())
        _exit(kStoppedStatus);
}

bool ReadImageFile(const std::string& path, CGrayImage& image, const SizeCheck& check)
{
    ImageOrigin origin;
    if (!ReadAnyImage(path, image, origin, check))
        return false;
    PrintConversion(path, origin);
    return true;
}

void ProbeOutput(const std::string& path)
{
    if (!IsStandardStream(path))
        CSafeFile::Probe(path);
}

// One run of an encode call (`encodeOn` of the run context and the measures asked for).
template <class EncodeOn>
EncodeResult RunEncodeWith(const EncodeOn& encodeOn, CRunContext& run, const std::string& label)
{
    run.m_bStop = 0;
    g_stopRequest = &run.m_bStop;
    InterruptGuard::EnterRunPhase();
    if (InterruptGuard::Interrupted())
        run.m_bStop = 1;  // a Ctrl+C while the image was read

    EncodeResult result;
    std::exception_ptr failure;
    const auto start = std::chrono::steady_clock::now();
    ProgressDisplay display(label);
    const auto show = [&] {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        display.Update(run.m_nProgress.load(std::memory_order_relaxed), seconds);
    };
    // Ctrl+C goes to the main thread; threads the encoder starts inherit this mask.
    const auto blockInterrupt = [] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    };
    const auto encode = [&] {
        EncodeMeasures measures;
        measures.ssim = true;
        result = encodeOn(run, measures);
    };
    try {
        RunPolled(encode, show, std::chrono::milliseconds(100), blockInterrupt);
    } catch (...) {
        failure = std::current_exception();
    }
    g_stopRequest = nullptr;
    if (InterruptGuard::Interrupted() || failure) {
        result.code.reset();
        result.bytes.clear();
    }
    result.figures.completed = result.code != nullptr;
    display.Finish(result.figures.completed);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// A grey or a colour picture, each to its EncodeImage.
template <class Picture>
EncodeResult RunEncodeOn(const Picture& image, const EncodeRequest& request, CRunContext& run,
                         const std::string& label)
{
    return RunEncodeWith(
        [&](CRunContext& on, const EncodeMeasures& measures) {
            return EncodeImage(image, request, on, measures);
        },
        run, label);
}

EncodeResult RunEncode(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                       const std::string& label)
{
    return RunEncodeWith(
        [&](CRunContext& on, const EncodeMeasures& measures) {
            return EncodePicture(picture, request, on, measures);
        },
        run, label);
}

EncodeResult RunEncode(const CGrayImage& image, const EncodeRequest& request, CRunContext& run,
                       const std::string& label)
{
    return RunEncodeOn(image, request, run, label);
}

EncodeResult RunEncode(const CColorImage& image, const EncodeRequest& request, CRunContext& run,
                       const std::string& label)
{
    return RunEncodeOn(image, request, run, label);
}

std::unique_ptr<CCode> RunEncoder(const CGrayImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures,
                                  const std::string& label)
{
    EncodeResult result = RunEncodeOn(image, request, run, label);
    figures = result.figures;
    return std::move(result.code);
}

std::unique_ptr<CCode> RunEncoder(const CColorImage& image, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures,
                                  const std::string& label)
{
    EncodeResult result = RunEncodeOn(image, request, run, label);
    figures = result.figures;
    return std::move(result.code);
}

void WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::unique_ptr<CSafeFile> out = OpenOutput(path);
    if (!bytes.empty())
        out->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    InterruptGuard::Commit(*out);
}

}  // namespace cli
