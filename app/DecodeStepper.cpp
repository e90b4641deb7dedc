#include "DecodeStepper.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A pass costs about the same for every pixel of the decoded raster: up to this many
// pixel-passes (some 10 to 20 ms) a step runs where it is asked for.
std::atomic<uint64_t> g_nInlineWork{uint64_t(1) << 21};

// Kept pictures: enough for every pass of a usual picture, a few of a very large one.
std::atomic<size_t> g_nKeptBytes{size_t(96) << 20};
constexpr size_t kKeptPictures = 64;

}  // namespace

CDecodeStepper::CDecodeStepper(const CCode& code, double scale, Publish publish, QObject* parent)
    : QObject(parent), m_code(code), m_dScale(scale), m_publish(std::move(publish)), m_task(this)
{
    uint16_t width = 0, height = 0;
    m_bValid = code.OffersScale(scale) && ScaledSide(code.Width(), scale, width) &&
               ScaledSide(code.Height(), scale, height);
    m_nPixels = uint64_t(std::max<uint16_t>(width, 1)) * std::max<uint16_t>(height, 1);
}

CDecodeStepper::~CDecodeStepper()
{
    Cancel();
}

void CDecodeStepper::SetInlineWork(uint64_t pixelPasses)
{
    g_nInlineWork = pixelPasses;
}

uint64_t CDecodeStepper::InlineWork()
{
    return g_nInlineWork;
}

void CDecodeStepper::SetKeptBytes(size_t bytes)
{
    g_nKeptBytes = bytes;
}

void CDecodeStepper::Cancel()
{
    m_task.Cancel();
}

CPassPicture CDecodeStepper::Copy(const CGrayImage& image)
{
    CPassPicture picture;
    picture.width = image.m_nWidth;
    picture.height = image.m_nHeight;
    const size_t bytes = size_t(image.m_nWidth) * image.m_nHeight;
    picture.pixels.assign(image.m_pPixels, image.m_pPixels + bytes);
    return picture;
}

bool CDecodeStepper::Request(int passes)
{
    if (!m_bValid || IsBusy() || passes < 0)
        return false;
    const auto kept = m_kept.find(passes);
    if (kept != m_kept.end()) {
        if (m_publish)
            m_publish(*kept->second);
        m_nShown = passes;
        return true;
    }
    // Forward from the decoder's own state when it is not past the pass; else afresh from grey.
    const bool fresh = !m_pDecoder || m_nDecoded > passes;
    const int steps = fresh ? passes : passes - m_nDecoded;
    const uint64_t work = uint64_t(steps + (fresh ? 1 : 0)) * m_nPixels;
    if (work <= g_nInlineWork) {
        CBackgroundTask::RunInline(StepWork(passes, fresh, false));
        return m_nShown == passes;
    }
    m_nProgress = 0;
    m_task.Start(StepWork(passes, fresh, true));
    return false;
}

CBackgroundTask::Work CDecodeStepper::StepWork(int passes, bool fresh, bool onWorker)
{
    // Runs on the worker while IsBusy(): only then does anything but the worker touch the
    // decoder, and the finish runs after the worker has been joined.
    return [this, passes, fresh, onWorker](const std::atomic<bool>& cancelled) {
        try {
            return Step(passes, fresh, onWorker, cancelled);
        } catch (...) {
            // A pass that failed half-way leaves the decoder in no known state.
            m_pDecoder.reset();
            if (!onWorker)
                throw;  // the command's own boundary reports it
            return CBackgroundTask::Finish([this] { emit StepFailed(); });
        }
    };
}

CBackgroundTask::Finish CDecodeStepper::Step(int passes, bool fresh, bool onWorker,
                                             const std::atomic<bool>& cancelled)
{
    if (fresh) {
        m_pDecoder = m_code.StartDecode(m_dScale);
        m_nDecoded = 0;
        if (!m_pDecoder)
            return CBackgroundTask::Finish();
    }
    std::shared_ptr<const CPassPicture> before;
    const int first = m_nDecoded;
    while (m_nDecoded < passes) {
        if (cancelled)
            return CBackgroundTask::Finish();
        if (m_nDecoded == passes - 1 && m_nDecoded > first)  // Previous after this is at hand
            before = std::make_shared<const CPassPicture>(Copy(m_pDecoder->Picture()));
        m_pDecoder->Pass();
        ++m_nDecoded;
        m_nProgress = 100 * (m_nDecoded - first) / std::max(1, passes - first);
    }
    auto result = std::make_shared<const CPassPicture>(Copy(m_pDecoder->Picture()));
    if (m_publish)
        m_publish(*result);
    return CBackgroundTask::Finish([this, passes, onWorker, result, before] {
        if (before)
            Keep(passes - 1, before);
        Keep(passes, result);
        m_nShown = passes;
        if (onWorker)
            emit PictureReady();
    });
}

void CDecodeStepper::Keep(int passes, std::shared_ptr<const CPassPicture> picture)
{
    m_kept[passes] = std::move(picture);
    // Within the budget, drop the pictures farthest from the one just made.
    size_t bytes = 0;
    for (const auto& kept : m_kept)
        bytes += kept.second->pixels.size();
    while (m_kept.size() > 1 && (bytes > g_nKeptBytes || m_kept.size() > kKeptPictures)) {
        auto far = m_kept.begin();
        auto last = std::prev(m_kept.end());
        if (std::abs(last->first - passes) > std::abs(far->first - passes))
            far = last;
        bytes -= far->second->pixels.size();
        m_kept.erase(far);
    }
}
