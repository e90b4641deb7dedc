// The registry of code formats and the one encode and decode call.

#include "codec/CodeFormat.h"
#include "codec/EncodeOptions.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/fixed/FixedFormat.h"
#include "image/ImageMetrics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// The list is built on the first call, once even when several threads ask together. It holds
// addresses and owns nothing, so the format objects must live as long as it does. Lookups by name
// and by first bytes walk this list, while a request's format is mapped separately in
// CodeFormatFor: a new format needs both.
const std::vector<const CCodeFormat*>& CodeFormats()
{
    // Every format, in the order a file's first bytes are offered to them.
    static const std::vector<const CCodeFormat*> formats = {
        &FixedFormat(),
        &AdaptiveFormat(),
    };
    return formats;
}

// Compares the text exactly, case included; nullptr means that no format has the name.
const CCodeFormat* FindCodeFormat(const std::string& name)
{
    for (const CCodeFormat* format : CodeFormats())
        if (name == format->Name())
            return format;
    return nullptr;
}

// Every value other than Fixed gives the adaptive format, so there is always a format to refer to
// and callers need no null test.
const CCodeFormat& CodeFormatFor(EncodeRequest::Format format)
{
    if (format == EncodeRequest::Format::Fixed)
        return FixedFormat();
    return AdaptiveFormat();
}

int CodedChannels(const EncodeRequest& request, int channels)
{
    // The whole "or" is the condition: 3 channels become 1 for the fixed grid or a grey request,
    // and stay 3 for an adaptive request in colour.
    return request.format == EncodeRequest::Format::Fixed || request.grey ? 1 : channels;
}

// The first format that recognises the bytes wins, so the order of the registry matters if two
// could take the same head.
const CCodeFormat* CodeFormatOf(const uint8_t* head, size_t length)
{
    for (const CCodeFormat* format : CodeFormats())
        if (format->Recognises(head, length))
            return format;
    return nullptr;
}

namespace {

// "1.5 GiB", "300 MiB", "640 KiB": a memory figure a person reads at once.
std::string MemoryText(uint64_t bytes)
{
    // MiB and KiB are rounded to the nearest whole by adding half a unit before the shift:
    // 1,572,864 bytes give (1,572,864 + 524,288) >> 20 = 2, so "2 MiB". The unit is chosen before
    // rounding, so a figure just below 1 GiB reads "1024 MiB".
    char text[48];
    if (bytes >= (uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= (uint64_t{1} << 20))
        std::snprintf(text, sizeof text, "%llu MiB",
                      static_cast<unsigned long long>((bytes + (1 << 19)) >> 20));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%llu KiB",
                      static_cast<unsigned long long>((bytes + 512) >> 10));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

}  // namespace

// A depth of 10 adds 1000 * 1000 * 3 * 8 = 24,000,000 bytes for a 1000 x 1000 picture of 3
// channels; a depth of 8 adds nothing. The product begins with a 64-bit factor so that large sides
// do not wrap at 32 bits.
uint64_t EncodeMemoryNeed(uint32_t width, uint32_t height, const EncodeRequest& request,
                          int channels, int depth)
{
    uint64_t need = CodeFormatFor(request.format).EncodeMemory(width, height, channels, request);
    // The wide code holds the samples at the code's depth and its planes' wide copies beside
    // the 8-bit encoder's tables (6 bytes a sample, with a margin).
    if (depth > 8)
        need += uint64_t{width} * height * channels * 8;
    return need;
}

std::string EncodeRefusal(uint32_t width, uint32_t height, const EncodeRequest& request,
                          int channels, int depth)
{
    const CCodeFormat& format = CodeFormatFor(request.format);
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // The tests go from the plainest reason to the costliest, so the memory estimate is asked only
    // for a picture that is not empty and lies within the pixel limit.
    if (width == 0 || height == 0)
        return "the picture is empty (" + size + ")";
    // Widened before multiplying: 65536 x 65536 would come out as 0 in 32 bits.
    const uint64_t pixels = uint64_t{width} * height;
    if (width > 65535 || height > 65535 || pixels > format.MaxPixels())
        return "the picture of " + size + " is larger than the " + format.Name() +
               " format codes: at most " + std::to_string(format.MaxPixels()) +
               " pixels and 65535 on a side";
    const uint64_t need = EncodeMemoryNeed(width, height, request, channels, depth);
    // A need equal to the limit is still allowed, and a limit of 0 switches the test off.
    if (request.maxMemory != 0 && need > request.maxMemory)
        return "encoding the picture of " + size + " in the " + format.Name() +
               " format would take about " + MemoryText(need) + " of memory, more than the " +
               MemoryText(request.maxMemory) + " allowed";
    return std::string();
}

namespace {

// The figures of the picture a code's default decode gives against its source: the encoder's
// own when it left it, else a decode's on the run's threads; none (0 planes) when that picture
// does not have the source's size.
void Measure(const CCode& code, const CGrayImage& image, const EncodeMeasures& measures,
             int threads, const FinalPicture& final, EncodeFigures& figures)
{
    CGrayImage ownDecode;
    // Only a final picture of one plane fits this comparison. Without it the code is decoded at
    // full size, where -1 asks for the code's default number of passes.
    const bool given = final.planes == 1;
    if (!given && !DecodeCode(code, 1.0, -1, ownDecode, threads))
        return;
    const CGrayImage& decoded = given ? final.grey : ownDecode;
    // The errors are taken pixel against pixel, so the sizes must agree. Returning here leaves
    // planes at 0, which the callers read as "nothing measured".
    if (decoded.m_nWidth != image.m_nWidth || decoded.m_nHeight != image.m_nHeight)
        return;
    figures.planes = 1;
    figures.meanSquaredError[0] = MeanSquaredError(image, decoded);
    figures.measuredPsnr = PeakSignalToNoiseRatio(figures.meanSquaredError[0]);
    // When SSIM is not asked for, the field keeps its initial -1.
    if (measures.ssim)
        figures.ssim = StructuralSimilarity(image, decoded);
}

// Colour by the 6:1:1 PSNR; a grey code of a colour picture by its luma.
void Measure(const CCode& code, const CColorImage& image, const EncodeMeasures& measures,
             int threads, const FinalPicture& final, EncodeFigures& figures)
{
    // A colour source can still yield a code of one plane, as with the fixed grid. Its luma is
    // then the fair reference, and the grey overload does the rest with the same final picture.
    if (code.Channels() != 3) {
        CGrayImage luma;
        luma.Allocate(image.Width(), image.Height());
        image.ToLuma(luma.m_pPixels);
        Measure(code, luma, measures, threads, final, figures);
        return;
    }
    CColorImage ownDecode;
    // A grey final picture does not count here; the code is then decoded in colour instead.
    const bool given = final.planes == 3;
    if (!given && !DecodeCode(code, 1.0, -1, ownDecode, threads))
        return;
    const CColorImage& decoded = given ? final.colour : ownDecode;
    if (decoded.Width() != image.Width() || decoded.Height() != image.Height())
        return;
    const ColorMetrics m = MeasureColor(image, decoded);
    figures.planes = 3;
    figures.meanSquaredError[0] = m.mseY;
    figures.meanSquaredError[1] = m.mseCb;
    figures.meanSquaredError[2] = m.mseCr;
    figures.measuredPsnr = m.psnr611;
    if (measures.ssim)
        figures.ssim = m.ssimY;
}

// Whether a file of these figures meets the request's rate or PSNR.
bool MeetsTarget(const EncodeRequest& request, const EncodeFigures& figures, double pixels)
{
    // A rate of 0.5 on 1,000,000 pixels allows 0.5 * 1,000,000 / 8 = 62,500 bytes, and a file of
    // exactly that size meets it.
    if (request.target == EncodeRequest::Target::BitsPerPixel)
        return static_cast<double>(figures.fileBytes) <= request.bitsPerPixel * pixels / 8;
    // Uses the unclamped PSNR, so an exact picture, at infinity, meets even a target above 99 dB.
    // With 0 planes there is nothing to hold against the target and it counts as met.
    if (request.target == EncodeRequest::Target::Psnr)
        return figures.planes == 0 || !(figures.measuredPsnr < request.psnr);
    return true;
}

// These overloads let the template below treat both picture classes alike, although one exposes
// its size as members and the other through methods.
int ChannelsOf(const CGrayImage&)
{
    return 1;
}
int ChannelsOf(const CColorImage&)
{
    return 3;
}
uint16_t WidthOf(const CGrayImage& image)
{
    return image.m_nWidth;
}
uint16_t HeightOf(const CGrayImage& image)
{
    return image.m_nHeight;
}
uint16_t WidthOf(const CColorImage& image)
{
    return image.Width();
}
uint16_t HeightOf(const CColorImage& image)
{
    return image.Height();
}

// The one encode of a grey or a colour picture: the limits first, then the format's run,
// then the figures every format shares, measured here and nowhere else.
template <class Picture, class Run>
EncodeResult MeasuredEncode(const Picture& image, const EncodeRequest& request,
                            const EncodeMeasures& measures, int threads, Run encode)
{
    const CCodeFormat& format = CodeFormatFor(request.format);
    EncodeResult result;
    // A reference into result, so whatever is set here is already in place at each return,
    // including the early one for a stopped run.
    EncodeFigures& figures = result.figures;
    // Both refusals throw before the format is called, so a refused request costs no encoding work
    // and leaves no partial result.
    if (const std::string wrong = RequestRefusal(request); !wrong.empty())
        throw std::invalid_argument(wrong);
    const std::string refusal =
        EncodeRefusal(WidthOf(image), HeightOf(image), request, ChannelsOf(image));
    if (!refusal.empty())
        throw std::invalid_argument(refusal);
    FinalPicture final;
    figures.final = &final;
    // The steady clock is not moved by changes of the system time. Only the format's run lies
    // between the two readings; writing the file and measuring the picture are not counted.
    const auto start = std::chrono::steady_clock::now();
    result.code = encode(format, figures);
    // final is a local of this function, so the pointer must be gone before result is handed out.
    // The picture itself stays alive for Measure below.
    figures.final = nullptr;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run without a code returns with completed false and its seconds set; the bytes stay empty
    // and the other shared figures keep their defaults.
    figures.completed = result.code != nullptr;
    if (!result.code)
        return result;
    // The file holds whole seconds in 16 bits; a longer run is stored as the largest value.
    result.code->SetEncodingTime(static_cast<uint16_t>(std::min(figures.seconds, 65535.0)));
    // Written after SetEncodingTime, so that the bytes handed out carry the time. A time set later
    // would not be in them.
    CMemFile file;
    result.code->Write(file);
    result.bytes = file.Data();
    figures.fileBytes = result.bytes.size();
    Measure(*result.code, image, measures, threads, final, figures);
    // The clamp turns the infinity of an exact picture into 99, while measuredPsnr keeps it.
    // Without a measurement psnr stays 0.
    if (figures.planes != 0)
        figures.psnr = std::min(figures.measuredPsnr, 99.0);
    // Must follow both the file size and Measure, because the rate test reads fileBytes and the
    // PSNR test reads planes and measuredPsnr.
    figures.targetMet =
        MeetsTarget(request, figures, static_cast<double>(WidthOf(image)) * HeightOf(image));
    return result;
}

}  // namespace

EncodeResult EncodeImage(const CGrayImage& image, const EncodeRequest& request, CRunContext& run,
                         const EncodeMeasures& measures)
{
    // The lambda holds references to the arguments, which is enough because MeasuredEncode calls
    // it before returning and does not keep it.
    return MeasuredEncode(image, request, measures, run.m_nThreads,
                          [&](const CCodeFormat& format, EncodeFigures& figures) {
                              return format.Encode(image, request, run, figures);
                          });
}

EncodeResult EncodeImage(const CColorImage& image, const EncodeRequest& request, CRunContext& run,
                         const EncodeMeasures& measures)
{
    // An adaptive grey request is turned into a one-plane picture first, so the size and memory
    // limits, the run and the measurement all see one channel. The fixed grid goes on below with
    // the colour picture, and Measure takes the luma for it afterwards.
    if (CodedChannels(request, 3) == 1 && request.format == EncodeRequest::Format::Adaptive) {
        CGrayImage luma;
        luma.Allocate(image.Width(), image.Height());
        image.ToLuma(luma.m_pPixels);
        return EncodeImage(luma, request, run, measures);
    }
    return MeasuredEncode(image, request, measures, run.m_nThreads,
                          [&](const CCodeFormat& format, EncodeFigures& figures) {
                              return format.EncodeColor(image, request, run, figures);
                          });
}

std::unique_ptr<CCode> EncodeImage(const CGrayImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures)
{
    // Cleared before the run, so a request that throws leaves blank figures with the caller and
    // not those of an earlier run.
    figures = EncodeFigures{};
    EncodeResult result = EncodeImage(image, request, run);
    figures = result.figures;
    // The move must be spelled out: code is a member of result, not a local variable, and a
    // unique_ptr cannot be copied. The file's bytes are dropped with result, so a caller that
    // wants them uses the other overload.
    return std::move(result.code);
}

std::unique_ptr<CCode> EncodeImage(const CColorImage& image, const EncodeRequest& request,
                                   CRunContext& run, EncodeFigures& figures)
{
    figures = EncodeFigures{};
    EncodeResult result = EncodeImage(image, request, run);
    figures = result.figures;
    return std::move(result.code);
}

std::unique_ptr<CCode> ReadAnyCode(CFile& file, CodeFault* fault, int threads)
{
    uint8_t head[16] = {};
    const uint32_t length = file.Read(head, sizeof head);
    // The head was read only to pick the format; the format's reader has to start at the first
    // byte again.
    file.Seek(0);
    if (const CCodeFormat* format = CodeFormatOf(head, length)) {
        // The format reports into a local, so the reason is collected whether or not the caller
        // gave a place for it. A code that was read sets None, whatever the local holds.
        CodeFault reason = CodeFault::None;
        std::unique_ptr<CCode> code = format->Read(file, &reason, threads);
        ReportCodeFault(fault, code ? CodeFault::None : reason);
        return code;
    }
    // The magic with a version byte that no format takes is a newer file, not a foreign one.
    const bool magic = length >= 3 && std::memcmp(head, "TYX", 3) == 0;
    // "TYX" alone ends early because its version byte is absent; with a fourth byte that no format
    // took, it is a newer version. A file of fewer than 3 bytes is not a code.
    ReportCodeFault(fault, !magic       ? CodeFault::NotCode
                           : length < 4 ? CodeFault::EndsEarly
                                        : CodeFault::NewerVersion);
    return nullptr;
}

std::unique_ptr<CCode> ReadAnyCode(const uint8_t* data, size_t size, CodeFault* fault, int threads)
{
    if (const CCodeFormat* format = CodeFormatOf(data, size)) {
        CodeFault reason = CodeFault::None;
        std::unique_ptr<CCode> code = format->ReadBytes(data, size, &reason, threads);
        ReportCodeFault(fault, code ? CodeFault::None : reason);
        return code;
    }
    // The length test comes first, so memcmp does not read past a buffer shorter than the magic.
    const bool magic = size >= 3 && std::memcmp(data, "TYX", 3) == 0;
    ReportCodeFault(fault, !magic     ? CodeFault::NotCode
                           : size < 4 ? CodeFault::EndsEarly
                                      : CodeFault::NewerVersion);
    return nullptr;
}

bool ReadCodeHead(const uint8_t* data, size_t size, CodeHead& head, CodeFault* fault)
{
    // Cleared here and again after a failed read, so the caller sees either a complete head or the
    // defaults, not fields filled in before the fault was found.
    head = CodeHead{};
    if (const CCodeFormat* format = CodeFormatOf(data, size)) {
        CodeFault reason = CodeFault::None;
        const bool read = format->ReadHead(data, size, head, &reason);
        ReportCodeFault(fault, read ? CodeFault::None : reason);
        if (!read)
            head = CodeHead{};
        return read;
    }
    const bool magic = size >= 3 && std::memcmp(data, "TYX", 3) == 0;
    ReportCodeFault(fault, !magic     ? CodeFault::NotCode
                           : size < 4 ? CodeFault::EndsEarly
                                      : CodeFault::NewerVersion);
    return false;
}

bool DecodeCode(const CCode& code, double scale, int passes, CGrayImage& raster, int threads)
{
    std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale, threads);
    if (!decoder)
        return false;
    // 0 is a valid count and gives the start picture without a pass; only a negative number means
    // the default.
    const int n = passes < 0 ? code.DefaultPasses() : passes;
    for (int pass = 0; pass < n; ++pass)
        decoder->Pass();
    const CGrayImage& picture = decoder->Picture();
    // A raster that already has the decoded size keeps its buffer, which spares an allocation when
    // pictures of one size are decoded in turn.
    if (!raster.m_bAllocated || raster.m_nWidth != picture.m_nWidth ||
        raster.m_nHeight != picture.m_nHeight)
        raster.Allocate(picture.m_nWidth, picture.m_nHeight);
    const size_t bytes = static_cast<size_t>(picture.m_nWidth) * picture.m_nHeight;
    // The pixels are copied because the picture belongs to the decoder, which ends with this
    // function. An empty picture has nothing to copy, and its pointers are not passed to memcpy.
    if (bytes)
        std::memcpy(raster.m_pPixels, picture.m_pPixels, bytes);
    return true;
}

bool DecodeCode(const CCode& code, double scale, int passes, CColorImage& raster, int threads)
{
    std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale, threads);
    if (!decoder)
        return false;
    const int n = passes < 0 ? code.DefaultPasses() : passes;
    for (int pass = 0; pass < n; ++pass)
        decoder->Pass();
    if (const CColorImage* colour = decoder->ColorPicture()) {
        // Copied for the same reason: the pointer leads into the decoder.
        raster = *colour;
        return true;
    }
    const CGrayImage& picture = decoder->Picture();
    raster = CColorImage(picture.m_nWidth, picture.m_nHeight);
    // Pixel i starts at byte 3 * i and its grey value fills all three bytes, so 200 becomes 200,
    // 200, 200. The n of this loop is the pixel count and hides the pass count above.
    for (size_t i = 0, n = size_t{picture.m_nWidth} * picture.m_nHeight; i < n; ++i)
        std::fill_n(raster.Pixels() + 3 * i, 3, picture.m_pPixels[i]);
    return true;
}

FileContent ReadFileContent(CFile& file, CGrayImage& image, std::unique_ptr<CCode>& code)
{
    if (image.ReadImage(file))
        return FileContent::Image;
    // The image reader has moved the position, and the code readers expect the start of the file.
    file.Seek(0);
    // No place for a fault is passed, so the caller learns that the content is neither kind but
    // not why. code is then nullptr; when an image was found, it is left untouched.
    code = ReadAnyCode(file);
    return code ? FileContent::Code : FileContent::None;
}
