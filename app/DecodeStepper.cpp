#include "DecodeStepper.h"

#include "codec/ScaledSide.h"

#include <algorithm>

namespace {

// A pass costs about the same for every pixel of the decoded raster: up to this many
// pixel-passes (some 10 to 20 ms) a step runs where it is asked for.
std::atomic<uint64_t> g_nInlineWork{uint64_t(1) << 21};

// Kept pictures: enough for every pass of a usual picture, a few of a larger one, none of a
// picture of more than the budget.
std::atomic<size_t> g_nKeptBytes{size_t(96) << 20};
constexpr size_t kKeptPictures = 64;

}  // namespace

CDecodeStepper::CDecodeStepper(const CCode& code, double scale, Publish publish, QObject* parent)
    : QObject(parent), m_code(code), m_dScale(scale), m_publish(std::move(publish)), m_task(this)
{
    connect(&m_task, &CBackgroundTask::Ended, this, &CDecodeStepper::WorkEnded);
    uint16_t width = 0, height = 0;
    m_bValid = code.OffersScale(scale) && ScaledSide(code.Width(), scale, width) &&
               ScaledSide(code.Height(), scale, height);
    // Bytes of a picture: a pass of colour costs its three planes too.
    m_nPixels = uint64_t(std::max<uint16_t>(width, 1)) * std::max<uint16_t>(height, 1) *
                (std::max(1, code.Channels()) + (code.HasAlpha() ? 1 : 0));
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

uint64_t CDecodeStepper::KeptBudget() const
{
    // A fixed budget, never a share of the picture: a large decode (whose decoder takes some
    // four pictures' worth) keeps none, and so takes little more memory than the decoder
    // itself, the shown picture and its display copy.
    return g_nKeptBytes;
}

void CDecodeStepper::Cancel()
{
    m_task.Cancel();
}

CDecodeStepper::Memory CDecodeStepper::TakeMemory()
{
    Cancel();
    Memory memory;
    memory.decoder = std::move(m_pDecoder);
    memory.kept.swap(m_kept);
    m_nDecoded = 0;
    m_nShown = -1;
    return memory;
}

namespace {

// The decoder's alpha plane when it has one of the picture's size, else null.
const CGrayImage* AlphaOf(const CCodeDecoder& decoder, uint16_t width, uint16_t height)
{
    const CGrayImage* alpha = decoder.AlphaPicture();
    return alpha && alpha->m_pPixels && alpha->m_nWidth == width && alpha->m_nHeight == height
               ? alpha
               : nullptr;
}

}  // namespace

CPictureRef CDecodeStepper::RefOf(const CCodeDecoder& decoder)
{
    CPictureRef ref = RefOfPlanes(decoder);
    if (const CGrayImage* alpha = AlphaOf(decoder, ref.width, ref.height))
        ref.alpha = alpha->m_pPixels;
    return ref;
}

CPictureRef CDecodeStepper::RefOfPlanes(const CCodeDecoder& decoder)
{
    CPictureRef ref;
    if (const CColorImage* colour = decoder.ColorPicture()) {
        ref.pixels = colour->Pixels();
        ref.width = colour->Width();
        ref.height = colour->Height();
        ref.channels = 3;
        return ref;
    }
    const CGrayImage& image = decoder.Picture();
    ref.pixels = image.m_pPixels;
    ref.width = image.m_nWidth;
    ref.height = image.m_nHeight;
    return ref;
}

CPictureRef CDecodeStepper::RefOf(const CPassPicture& picture)
{
    CPictureRef ref;
    ref.pixels = picture.pixels.empty() ? nullptr : picture.pixels.data();
    ref.width = picture.width;
    ref.height = picture.height;
    ref.channels = picture.channels;
    ref.alpha = picture.alpha.empty() ? nullptr : picture.alpha.data();
    return ref;
}

CPassPicture CDecodeStepper::Copy(const CCodeDecoder& decoder)
{
    CPassPicture picture = CopyPlanes(decoder);
    if (const CGrayImage* alpha = AlphaOf(decoder, picture.width, picture.height))
        picture.alpha.assign(alpha->m_pPixels,
                             alpha->m_pPixels + size_t(picture.width) * picture.height);
    return picture;
}

CPassPicture CDecodeStepper::CopyPlanes(const CCodeDecoder& decoder)
{
    CPassPicture picture;
    if (const CColorImage* colour = decoder.ColorPicture()) {
        picture.width = colour->Width();
        picture.height = colour->Height();
        picture.channels = 3;
        const size_t bytes = size_t(colour->Width()) * colour->Height() * 3;
        picture.pixels.assign(colour->Pixels(), colour->Pixels() + bytes);
        return picture;
    }
    const CGrayImage& image = decoder.Picture();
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
            m_publish(RefOf(*kept->second));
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
        m_pDecoder.reset();  // the old decoder goes first: never two of a large picture
        m_pDecoder = m_code.StartDecode(m_dScale);
        m_nDecoded = 0;
        if (!m_pDecoder)
            return CBackgroundTask::Finish();
    }
    // The pictures just before the one asked for are kept too, as many as the budget holds
    // beside it, so that going back from a long run rarely has to decode again.
    const bool keep = m_nPixels <= KeptBudget();
    const int earlierWanted =
        keep ? std::clamp(int(KeptBudget() / std::max<uint64_t>(1, m_nPixels)) - 1, 0, 8) : 0;
    std::vector<std::pair<int, std::shared_ptr<const CPassPicture>>> earlier;
    const int first = m_nDecoded;
    while (m_nDecoded < passes) {
        if (cancelled)
            return CBackgroundTask::Finish();
        if (earlierWanted > 0 && m_nDecoded > first && m_nDecoded >= passes - earlierWanted)
            earlier.emplace_back(m_nDecoded,
                                 std::make_shared<const CPassPicture>(Copy(*m_pDecoder)));
        m_pDecoder->Pass();
        ++m_nDecoded;
        m_nProgress = 100 * (m_nDecoded - first) / std::max(1, passes - first);
    }
    if (cancelled)
        return CBackgroundTask::Finish();
    // A picture too large to keep is lent straight from the decoder, never copied.
    std::shared_ptr<const CPassPicture> result;
    if (keep)
        result = std::make_shared<const CPassPicture>(Copy(*m_pDecoder));
    if (m_publish)
        m_publish(result ? RefOf(*result) : RefOf(*m_pDecoder));
    return CBackgroundTask::Finish([this, passes, onWorker, result, earlier] {
        for (const auto& picture : earlier)
            Keep(picture.first, picture.second, passes);
        if (result)
            Keep(passes, result, passes);
        m_nShown = passes;
        if (onWorker)
            emit PictureReady();
    });
}

void CDecodeStepper::Keep(int passes, std::shared_ptr<const CPassPicture> picture, int shown)
{
    m_kept[passes] = std::move(picture);
    // Within the budget, drop first the pictures after the one shown (one pass away on the
    // decoder), then the earliest: what stays is a run of passes up to the one shown.
    size_t bytes = 0;
    for (const auto& kept : m_kept)
        bytes += kept.second->pixels.size() + kept.second->alpha.size();
    while (m_kept.size() > 1 && (bytes > KeptBudget() || m_kept.size() > kKeptPictures)) {
        auto drop = std::prev(m_kept.end());
        if (drop->first <= shown)
            drop = m_kept.begin();
        bytes -= drop->second->pixels.size() + drop->second->alpha.size();
        m_kept.erase(drop);
    }
}
