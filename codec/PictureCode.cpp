/*
 * Turns a whole picture into a code and back, choosing between the plain 8-bit path and a code
 * that also carries alpha, metadata, deeper samples or an exact copy. EncodePicture checks the
 * request and the samples, hands simple pictures to EncodePlain, and otherwise converts the
 * samples to the code's depth, codes alpha first and colour second, and assembles both in one
 * CPictureCode. The order matters because a rate target gives colour only the bytes that alpha and
 * the boxes leave. The lossy parts run on contexts of their own through RunPart, which maps their
 * progress into the caller's run and forwards its stop. The decoding side reads a metadata box
 * without decoding samples, or unpacks a code into a CPicture.
 */
#include "codec/PictureCode.h"

#include "codec/EncodeOptions.h"
#include "codec/adaptive/AdaptiveContainer.h"
#include "codec/adaptive/AdaptiveWide.h"
#include "codec/adaptive/PictureContainer.h"
#include "codec/adaptive/PictureFileCode.h"
#include "codec/lossless/Lossless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

// The depth a request codes a picture of `depth` bits at.
int CodeDepth(const PictureRequest& request, int depth)
{
    // A depth given outright wins over every rule below, so the range check of PictureRequestFault
    // has to come first.
    if (request.depth != 0)
        return request.depth;
    if (request.lossless)
        return depth;
    if (request.base.format == EncodeRequest::Format::Fixed)
        return 8;  // the fixed grid's 8 bits: a deeper picture rounded
    // Depths round up to the next coded one: 5 bits are coded at 8, 9 at 10, and 11 or 16 at 12.
    return depth <= 8 ? 8 : depth <= 10 ? 10 : 12;
}

bool AlphaLossless(const PictureRequest& request)
{
    return request.lossless || request.alphaQuality >= 100;
}

std::string MiB(uint64_t bytes)
{
    // Adding half a MiB before the shift rounds to the nearest: 1.5 MiB shows as 2, and anything
    // below half a MiB as 0.
    return std::to_string((bytes + (1 << 19)) >> 20) + " MiB";
}

// Runs a part of an encode on a run context of its own, its progress shown as [from, to] of the
// whole run's and the whole run's stop passed on to it.
template <class Part>
auto RunPart(CRunContext& run, int from, int to, Part part)
{
    // The part gets its own progress and stop, so its 0 to 100 never lands directly on the
    // caller's run. The stop is copied at once, so a run already stopped does not have to wait for
    // the watcher to notice.
    CRunContext sub;
    sub.m_bReference = run.m_bReference;
    sub.m_nThreads = run.m_nThreads;
    sub.m_nPriority = run.m_nPriority;
    sub.m_bStop = run.m_bStop.load();
    std::atomic<bool> done{false};
    // The part runs on the calling thread while this one polls about every 5 ms. It holds
    // references to locals of this function, so it must be joined before either way out.
    std::thread watcher([&] {
        while (!done.load()) {
            if (run.m_bStop.load(std::memory_order_relaxed))
                sub.m_bStop = 1;
            const int part = std::clamp(static_cast<int>(sub.m_nProgress.load()), 0, 100);
            // Maps the part's percentage into its range: with from 20 and to 100, a part at 50
            // shows as 60. The maximum keeps the displayed progress from stepping back.
            run.m_nProgress = std::max(run.m_nProgress.load(), from + (to - from) * part / 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Both paths end the watcher before leaving: destroying a thread that is still joinable would
    // terminate the program, so an exception has to be caught here and thrown on after the join.
    try {
        auto result = part(sub);
        done = true;
        watcher.join();
        // Set after the join, since the watcher may have been asleep when the part reached its
        // end.
        run.m_nProgress = std::max(run.m_nProgress.load(), to);
        return result;
    } catch (...) {
        done = true;
        watcher.join();
        throw;
    }
}

// The samples of a picture's channels at the code's depth: its colour (or its luma, for a grey
// code of a colour picture) and its alpha.
struct CodedSamples {
    // Colour holds its planes interleaved, pixel by pixel; alpha has one sample a pixel and stays
    // empty for a picture without it.
    std::vector<uint16_t> colour, alpha;
};

CodedSamples Convert(const CPicture& picture, int planes, int depth)
{
    CodedSamples out;
    const size_t pixels = size_t{picture.width} * picture.height;
    const int channels = picture.channels;
    const int colour = picture.ColourChannels();
    out.colour.resize(pixels * planes);
    if (picture.HasAlpha())
        out.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* from = picture.samples.data() + i * channels;
        // Scaling to the code's depth comes before the luma, so the weights work on samples
        // already in the output range.
        uint32_t v[3];
        for (int c = 0; c < colour; ++c)
            v[c] = adaptive::FromBits(from[c], picture.depth, depth);
        // The weights add up to 1000 and the 500 rounds: at 8 bits pure red (255, 0, 0) gives
        // 76745 / 1000 = 76. Even 16-bit samples stay near 65.5 million, well within 32 bits.
        if (planes == 1 && colour == 3)
            out.colour[i] =
                static_cast<uint16_t>((299 * v[0] + 587 * v[1] + 114 * v[2] + 500) / 1000);
        else
            for (int c = 0; c < planes; ++c)
                out.colour[i * planes + c] = static_cast<uint16_t>(v[c]);
        // Alpha follows the colour channels in each source pixel, so the count of colour channels
        // is its index.
        if (picture.HasAlpha())
            out.alpha[i] = adaptive::FromBits(from[colour], picture.depth, depth);
    }
    return out;
}

// An 8-bit code of 8-bit samples (1 or 3 channels), on the run.
EncodeResult Encode8(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                     int channels, const EncodeRequest& request, CRunContext& run,
                     const EncodeMeasures& measures)
{
    const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    if (channels == 1) {
        CGrayImage grey;
        grey.Allocate(w, h);
        for (size_t i = 0, n = size_t{w} * h; i < n; ++i)
            grey.m_pPixels[i] = static_cast<uint8_t>(samples[i]);
        return EncodeImage(grey, request, run, measures);
    }
    CColorImage rgb(w, h);
    for (size_t i = 0, n = size_t{w} * h * 3; i < n; ++i)
        rgb.Pixels()[i] = static_cast<uint8_t>(samples[i]);
    return EncodeImage(rgb, request, run, measures);
}

// The adaptive code of samples at a depth: the 8-bit code through EncodeImage, the wide one
// through EncodeWide; nullptr code when stopped.
EncodeResult EncodeAdaptive(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                            int channels, int depth, const EncodeRequest& request, CRunContext& run,
                            const EncodeMeasures& measures)
{
    if (depth == 8)
        return Encode8(samples, width, height, channels, request, run, measures);
    // The time and the completion are filled in here for the wide code; a null code is how a stop
    // shows.
    EncodeResult result;
    const auto start = std::chrono::steady_clock::now();
    result.code = adaptive::EncodeWide(samples.data(), width, height, channels, depth, request, run,
                                       result.figures);
    result.figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.figures.completed = result.code != nullptr;
    return result;
}

// The plain 8-bit picture (version 3): exactly EncodeImage's file.
EncodeResult EncodePlain(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                         const EncodeMeasures& measures)
{
    // Works on a copy, since the caller's picture must stay at its own depth.
    std::vector<uint16_t> samples(picture.samples);
    if (picture.depth != 8)
        for (uint16_t& v : samples)
            v = adaptive::FromBits(v, picture.depth, 8);
    return Encode8(samples, picture.width, picture.height, picture.ColourChannels(), request.base,
                   run, measures);
}

}  // namespace

std::string PictureRequestFault(const PictureRequest& request)
{
    // Depth 0 passes in both branches, as it asks for the default that CodeDepth picks.
    if (request.lossless) {
        if (request.depth < 0 || request.depth > 16)
            return "depth of a lossless code must be 1 to 16 (got " +
                   std::to_string(request.depth) + ")";
    } else if (request.depth != 0 && request.depth != 8 && request.depth != 10 &&
               request.depth != 12) {
        return "depth must be 8, 10 or 12 (got " + std::to_string(request.depth) + ")";
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(request.alphaQuality >= 0 && request.alphaQuality <= 100))
        return "alpha quality must lie between 0 and 100";
    return {};
}

uint64_t PictureEncodeMemory(uint32_t width, uint32_t height, int channels, int depth,
                             const PictureRequest& request)
{
    // Widened before the multiplication, so that large sides do not overflow 32 bits.
    const uint64_t pixels = uint64_t{width} * height;
    const bool alpha = channels == 2 || channels == 4;
    const int coded = CodedChannels(request.base, channels >= 3 ? 3 : 1) + (alpha ? 1 : 0);
    // The lossy code: what EncodeRefusal counts. The lossless code: the source picture and its
    // samples at the code's depth (2 bytes a sample each), the code's planes and stream.
    if (!request.lossless)
        return EncodeMemoryNeed(width, height, request.base, coded, CodeDepth(request, depth));
    // For 1000 x 1000 RGB pixels coded as three planes this is 12 MB for the source and the
    // converted samples plus 24 MB for planes and stream, 36 MB together.
    return pixels * (channels + coded) * 2 + pixels * coded * 8;
}

std::string PictureEncodeRefusal(uint32_t width, uint32_t height, int channels, int depth,
                                 const PictureRequest& request)
{
    if (const std::string fault = PictureRequestFault(request); !fault.empty())
        return fault;
    if (const std::string wrong = RequestRefusal(request.base); !wrong.empty())
        return wrong;
    // The limit is taken out for this call, which sees the colour channels alone; the memory is
    // compared once below, with alpha counted. A limit of 0 means none there too.
    EncodeRequest unlimited = request.base;
    unlimited.maxMemory = 0;
    const int colour = CodedChannels(request.base, channels >= 3 ? 3 : 1);
    if (const std::string refusal = EncodeRefusal(width, height, unlimited, colour);
        !refusal.empty())
        return refusal;
    const uint64_t need = PictureEncodeMemory(width, height, channels, depth, request);
    if (request.base.maxMemory != 0 && need > request.base.maxMemory)
        return "encoding the picture of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels would take about " + MiB(need) + " of memory, more than the " +
               MiB(request.base.maxMemory) + " allowed";
    return {};
}

EncodeResult EncodePicture(const CPicture& picture, const PictureRequest& request, CRunContext& run,
                           const EncodeMeasures& measures)
{
    if (const std::string fault = PictureRequestFault(request); !fault.empty())
        throw std::invalid_argument(fault);
    // Convert indexes the samples by width, height and channels, so their number must match
    // exactly before anything reads them.
    if (picture.channels < 1 || picture.channels > 4 || picture.depth < 1 || picture.depth > 16 ||
        picture.samples.size() != picture.SampleCount())
        throw std::invalid_argument("the picture's channels, depth or samples are out of range");
    // Samples are stored in 16 bits whatever the depth, so a 10-bit picture could hold 1024 or
    // more; such a picture is refused before any scaling.
    const uint32_t max = static_cast<uint32_t>(picture.MaxValue());
    for (const uint16_t v : picture.samples)
        if (v > max)
            throw std::invalid_argument(
                "a sample of the picture lies above its depth's largest "
                "value");
    const bool fixed = request.base.format == EncodeRequest::Format::Fixed;
    // For the fixed grid this is false even when the picture has metadata, so boxes alone do not
    // keep such a picture off the plain path below.
    const bool keepMetadata = !request.strip && !fixed && !picture.metadata.Empty();
    const int depth = CodeDepth(request, picture.depth);
    if (!picture.HasAlpha() && !request.lossless && depth == 8 && !keepMetadata)
        return EncodePlain(picture, request, run, measures);
    // What reaches this with the fixed grid has alpha, is lossless or asks for a depth other than
    // 8.
    if (fixed)
        throw std::invalid_argument(
            "the fixed grid codes 8-bit pictures alone, without alpha and "
            "not lossless: use the adaptive code");
    if (const std::string refusal = PictureEncodeRefusal(picture.width, picture.height,
                                                         picture.channels, picture.depth, request);
        !refusal.empty())
        throw std::invalid_argument(refusal);
    for (const auto* box : {&picture.metadata.icc, &picture.metadata.exif, &picture.metadata.xmp})
        if (box->size() >= (size_t{1} << 30))
            throw std::invalid_argument("a metadata box of the picture is larger than 1 GiB");

    // The clock starts before the conversion and alpha, so the reported seconds cover the whole
    // encode and not just the colour part.
    const auto start = std::chrono::steady_clock::now();
    const uint32_t w = picture.width, h = picture.height;
    const double pixels = static_cast<double>(w) * h;
    const int planes = CodedChannels(request.base, picture.ColourChannels());
    const int threads = run.m_nThreads;
    run.m_nProgress = 0;
    EncodeResult result;
    auto code = std::make_unique<CPictureCode>();
    code->m_nWidth = static_cast<uint16_t>(w);
    code->m_nHeight = static_cast<uint16_t>(h);
    code->m_planes = planes;
    code->m_depth = depth;
    code->m_lossless = request.lossless;
    code->m_alpha = picture.HasAlpha();
    if (keepMetadata)
        code->m_metadata = picture.metadata;
    CodedSamples samples = Convert(picture, planes, depth);
    const auto stopped = [&] { return run.m_bStop.load() != 0; };
    // A stopped run hands out no code, its time all the same.
    const auto handOutStopped = [&] {
        result.figures.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::move(result);
    };

    // Alpha first, so that a rate gives the colour what the boxes and alpha leave.
    int progress = 0;
    if (code->m_alpha) {
        // Lossless alpha takes no share of the progress, as its encoder is not given the run;
        // lossy alpha takes the first 20 percent and colour the rest.
        const int share = AlphaLossless(request) ? 0 : 20;
        // Made even when lossy alpha is asked for: it is the size the lossy code has to beat, and
        // what is kept if it does not.
        std::vector<uint8_t> stream =
            lossless::Encode(samples.alpha.data(), w, h, 1, depth, request.base.effort, threads);
        if (!AlphaLossless(request)) {
            // Alpha inherits the base request but always aims at its own quality, so a rate set
            // for the picture is not spent on it a second time.
            EncodeRequest alphaRequest = request.base;
            alphaRequest.target = EncodeRequest::Target::Quality;
            alphaRequest.quality = request.alphaQuality;
            alphaRequest.grey = true;
            EncodeResult lossy = RunPart(run, 0, share, [&](CRunContext& sub) {
                return EncodeAdaptive(samples.alpha, w, h, 1, depth, alphaRequest, sub, {});
            });
            if (!lossy.code)
                return handOutStopped();
            // The lossless stream where it is smaller.
            auto* plane = dynamic_cast<CAdaptiveCode*>(lossy.code.get());
            // The lossy body must be smaller by more than 4 bytes: against a stream of 1000, a
            // body of 995 wins and one of 996 loses.
            if (plane && plane->m_body.size() + 4 < stream.size()) {
                // The cast pointer and lossy.code name the same object, so the one must let go
                // before the other takes it over; otherwise it would be deleted twice.
                lossy.code.release();
                code->m_alphaCode.reset(plane);
            }
        }
        // Alpha is held either as an adaptive code or as a stream with its samples, never both.
        // The samples are moved only here, after both encoders have read them.
        if (!code->m_alphaCode) {
            code->m_alphaSamples =
                std::make_shared<const std::vector<uint16_t>>(std::move(samples.alpha));
            code->m_alphaStream = std::move(stream);
        }
        progress = share;
        if (stopped())
            return handOutStopped();
    }

    EncodeFigures& figures = result.figures;
    if (request.lossless) {
        // This call does not see the run, so a stop during it takes effect only once it returns.
        code->m_colourStream = lossless::Encode(samples.colour.data(), w, h, planes, depth,
                                                request.base.effort, threads);
        code->m_colourSamples =
            std::make_shared<const std::vector<uint16_t>>(std::move(samples.colour));
        if (stopped())
            return handOutStopped();
        figures.planes = planes;
        // An exact code has no error, hence an infinite measured PSNR; the other field gets a
        // finite 99.
        figures.measuredPsnr = std::numeric_limits<double>::infinity();
        figures.psnr = 99;
        if (measures.ssim)
            figures.ssim = 1;
    } else {
        EncodeRequest colourRequest = request.base;
        bool rateReachable = true;
        if (colourRequest.target == EncodeRequest::Target::BitsPerPixel) {
            // Every byte of the file counted: the colour code's version 3 file gets what the
            // head, the boxes, the records' extra bytes and alpha leave of the rate.
            const int records = planes + (code->m_alpha ? 1 : 0);
            // Counts the planes coded adaptively: colour always, alpha only if its lossy code was
            // kept, while the count above includes alpha either way.
            const int adaptiveRecords = planes + (code->m_alphaCode ? 1 : 0);
            const size_t alphaBody =
                code->m_alphaCode ? code->m_alphaCode->m_body.size() : code->m_alphaStream.size();
            // (The wide encoder counts the box count and the records' coding bytes itself.)
            const size_t counted =
                adaptive::ContainerSize(3, planes, 0) + (depth > 8 ? 1 + planes : 0);
            const double overhead = static_cast<double>(adaptive::PictureFileSize(
                                        code->m_metadata, records, adaptiveRecords, alphaBody)) -
                                    static_cast<double>(counted);
            // For 1,000,000 pixels at 1 bit each the file may take 125,000 bytes; an overhead of
            // 5,000 leaves 120,000, or 0.96 bits a pixel for colour. The tiny factor below keeps
            // rounding from lifting the rate back over the whole-byte budget.
            const double budget = std::floor(request.base.bitsPerPixel * pixels / 8 - overhead);
            const double bpp = budget * 8 / pixels * (1 - 1e-12);
            // The budget can be tiny or negative when boxes and alpha use up the rate. Colour is
            // then coded at the lowest rate, 0.01, and the target is reported as missed.
            rateReachable = bpp >= 0.01;
            colourRequest.bitsPerPixel = std::clamp(bpp, 0.01, 8.0);
        }
        EncodeResult colour = RunPart(run, progress, 100, [&](CRunContext& sub) {
            return EncodeAdaptive(samples.colour, w, h, planes, depth, colourRequest, sub,
                                  measures);
        });
        if (!colour.code)
            return handOutStopped();
        figures = colour.figures;
        // The colour code may well have met the raised rate it was given, which says nothing about
        // the rate the caller asked for.
        if (!rateReachable)
            figures.targetMet = false;
        code->m_colour = std::move(colour.code);
        // A colour picture whose samples are all grey is coded as one plane (as the 8-bit and
        // the wide code do): the file says what its code holds.
        code->m_planes = code->m_colour->Channels();
    }

    // Replaces the seconds copied from the colour figures, which leave out alpha and the
    // conversion.
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Capped at 65535, the largest value the 16-bit field can hold.
    code->SetEncodingTime(static_cast<uint16_t>(std::min(figures.seconds, 65535.0)));
    result.bytes = code->Bytes();
    figures.completed = true;
    figures.fileBytes = result.bytes.size();
    figures.final = nullptr;
    // Checked again on the finished file, since the colour encoder judged only its own share of
    // the rate.
    if (request.base.target == EncodeRequest::Target::BitsPerPixel && !request.lossless)
        figures.targetMet = figures.targetMet && static_cast<double>(figures.fileBytes) <=
                                                     request.base.bitsPerPixel * pixels / 8;
    result.code = std::move(code);
    run.m_nImageError = figures.imageError;
    run.m_nProgress = 100;
    return result;
}

CodeFault FindMetadataBox(const uint8_t* data, size_t size, int kind, const uint8_t** box,
                          size_t* boxSize, std::string* problem)
{
    *box = nullptr;
    *boxSize = 0;
    if (problem)
        problem->clear();
    // The length is tested first, so fewer than 4 bytes are never compared.
    const bool whole =
        size >= 4 && std::memcmp(data, "TYX", 3) == 0 && data[3] == adaptive::kPictureVersion;
    if (!whole) {  // the earlier versions' heads (and the refusals of what is none)
        CodeHead head;
        CodeFault fault = CodeFault::None;
        ReadCodeHead(data, std::min(size, kCodeHeadBytes), head, &fault);
        return fault;
    }
    // An unknown kind counts as a box the file does not have; the layout is not read then, so its
    // faults go unreported.
    if (kind < 0 || kind >= adaptive::kBoxKinds)
        return CodeFault::None;
    adaptive::PictureLayout layout;
    const CodeFault fault = adaptive::ReadPictureLayout(data, size, layout);
    if (problem)
        *problem = layout.problem;
    if (fault != CodeFault::None)
        return fault;
    // A box with a length but no data runs past the given bytes. One such box fails the call, even
    // if the box asked for is complete.
    for (const auto& any : layout.boxes)
        if (any.length != 0 && !any.data) {
            if (problem)
                *problem = "the file ends inside its metadata boxes";
            return CodeFault::EndsEarly;
        }
    const auto& found = layout.boxes[kind];
    *box = found.data;
    *boxSize = found.length;
    return CodeFault::None;
}

bool DecodePicture(const CCode& code, double scale, int passes, CPicture& out, int threads)
{
    // A CPictureCode decodes itself, with its own depth, alpha and metadata; other codes go
    // through an 8-bit raster and are widened to 16-bit samples.
    if (const auto* whole = dynamic_cast<const CPictureCode*>(&code))
        return whole->DecodeSamples(scale, passes, out, threads);
    if (code.Channels() == 1) {
        CGrayImage grey;
        // Decoding goes to a local image first, so a failure leaves the caller's picture
        // untouched.
        if (!DecodeCode(code, scale, passes, grey, threads))
            return false;
        out.Allocate(grey.m_nWidth, grey.m_nHeight, 1, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = grey.m_pPixels[i];
    } else {
        CColorImage rgb;
        if (!DecodeCode(code, scale, passes, rgb, threads))
            return false;
        out.Allocate(rgb.Width(), rgb.Height(), 3, 8);
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = rgb.Pixels()[i];
    }
    // The caller may pass in a picture used before, whose old boxes must not stay attached to the
    // new samples.
    out.metadata = {};
    return true;
}
