/*
 * Turns the bytes of a version 4 file into a CPictureCode and back, and decodes that code.
 * FromBytes keeps lossy planes as adaptive codes still to be iterated, but decodes lossless
 * records at once and keeps their streams for writing. From there two paths lead to pixels:
 * StartDecode gives a pass-by-pass decoder of 8-bit pictures, DecodeSamples the interleaved
 * samples at the code's own depth. RecordsOf fixes the record order that writing, sizing and
 * describing share.
 */
#include "codec/adaptive/PictureFileCode.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveWide.h"
#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/lossless/Lossless.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

using namespace adaptive;

namespace {

// Takes one channel out of interleaved samples and rounds it to 8 bits: pixel i of channel c is at
// i * channels + c. `samples` must hold w * h * channels values.
void GreyOf(const std::vector<uint16_t>& samples, int channel, int channels, int depth, int w,
            int h, CGrayImage& out)
{
    out.Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
        out.m_pPixels[i] = To8Bits(samples[i * channels + channel], depth);
}

// What a wide code (10 or 12 bits) shows after some passes: its wide decode (CWideDecoder)
// rounded to 8 bits, made when it is asked for. The wide decoder runs on as the passes are
// asked for (from the start again only for fewer passes than it has run).
class CWideShown {
public:
    // Keeps a reference to the code, not a copy, because Make may have to build a new decoder from
    // it; the code must outlive this object.
    CWideShown(const CCode& code, int depth, double scale, int threads)
        : m_code(code),
          m_depth(depth),
          m_scale(scale),
          m_threads(threads),
          m_decoder(std::make_unique<CWideDecoder>(code, depth, scale, threads))
    {
    }
    // The grey (or luma) and, of colour, the colour picture after `passes` passes.
    void Make(int passes) const
    {
        // The const getters fill the mutable pictures through here, so the lock keeps two callers
        // from running the decoder at once.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_passes == passes)
            return;
        // Passes cannot be undone. After 5 passes, a request for 3 builds a new decoder and runs
        // 3, while a request for 8 runs just 3 more on the old one.
        if (m_decoder->Passes() > passes)
            m_decoder = std::make_unique<CWideDecoder>(m_code, m_depth, m_scale, m_threads);
        while (m_decoder->Passes() < passes)
            m_decoder->Pass();
        std::vector<uint16_t> samples;
        uint32_t w = 0, h = 0;
        m_decoder->Samples(samples, w, h);
        const auto sw = static_cast<uint16_t>(w), sh = static_cast<uint16_t>(h);
        // Colour samples are interleaved, three to a pixel, so they map one to one onto the colour
        // picture's bytes. The luma is made from the rounded 8-bit colour and not from the wide
        // samples, so that both pictures agree.
        if (m_code.Channels() == 3) {
            m_colour = CColorImage(sw, sh);
            for (size_t i = 0; i < samples.size(); ++i)
                m_colour.Pixels()[i] = To8Bits(samples[i], m_depth);
            m_grey.Allocate(sw, sh);
            m_colour.ToLuma(m_grey.m_pPixels);
        } else {
            GreyOf(samples, 0, 1, m_depth, sw, sh, m_grey);
        }
        m_passes = passes;
    }
    // The reference is to the cached picture: a later call with another pass count changes what it
    // shows.
    const CGrayImage& Grey(int passes) const
    {
        Make(passes);
        return m_grey;
    }
    const CColorImage* Colour(int passes) const
    {
        // A grey code answers without running any pass.
        if (m_code.Channels() != 3)
            return nullptr;
        Make(passes);
        return &m_colour;
    }

private:
    const CCode& m_code;
    int m_depth;
    double m_scale;
    int m_threads;
    mutable std::unique_ptr<CWideDecoder> m_decoder;
    mutable std::mutex m_lock;
    // Starts at -1, which no pass count equals, so that the first request builds the pictures even
    // for 0 passes.
    mutable int m_passes = -1;  // the passes the pictures show
    mutable CGrayImage m_grey;
    mutable CColorImage m_colour;
};

// The decoder of a version 4 code: the colour code's decoder (or a lossless picture's, or a
// wide code's pictures) and the alpha plane's, pass for pass.
class CPictureDecoder : public CCodeDecoder {
public:
    // Expects a scale that StartDecode has already accepted, which is why the results of
    // ScaledSide are not tested here. Wide codes are held by reference in CWideShown, so `code`
    // must outlive the decoder. Lossless samples are scaled and converted right here, and later
    // passes only choose which picture is shown.
    CPictureDecoder(const CPictureCode& code, double scale, int threads)
    {
        ScaledSide(code.m_nWidth, scale, m_width);
        ScaledSide(code.m_nHeight, scale, m_height);
        const int scaleLog = ScaleLogOf(scale);
        const bool wide = !code.m_lossless && code.m_depth > 8;
        // The wide case is tested first because m_colour is set for 8-bit codes as well; a
        // lossless picture has no m_colour and falls through to the last branch.
        if (code.m_colour && wide) {
            m_wideColour =
                std::make_unique<CWideShown>(*code.m_colour, code.m_depth, scale, threads);
        } else if (code.m_colour) {
            m_colour = code.m_colour->StartDecode(scale, threads);
        } else {
            // Mid-grey until the first pass, then the exact picture.
            const std::vector<uint16_t> samples =
                ScaledSamples(code.m_colourSamples->data(), code.m_nWidth, code.m_nHeight,
                              code.m_planes, code.m_depth, scaleLog, m_width, m_height, threads);
            m_start.Allocate(m_width, m_height);
            std::fill_n(m_start.m_pPixels, size_t{m_width} * m_height, uint8_t{128});
            if (code.m_planes == 3) {
                m_startColour = CColorImage(m_width, m_height);
                std::fill_n(m_startColour.Pixels(), size_t{m_width} * m_height * 3, uint8_t{128});
                m_exactColour = CColorImage(m_width, m_height);
                for (size_t i = 0; i < samples.size(); ++i)
                    m_exactColour.Pixels()[i] = To8Bits(samples[i], code.m_depth);
                m_exact.Allocate(m_width, m_height);
                m_exactColour.ToLuma(m_exact.m_pPixels);
            } else {
                GreyOf(samples, 0, 1, code.m_depth, m_width, m_height, m_exact);
            }
        }
        // Alpha chooses its source apart from colour, since a lossy picture may carry a lossless
        // alpha plane. Such a plane is exact from the start: unlike lossless colour it has no
        // mid-grey state before the first pass.
        if (code.m_alphaCode && wide)
            m_wideAlpha =
                std::make_unique<CWideShown>(*code.m_alphaCode, code.m_depth, scale, threads);
        else if (code.m_alphaCode)
            m_alphaDecoder = code.m_alphaCode->StartDecode(scale, threads);
        else if (code.m_alpha)
            GreyOf(ScaledSamples(code.m_alphaSamples->data(), code.m_nWidth, code.m_nHeight, 1,
                                 code.m_depth, scaleLog, m_width, m_height, threads),
                   0, 1, code.m_depth, m_width, m_height, m_alpha);
        m_hasAlpha = code.m_alpha;
        m_planes = code.m_planes;
    }
    // Only the 8-bit decoders do work here. Wide pictures catch up with the count when they are
    // asked for, so passes that nobody looks at cost no conversion to 8 bits.
    void Pass() override
    {
        if (m_colour)
            m_colour->Pass();
        if (m_alphaDecoder)
            m_alphaDecoder->Pass();
        ++m_nPasses;
    }
    int Passes() const override { return m_nPasses; }
    // The getters test the sources in the constructor's order: wide, then 8-bit, then lossless.
    // The lossless picture is complete after a single pass, and further passes leave it as it is.
    const CGrayImage& Picture() const override
    {
        if (m_wideColour)
            return m_wideColour->Grey(m_nPasses);
        if (m_colour)
            return m_colour->Picture();
        return m_nPasses == 0 ? m_start : m_exact;
    }
    const CColorImage* ColorPicture() const override
    {
        if (m_wideColour)
            return m_wideColour->Colour(m_nPasses);
        if (m_colour)
            return m_colour->ColorPicture();
        if (m_planes != 3)
            return nullptr;
        return m_nPasses == 0 ? &m_startColour : &m_exactColour;
    }
    const CGrayImage* AlphaPicture() const override
    {
        if (m_wideAlpha)
            return &m_wideAlpha->Grey(m_nPasses);
        if (m_alphaDecoder)
            return &m_alphaDecoder->Picture();
        // The flag is needed because m_alpha exists as an empty picture even when the code has no
        // alpha.
        return m_hasAlpha ? &m_alpha : nullptr;
    }

private:
    uint16_t m_width = 0, m_height = 0;
    int m_planes = 1;
    bool m_hasAlpha = false;
    // At most one of m_colour and m_wideColour is set, and likewise for alpha; with neither, the
    // colour comes from the lossless pictures below.
    std::unique_ptr<CCodeDecoder> m_colour, m_alphaDecoder;
    std::unique_ptr<CWideShown> m_wideColour, m_wideAlpha;
    CGrayImage m_start, m_exact, m_alpha;
    CColorImage m_startColour, m_exactColour;
    int m_nPasses = 0;
};

// The lossless samples of a record, or nullptr (and *fault) when its stream is refused.
CPictureCode::Samples LosslessSamples(const PictureRecord& record, int w, int h, int channels,
                                      int depth, CodeFault* fault, int threads)
{
    // Shared, so that clones of a code can use the same samples. The size is bounded before this
    // allocation: the container's reader has refused pictures above its pixel limit.
    auto samples = std::make_shared<std::vector<uint16_t>>(size_t(w) * h * channels);
    const CodeFault decoded =
        lossless::Decode(record.body, record.length, static_cast<uint32_t>(w),
                         static_cast<uint32_t>(h), channels, depth, samples->data(), threads);
    if (decoded != CodeFault::None) {
        ReportCodeFault(fault, decoded);
        return nullptr;
    }
    return samples;
}

}  // namespace

namespace adaptive {

// Brings interleaved samples to ow x oh at 2^scaleLog: a plain copy at 0, block means below 0 and
// an enlargement above it. `in` holds w * h * channels values, and ow and oh must not exceed the
// scaled sides, or the loops would read past the source.
std::vector<uint16_t> ScaledSamples(const uint16_t* in, int w, int h, int channels, int depth,
                                    int scaleLog, int ow, int oh, int threads)
{
    std::vector<uint16_t> out(size_t(ow) * oh * channels);
    if (scaleLog == 0) {
        std::copy(in, in + out.size(), out.begin());
    } else if (scaleLog < 0) {
        // Each pixel the rounded mean of its 2^-scaleLog squared source pixels (the truncated
        // size keeps every block within the picture).
        const int f = 1 << -scaleLog;
        // Half of n is added before dividing, so the mean rounds to nearest: at scaleLog -1,
        // samples 10, 11, 11 and 11 give (43 + 2) / 4 = 11. Blocks up to 256 x 256 of 16-bit
        // samples keep the sum and that half within 32 bits.
        const uint32_t n = uint32_t(f) * f;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int c = 0; c < channels; ++c) {
                    uint32_t sum = 0;
                    for (int dy = 0; dy < f; ++dy) {
                        // The product starts in size_t because the offset into a large picture
                        // with several channels can pass the range of an int.
                        const uint16_t* row = in + (size_t(y) * f + dy) * w * channels;
                        for (int dx = 0; dx < f; ++dx)
                            sum += row[(size_t(x) * f + dx) * channels + c];
                    }
                    out[(size_t(y) * ow + x) * channels + c] =
                        static_cast<uint16_t>((sum + n / 2) / n);
                }
    } else if (depth > 8) {
        // The wide code's enlargement (Lanczos-3), channel by channel at the depth.
        std::vector<int32_t> plane(size_t(w) * h);
        // The enlarged rows are lw values apart, which can be more than ow. Reading by lw and
        // stopping at ow drops the surplus on the right without shifting the rows that follow.
        const int lw = w << scaleLog;
        std::vector<int32_t> large(size_t(lw) * (h << scaleLog));
        for (int c = 0; c < channels; ++c) {
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = in[i * channels + c];
            // The value (1 << depth) - 1 is the greatest sample of the depth, such as 1023 at 10
            // bits. Both buffers are used again for each channel.
            EnlargeWide(plane.data(), w, h, scaleLog, (1 << depth) - 1, large.data(), threads);
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    out[(size_t(y) * ow + x) * channels + c] =
                        static_cast<uint16_t>(large[size_t(y) * lw + x]);
        }
    } else {
        // The enlargement the 8-bit code shows, channel by channel on 8 bits.
        std::vector<uint8_t> plane(size_t(w) * h);
        const int lw = w << scaleLog;
        std::vector<uint8_t> zoomed(size_t(lw) * (h << scaleLog));
        for (int c = 0; c < channels; ++c) {
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = To8Bits(in[i * channels + c], depth);
            // Zoom works on bytes, so samples of fewer than 8 bits are widened before it and
            // brought back to their depth after it.
            Zoom(plane.data(), w, h, size_t(w), scaleLog, zoomed.data(), threads);
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    out[(size_t(y) * ow + x) * channels + c] =
                        FromBits(zoomed[size_t(y) * lw + x], 8, depth);
        }
    }
    return out;
}

}  // namespace adaptive

const CCodeFormat& CPictureCode::Format() const
{
    return AdaptiveFormat();
}

// Goes from the container to the colour and then the alpha. The container is checked whole first,
// so every record below has its body within `data`. The first part that is refused ends the
// reading with nullptr and its fault; no partly read code is returned.
std::unique_ptr<CPictureCode> CPictureCode::FromBytes(const uint8_t* data, size_t size,
                                                      CodeFault* fault, int threads)
{
    PictureLayout layout;
    const CodeFault read = ReadPictureContainer(data, size, layout);
    if (read != CodeFault::None) {
        ReportCodeFault(fault, read);
        return nullptr;
    }
    const PictureHead& head = layout.head;
    auto code = std::make_unique<CPictureCode>();
    code->m_nWidth = static_cast<uint16_t>(head.width);
    code->m_nHeight = static_cast<uint16_t>(head.height);
    code->m_nEncodingTime = head.encodingTime;
    code->m_planes = head.planes;
    code->m_depth = head.depth;
    code->m_lossless = head.lossless;
    code->m_alpha = head.alpha;
    // In the order of the Box values, so that index k means the same kind here and in the layout.
    std::vector<uint8_t>* boxes[kBoxKinds] = {&code->m_metadata.icc, &code->m_metadata.exif,
                                              &code->m_metadata.xmp};
    for (int k = 0; k < kBoxKinds; ++k)
        if (layout.boxes[k].data)
            boxes[k]->assign(layout.boxes[k].data, layout.boxes[k].data + layout.boxes[k].length);

    // The helpers below report into this one, and each failing branch passes it on to the caller's
    // `fault`.
    CodeFault planeFault = CodeFault::None;
    // A lossless record: its samples decoded now, its stream kept as the file holds it.
    const auto readLossless = [&](const PictureRecord& record, int channels, Samples& samples,
                                  std::vector<uint8_t>& stream) {
        // The stream is copied only once it has decoded. Keeping it lets Bytes write the same
        // record again without encoding the samples.
        samples = LosslessSamples(record, head.width, head.height, channels, head.depth,
                                  &planeFault, threads);
        if (samples)
            stream.assign(record.body, record.body + record.length);
        return samples != nullptr;
    };
    if (head.lossless) {
        // All colour channels share this one record, so the channel count is the plane count: 1
        // for grey, 3 for colour.
        if (!readLossless(layout.records[0], head.planes, code->m_colourSamples,
                          code->m_colourStream)) {
            ReportCodeFault(fault, planeFault);
            return nullptr;
        }
    } else {
        // The planes as version 3 holds them.
        ContainerHead planesHead;
        // The plane bodies are those of version 3, so its readers are given a version 3 head made
        // from this one. The depth is not part of it; the wide decoders get it from m_depth later.
        planesHead.version = CAdaptiveCode::kSliced;
        planesHead.width = head.width;
        planesHead.height = head.height;
        planesHead.layout = head.layout;
        planesHead.planes = head.planes;
        planesHead.encodingTime = head.encodingTime;
        RecordWalk walk;
        walk.count = head.planes;
        for (int p = 0; p < head.planes; ++p)
            walk.records[p] = {layout.records[p].settings, layout.records[p].body,
                               layout.records[p].length};
        // The type made here matters later: RecordsOf and Describe cast a grey m_colour to
        // CAdaptiveCode without a check, and RecordsOf knows colour by its being a CColorCode.
        if (head.planes == 1)
            code->m_colour =
                CAdaptiveCode::FromRecord(planesHead, walk.records[0], true, &planeFault, threads);
        else
            code->m_colour = CColorCode::FromRecords(planesHead, walk, &planeFault, threads);
        if (!code->m_colour) {
            ReportCodeFault(fault, planeFault);
            return nullptr;
        }
    }
    if (head.alpha) {
        // Alpha follows the colour records: it is record 1 for a grey or lossless picture and
        // record 3 for a lossy colour one.
        const PictureRecord& record = layout.records[head.ColourRecords()];
        if (record.coding == Coding::Lossless) {
            if (!readLossless(record, 1, code->m_alphaSamples, code->m_alphaStream)) {
                ReportCodeFault(fault, planeFault);
                return nullptr;
            }
        } else {
            code->m_alphaCode = CAdaptiveCode::FromPlane(CAdaptiveCode::kSliced, head.width,
                                                         head.height, record.settings, record.body,
                                                         record.length, true, &planeFault, threads);
            if (!code->m_alphaCode) {
                ReportCodeFault(fault, planeFault);
                return nullptr;
            }
            // FromPlane takes no encoding time, so it is set afterwards.
            code->m_alphaCode->m_nEncodingTime = head.encodingTime;
        }
    }
    // Success is reported as well, so each way out of the function goes through ReportCodeFault.
    ReportCodeFault(fault, CodeFault::None);
    return code;
}

namespace {

// The records of a code, in the order of the file.
int RecordsOf(const CPictureCode& code, PictureRecordOut* out)
{
    // `out` needs room for kMaxPictureRecords. The entries only point at the bodies, so they are
    // valid no longer than the code they came from.
    int count = 0;
    const auto adaptivePlane = [&](const CAdaptiveCode& plane) {
        const PlaneOut bytes = plane.PlaneBytes();
        out[count].coding = Coding::Adaptive;
        out[count].settings = bytes.settings;
        out[count].body = bytes.body;
        ++count;
    };
    if (code.m_lossless) {
        out[count].coding = Coding::Lossless;
        out[count++].body = &code.m_colourStream;
    } else if (const auto* colour = dynamic_cast<const CColorCode*>(code.m_colour.get())) {
        for (const CAdaptiveCode& plane : colour->m_planes)
            adaptivePlane(plane);
    } else {
        adaptivePlane(static_cast<const CAdaptiveCode&>(*code.m_colour));
    }
    // Must come after the colour, where the reader looks for it. m_alpha has to be true whenever
    // m_alphaCode is set: the head counts its records from m_alpha, and the writer stops at the
    // head's count.
    if (code.m_alphaCode) {
        adaptivePlane(*code.m_alphaCode);
    } else if (code.m_alpha) {
        out[count].coding = Coding::Lossless;
        out[count++].body = &code.m_alphaStream;
    }
    return count;
}

PictureHead HeadOf(const CPictureCode& code)
{
    PictureHead head;
    head.width = code.m_nWidth;
    head.height = code.m_nHeight;
    // The reader refuses layout 1 for a grey or a lossless picture, so FullChroma has to be false
    // for those.
    head.layout = code.FullChroma() ? 1 : 0;
    head.planes = code.m_planes;
    head.depth = code.m_depth;
    head.alpha = code.m_alpha;
    head.lossless = code.m_lossless;
    head.encodingTime = code.m_nEncodingTime;
    return head;
}

}  // namespace

std::vector<uint8_t> CPictureCode::Bytes() const
{
    // The count is not needed here, as the writer takes it from the head.
    PictureRecordOut records[kMaxPictureRecords];
    RecordsOf(*this, records);
    return WritePictureContainer(HeadOf(*this), m_metadata, records);
}

// Adds up the sizes without building the file; it uses the same records as Bytes, so the two
// agree.
size_t CPictureCode::FileSize() const
{
    PictureRecordOut records[kMaxPictureRecords];
    const int count = RecordsOf(*this, records);
    return PictureFileSize(m_metadata, records, count);
}

bool CPictureCode::Write(CFile& file)
{
    const std::vector<uint8_t> bytes = Bytes();
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

// The lossy codes are cloned and the streams copied, but decoded samples are shared with the
// original. They must therefore not be changed in place, or both codes would change.
std::unique_ptr<CCode> CPictureCode::Clone() const
{
    auto copy = std::make_unique<CPictureCode>();
    copy->m_nWidth = m_nWidth;
    copy->m_nHeight = m_nHeight;
    copy->m_nEncodingTime = m_nEncodingTime;
    copy->m_planes = m_planes;
    copy->m_depth = m_depth;
    copy->m_lossless = m_lossless;
    copy->m_metadata = m_metadata;
    if (m_colour)
        copy->m_colour = m_colour->Clone();
    copy->m_colourStream = m_colourStream;
    copy->m_colourSamples = m_colourSamples;
    copy->m_alpha = m_alpha;
    if (m_alphaCode)
        copy->m_alphaCode = std::make_unique<CAdaptiveCode>(*m_alphaCode);
    copy->m_alphaStream = m_alphaStream;
    copy->m_alphaSamples = m_alphaSamples;
    return copy;
}

std::vector<std::string> CPictureCode::Describe() const
{
    std::vector<std::string> lines;
    char line[200];
    // The order of the tests matters: a lossless picture has no m_colour, so it must be sorted out
    // before FullChroma is asked.
    const char* kind = m_planes == 1            ? "grey"
                       : m_lossless             ? "RGB"
                       : m_colour->FullChroma() ? "colour, YCbCr 4:4:4"
                                                : "colour, YCbCr 4:2:0";
    std::snprintf(line, sizeof line, "%s code (TYX version 4), %d x %d, %s, %d bits%s",
                  m_lossless ? "lossless" : "adaptive fractal", m_nWidth, m_nHeight, kind, m_depth,
                  m_alpha ? ", alpha" : "");
    lines.push_back(line);
    PictureRecordOut records[kMaxPictureRecords];
    const int count = RecordsOf(*this, records);
    std::string sizes;
    // In file order with alpha last, for example "1200, 310, 295, 80" for a lossy colour picture
    // with alpha.
    for (int r = 0; r < count; ++r)
        sizes += (r ? ", " : "") + std::to_string(records[r].body->size());
    std::snprintf(line, sizeof line, "%zu bytes: records' bodies %s", FileSize(), sizes.c_str());
    lines.push_back(line);
    const std::vector<uint8_t>* boxes[kBoxKinds] = {&m_metadata.icc, &m_metadata.exif,
                                                    &m_metadata.xmp};
    const char* names[kBoxKinds] = {"colour profile (ICCP)", "EXIF", "XMP"};
    bool any = false;
    for (int k = 0; k < kBoxKinds; ++k)
        if (!boxes[k]->empty()) {
            std::snprintf(line, sizeof line, "box %s: %zu bytes", names[k], boxes[k]->size());
            lines.push_back(line);
            any = true;
        }
    if (!any)
        lines.push_back("no metadata boxes");
    if (m_alphaCode) {
        std::snprintf(line, sizeof line, "alpha: the adaptive code, %zu bytes",
                      m_alphaCode->m_body.size());
        lines.push_back(line);
        std::vector<std::string> own;
        m_alphaCode->DescribeSettings(own);
        for (const std::string& text : own)
            lines.push_back("  " + text);
    } else if (m_alpha) {
        std::snprintf(line, sizeof line, "alpha: lossless, %zu bytes", m_alphaStream.size());
        lines.push_back(line);
    } else {
        lines.push_back("alpha: none");
    }
    if (m_lossless) {
        std::snprintf(line, sizeof line, "picture: lossless, %zu bytes", m_colourStream.size());
        lines.push_back(line);
    } else {
        // The first m_planes records are the colour's, so this total leaves out an alpha record,
        // which was described above.
        size_t bodies = 0;
        for (int r = 0; r < m_planes; ++r)
            bodies += records[r].body->size();
        std::snprintf(line, sizeof line, "picture: the adaptive code, %zu bytes", bodies);
        lines.push_back(line);
        // The colour code's own lines but its title and its file's size.
        if (m_planes == 1) {
            const auto& grey = static_cast<const CAdaptiveCode&>(*m_colour);
            std::vector<std::string> own;
            grey.DescribeSettings(own);
            grey.DescribeBlocks(own);
            for (const std::string& text : own)
                lines.push_back("  " + text);
        } else {
            const std::vector<std::string> own = m_colour->Describe();
            // The min keeps the start from passing the end if the colour code gives fewer than two
            // lines.
            lines.insert(lines.end(), own.begin() + std::min<size_t>(2, own.size()), own.end());
        }
    }
    return lines;
}

std::vector<BlockMap> CPictureCode::Maps() const
{
    // Block maps come from the colour code alone; a lossless picture has none and gives an empty
    // list.
    return m_colour ? m_colour->Maps() : std::vector<BlockMap>{};
}

int CPictureCode::DefaultPasses() const
{
    // A lossless picture needs one pass, since none shows mid-grey. Colour and alpha advance
    // together, so the larger need wins: 8 for colour and 10 for alpha give 10.
    const int colour = m_colour ? m_colour->DefaultPasses() : 1;
    return std::max(colour, m_alphaCode ? m_alphaCode->DefaultPasses() : 0);
}

bool CPictureCode::OffersScale(double scale) const
{
    // Both adaptive codes must offer the scale, since they are decoded side by side. A lossless
    // alpha plane has no say, as ScaledSamples resizes it.
    if (m_colour)
        return m_colour->OffersScale(scale) && (!m_alphaCode || m_alphaCode->OffersScale(scale));
    // A lossless picture has no adaptive code to ask, so an empty one of the same size answers;
    // this gives it the scales an adaptive code of its size would offer.
    CAdaptiveCode sized;
    sized.m_nWidth = m_nWidth;
    sized.m_nHeight = m_nHeight;
    return sized.OffersScale(scale);
}

// Gives nullptr for a scale that is not offered or a side that cannot be scaled. The sides worked
// out here are only a test; the decoder computes its own. This code must stay alive while the
// decoder is in use.
std::unique_ptr<CCodeDecoder> CPictureCode::StartDecode(double scale, int threads) const
{
    uint16_t w, h;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, w) || !ScaledSide(m_nHeight, scale, h))
        return nullptr;
    return std::make_unique<CPictureDecoder>(*this, scale, threads);
}

namespace {

// A plane's samples at the depth from an adaptive code (8 bits, or wide). The decode-only
// library has no DecodeCode: the passes are run here.
bool AdaptiveSamples(const CCode& code, int depth, double scale, int passes,
                     std::vector<uint16_t>& out, uint32_t& w, uint32_t& h, int threads)
{
    // The 8-bit decoder would round away the lower bits of 10- and 12-bit samples, so those depths
    // take the wide path.
    if (depth != 8)
        return DecodeWide(code, depth, scale, passes, out, w, h, threads);
    const std::unique_ptr<CCodeDecoder> decoder = code.StartDecode(scale, threads);
    if (!decoder)
        return false;
    for (int pass = 0; pass < passes; ++pass)
        decoder->Pass();
    // Colour is asked for first, because Picture of a colour code would give its luma only. Bytes
    // are widened to 16 bits unchanged, as the depth is 8 here.
    if (const CColorImage* rgb = decoder->ColorPicture()) {
        out.assign(rgb->Pixels(), rgb->Pixels() + size_t{rgb->Width()} * rgb->Height() * 3);
        w = rgb->Width();
        h = rgb->Height();
        return true;
    }
    const CGrayImage& grey = decoder->Picture();
    out.assign(grey.m_pPixels, grey.m_pPixels + size_t{grey.m_nWidth} * grey.m_nHeight);
    w = grey.m_nWidth;
    h = grey.m_nHeight;
    return true;
}

}  // namespace

bool CPictureCode::DecodeSamples(double scale, int passes, CPicture& out, int threads) const
{
    uint16_t sw, sh;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, sw) ||
        !ScaledSide(m_nHeight, scale, sh))
        return false;
    // Any negative count stands for the default, while 0 is a real request for the state before
    // the first pass.
    const int n = passes < 0 ? DefaultPasses() : passes;
    const int scaleLog = ScaleLogOf(scale);
    std::vector<uint16_t> colour, alpha;
    uint32_t w = sw, h = sh;
    if (m_colour) {
        if (!AdaptiveSamples(*m_colour, m_depth, scale, n, colour, w, h, threads))
            return false;
    } else if (n == 0) {
        // Before the first pass lossless colour is the middle level of its depth, 512 at 10 bits,
        // to match the mid-grey of the stepwise decoder. A lossless alpha plane is exact even
        // then.
        colour.assign(size_t{sw} * sh * m_planes, static_cast<uint16_t>(1u << (m_depth - 1)));
    } else {
        colour = ScaledSamples(m_colourSamples->data(), m_nWidth, m_nHeight, m_planes, m_depth,
                               scaleLog, sw, sh, threads);
    }
    if (m_alphaCode) {
        uint32_t aw = 0, ah = 0;
        // Colour and alpha are merged by pixel index below, so a plane of another size would pair
        // the wrong samples; it fails the decode.
        if (!AdaptiveSamples(*m_alphaCode, m_depth, scale, n, alpha, aw, ah, threads) || aw != w ||
            ah != h)
            return false;
    } else if (m_alpha) {
        alpha = ScaledSamples(m_alphaSamples->data(), m_nWidth, m_nHeight, 1, m_depth, scaleLog, sw,
                              sh, threads);
    }
    // Alpha is the last channel of each pixel: index 1 beside grey, index 3 beside colour.
    const int channels = m_planes + (m_alpha ? 1 : 0);
    out.Allocate(w, h, channels, m_depth);
    for (size_t i = 0, pixels = size_t{w} * h; i < pixels; ++i) {
        uint16_t* to = out.samples.data() + i * channels;
        for (int c = 0; c < m_planes; ++c)
            to[c] = colour[i * m_planes + c];
        if (m_alpha)
            to[m_planes] = alpha[i];
    }
    out.metadata = m_metadata;
    return true;
}
