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

CDecodeStepper::CDecodeStepper(const CCode& code, double scale, QObject* parent)
    : QObject(parent), m_code(code), m_dScale(scale), m_task(this)
{
    m_pDecoder = m_code.StartDecode(m_dScale);
    if (m_pDecoder)
        Keep(0, Copy(m_pDecoder->Picture()));
}

CDecodeStepper::~CDecodeStepper()
{
    Cancel();
}

void CDecodeStepper::SetInlineWork(uint64_t pixelPasses)
{
    g_nInlineWork = pixelPasses;
}

void CDecodeStepper::SetKeptBytes(size_t bytes)
{
    g_nKeptBytes = bytes;
}

uint64_t CDecodeStepper::InlineWork()
{
    return g_nInlineWork;
}

void CDecodeStepper::Cancel()
{
    m_task.Cancel();
}

const CPassPicture& CDecodeStepper::Picture() const
{
    static const CPassPicture none;
    const auto it = m_kept.find(m_nShown);
    return it == m_kept.end() ? none : it->second;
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
    if (IsBusy() || passes < 0 || (!m_pDecoder && m_kept.empty()))
        return false;
    if (m_kept.count(passes)) {
        m_nShown = passes;
        return true;
    }
    // Forward from the decoder's own state when it is not past the pass; else afresh from grey.
    const bool fresh = !m_pDecoder || m_nDecoded > passes;
    const int steps = fresh ? passes : passes - m_nDecoded;
    const CPassPicture& shown = Picture();
    const uint64_t work = uint64_t(steps + (fresh ? 1 : 0)) * shown.width * shown.height;
    if (work <= g_nInlineWork) {
        CBackgroundTask::RunInline(StepWork(passes, fresh, false));
        return true;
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
        if (fresh) {
            m_pDecoder = m_code.StartDecode(m_dScale);
            m_nDecoded = 0;
            if (!m_pDecoder)
                return CBackgroundTask::Finish();
        }
        CPassPicture before;
        bool haveBefore = false;
        const int first = m_nDecoded;
        while (m_nDecoded < passes) {
            if (cancelled)
                return CBackgroundTask::Finish();
            if (m_nDecoded == passes - 1 && m_nDecoded > first) {
                before = Copy(m_pDecoder->Picture());  // Previous after this step is at hand
                haveBefore = true;
            }
            m_pDecoder->Pass();
            ++m_nDecoded;
            m_nProgress = 100 * (m_nDecoded - first) / std::max(1, passes - first);
        }
        auto result = std::make_shared<CPassPicture>(Copy(m_pDecoder->Picture()));
        auto earlier = std::make_shared<CPassPicture>(std::move(before));
        return CBackgroundTask::Finish([this, passes, onWorker, result, earlier, haveBefore] {
            if (haveBefore)
                Keep(passes - 1, std::move(*earlier));
            Keep(passes, std::move(*result));
            m_nShown = passes;
            if (onWorker)
                emit PictureReady();
        });
    };
}

void CDecodeStepper::Keep(int passes, CPassPicture picture)
{
    m_kept[passes] = std::move(picture);
    // Within the budget, drop the pictures farthest from the one just made.
    size_t bytes = 0;
    for (const auto& kept : m_kept)
        bytes += kept.second.pixels.size();
    while (m_kept.size() > 1 && (bytes > g_nKeptBytes || m_kept.size() > kKeptPictures)) {
        auto far = m_kept.begin();
        auto last = std::prev(m_kept.end());
        if (std::abs(last->first - passes) > std::abs(far->first - passes))
            far = last;
        bytes -= far->second.pixels.size();
        m_kept.erase(far);
    }
}
