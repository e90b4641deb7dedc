// The encoding half of the wide code (AdaptiveWide.h): the planes in sixteenths, the grey or
// colour run of the 8-bit code on them, measured on the wide samples DecodeWide gives.

#include "codec/adaptive/AdaptiveWide.h"

#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/AdaptiveFinish.h"
#include "codec/adaptive/AdaptiveRun.h"
#include "codec/adaptive/ColorEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace adaptive {

namespace {

// The bytes the version 4 container adds to a file of `planes` records: its box count and
// each record's coding byte.
size_t ContainerExtra(int planes)
{
    return 1 + static_cast<size_t>(planes);
}

// What the run measures of a code: the squared errors of its decode against the source, each
// channel's, in the depth's units.
class WideMeasure {
public:
    WideMeasure(const uint16_t* samples, uint32_t width, uint32_t height, int channels, int depth)
        : m_samples(samples), m_width(width), m_height(height), m_channels(channels), m_depth(depth)
    {
    }

    // Each channel's mean squared error on the samples scaled to 8 bits; false when the code
    // does not decode to the source's size.
    bool MeanSquaredErrors(const CCode& code, double (&mse)[3]) const
    {
        std::vector<uint16_t> decoded;
        uint32_t w = 0, h = 0;
        if (!DecodeWide(code, m_depth, 1, -1, decoded, w, h) || w != m_width || h != m_height)
            return false;
        const size_t pixels = size_t{w} * h;
        const double scale = 255.0 / ((1 << m_depth) - 1);
        const int coded = static_cast<int>(decoded.size() / pixels);
        double sum[3] = {0, 0, 0};
        for (size_t i = 0; i < pixels; ++i) {
            if (coded == 1 && m_channels == 1) {
                const double d = (double(decoded[i]) - m_samples[i]) * scale;
                sum[0] += d * d;
                continue;
            }
            // Colour (or a grey code of a grey colour picture): Y, Cb and Cr of the JFIF matrix.
            double a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                a[k] = (coded == 1 ? decoded[i] : decoded[3 * i + k]) * scale;
                b[k] = (m_channels == 1 ? m_samples[i] : m_samples[3 * i + k]) * scale;
            }
            const double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
            const double dy = 0.299 * dr + 0.587 * dg + 0.114 * db;
            const double dcb = -0.168736 * dr - 0.331264 * dg + 0.5 * db;
            const double dcr = 0.5 * dr - 0.418688 * dg - 0.081312 * db;
            sum[0] += dy * dy;
            sum[1] += dcb * dcb;
            sum[2] += dcr * dcr;
        }
        for (int k = 0; k < 3; ++k)
            mse[k] = sum[k] / static_cast<double>(pixels);
        return true;
    }
    int Planes() const { return m_channels; }
    // The PSNR of the errors: grey's, or the 6:1:1 PSNR.
    double Psnr(const double (&mse)[3]) const
    {
        const auto psnr = [](double e) {
            return e > 0 ? 10 * std::log10(65025.0 / e) : std::numeric_limits<double>::infinity();
        };
        if (m_channels == 1)
            return psnr(mse[0]);
        return (6 * psnr(mse[0]) + psnr(mse[1]) + psnr(mse[2])) / 8;
    }
    // The squared error sum of a grey picture of this PSNR, as the rate control compares it.
    double GreySum(const CCode& code) const
    {
        double mse[3];
        if (!MeanSquaredErrors(code, mse))
            return std::numeric_limits<double>::infinity();
        const double psnr = Psnr(mse);
        return std::isinf(psnr) ? 0.0
                                : double(m_width) * m_height * 65025.0 / std::pow(10.0, psnr / 10);
    }

private:
    const uint16_t* m_samples;
    uint32_t m_width, m_height;
    int m_channels, m_depth;
};

// The filters of a finished code that the wide decode gains from. They were chosen on the 8-bit
// picture and move the wide samples by whole grey levels, which at high rates costs more than it
// gains: the restoration filters, then the deblocking filters too, are dropped where that
// lowers the error. Returns the error kept (WideMeasure::GreySum).
template <class Code, class Planes>
double KeepFilters(Code& code, const WideMeasure& measure, Planes planes)
{
    double best = measure.GreySum(code);
    Code variant = code;
    for (int step = 0; step < 2; ++step) {
        bool changed = false;
        for (CAdaptiveCode* plane : planes(variant)) {
            if (step == 0 && plane->RestoreBytes() > 2) {
                plane->SetRestore({});
                changed = true;
            } else if (step == 1 && plane->m_params.deblock) {
                plane->m_params.deblock = false;
                plane->m_params.deblockStrength = 0;
                changed = true;
            }
        }
        if (!changed)
            continue;
        const double error = measure.GreySum(variant);
        if (error < best) {
            best = error;
            code = variant;
        }
    }
    return best;
}

std::vector<CAdaptiveCode*> PlanesOf(CAdaptiveCode& code)
{
    return {&code};
}
std::vector<CAdaptiveCode*> PlanesOf(CColorCode& code)
{
    return {&code.m_planes[0], &code.m_planes[1], &code.m_planes[2]};
}

// The steps of a run (AdaptiveRun.h) over the wide planes of one encoder, grey or colour.
class WideGrey {
public:
    using Code = CAdaptiveCode;
    WideGrey(Encoder& encoder, const WideMeasure& measure) : m_encoder(encoder), m_measure(measure)
    {
    }
    bool RunSearch(CRunContext& run) { return m_encoder.RunSearch(run, 0, kSearchProgress); }
    std::unique_ptr<Code> DecideFor(double lambda) const { return m_encoder.DecideFor(lambda); }
    RateControl<Code>::Outcome ControlRate(const EncodeRequest& request, CRunContext& run) const
    {
        RateModel model;
        m_encoder.AddTo(model, 1, 0, 1);
        return ControlTarget<Code>(m_encoder, model, request, run, [&](Code& code) {
            CGrayImage shown;
            FinishPlanes(m_encoder.OnePlane(code, 0), &shown);
            return m_measure.GreySum(code);
        });
    }
    void DropSearch() { m_encoder.DropSearch(); }
    int Pixels() const { return m_encoder.Pixels(); }
    int32_t FinishFile(Code& code, double lambda, double limit, int64_t,
                       const std::function<void(double)>& progress, FinalPicture*) const
    {
        CGrayImage shown;
        adaptive::FinishFile(m_encoder.OnePlane(code, lambda), limit, progress, &shown);
        const double error = KeepFilters(code, m_measure, [](Code& c) { return PlanesOf(c); });
        return static_cast<int32_t>(std::lround(error / Pixels()));
    }

private:
    Encoder& m_encoder;
    const WideMeasure& m_measure;
};

class WideColour {
public:
    using Code = CColorCode;
    WideColour(ColorEncoder& encoder, const WideMeasure& measure)
        : m_encoder(encoder), m_measure(measure)
    {
    }
    bool RunSearch(CRunContext& run) { return m_encoder.RunSearch(run); }
    std::unique_ptr<Code> DecideFor(double lambda) const { return m_encoder.DecideFor(lambda); }
    RateControl<Code>::Outcome ControlRate(const EncodeRequest& request, CRunContext& run) const
    {
        return ControlTarget<Code>(m_encoder, m_encoder.Model(), request, run, [&](Code& code) {
            CGrayImage shown[3];
            FinishPlanes(m_encoder.Planes(code, 0), shown);
            return m_measure.GreySum(code);
        });
    }
    void DropSearch() { m_encoder.DropSearch(); }
    int Pixels() const { return m_encoder.Pixels(); }
    int32_t FinishFile(Code& code, double lambda, double limit, int64_t,
                       const std::function<void(double)>& progress, FinalPicture*) const
    {
        CGrayImage shown[3];
        adaptive::FinishFile(m_encoder.Planes(code, lambda), limit, progress, shown);
        const double error = KeepFilters(code, m_measure, [](Code& c) { return PlanesOf(c); });
        return static_cast<int32_t>(std::lround(error / Pixels()));
    }

private:
    ColorEncoder& m_encoder;
    const WideMeasure& m_measure;
};

// Y, Cb and Cr of ColorPlanes.h on sixteenths, kept in 0..white.
void SplitWide(const uint16_t* rgb, int w, int h, int unit, ChromaLayout layout, int white,
               std::vector<uint16_t> (&planes)[3])
{
    const auto keep = [white](int64_t v) {
        return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, white));
    };
    const auto at = [&](int x, int y) { return rgb + 3 * (static_cast<size_t>(y) * w + x); };
    planes[0].resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t* p = at(x, y);
            const int64_t y16 =
                (19595 * int64_t{p[0]} + 38470 * int64_t{p[1]} + 7471 * int64_t{p[2]}) * unit;
            planes[0][static_cast<size_t>(y) * w + x] = keep((y16 + 32768) >> 16);
        }
    const int cw = ChromaSide(w, layout), ch = ChromaSide(h, layout);
    planes[1].resize(static_cast<size_t>(cw) * ch);
    planes[2].resize(planes[1].size());
    const int shift = layout == ChromaLayout::Half ? 18 : 16;
    const int64_t offset = (int64_t{2048} << shift) + (int64_t{1} << (shift - 1));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            int64_t cb = 0, cr = 0;
            const int reach = layout == ChromaLayout::Half ? 2 : 1;
            for (int i = 0; i < reach; ++i)
                for (int j = 0; j < reach; ++j) {
                    const uint16_t* p =
                        layout == ChromaLayout::Half
                            ? at(std::min(2 * x + j, w - 1), std::min(2 * y + i, h - 1))
                            : at(x, y);
                    cb += (-11059 * int64_t{p[0]} - 21709 * int64_t{p[1]} + 32768 * int64_t{p[2]}) *
                          unit;
                    cr += (32768 * int64_t{p[0]} - 27439 * int64_t{p[1]} - 5329 * int64_t{p[2]}) *
                          unit;
                }
            planes[1][static_cast<size_t>(y) * cw + x] = keep((cb + offset) >> shift);
            planes[2][static_cast<size_t>(y) * cw + x] = keep((cr + offset) >> shift);
        }
}

// The figures of the finished code, measured on its wide decode.
void Measure(const CCode& code, size_t bytes, const WideMeasure& measure,
             const EncodeRequest& request, uint64_t pixels, EncodeFigures& figures)
{
    figures.completed = true;
    figures.fileBytes = bytes;
    double mse[3] = {0, 0, 0};
    if (measure.MeanSquaredErrors(code, mse)) {
        const bool grey = code.Channels() == 1 && measure.Planes() == 1;
        figures.planes = grey ? 1 : 3;
        std::copy(mse, mse + 3, figures.meanSquaredError);
        figures.measuredPsnr = measure.Psnr(mse);
        figures.psnr = std::isinf(figures.measuredPsnr) ? 99.0 : figures.measuredPsnr;
    }
    if (request.target == EncodeRequest::Target::BitsPerPixel)
        figures.targetMet = bytes <= std::floor(request.bitsPerPixel * pixels / 8.0);
    else if (request.target == EncodeRequest::Target::Psnr)
        figures.targetMet = figures.measuredPsnr >= request.psnr;
}

}  // namespace

std::unique_ptr<CCode> EncodeWide(const uint16_t* samples, uint32_t width, uint32_t height,
                                  int channels, int depth, const EncodeRequest& request,
                                  CRunContext& run, EncodeFigures& figures)
{
    CheckRequest(request);
    if (depth != 10 && depth != 12)
        throw std::invalid_argument("the wide code takes 10 or 12 bits");
    if (channels != 1 && channels != 3)
        throw std::invalid_argument("the wide code takes 1 or 3 channels");
    FinalPicture* final = figures.final;
    figures = EncodeFigures{};
    figures.final = final;
    run.m_nProgress = 0;
    if (!samples || width == 0 || height == 0 || width > 65535 || height > 65535 ||
        uint64_t{width} * height > CAdaptiveCode::kMaxPixels)
        return nullptr;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const size_t pixels = size_t{width} * height;
    const int unit = depth == 12 ? 1 : 4, white = WideWhite(depth);
    // A colour picture whose samples are all grey is coded as one plane, as 8-bit ones are.
    bool grey = channels == 1;
    if (!grey) {
        grey = true;
        for (size_t i = 0; i < pixels && grey; ++i)
            grey = samples[3 * i] == samples[3 * i + 1] && samples[3 * i] == samples[3 * i + 2];
    }
    const int planes = grey ? 1 : 3;
    // Within a rate the container's own bytes are counted too.
    EncodeRequest planesRequest = request;
    if (request.target == EncodeRequest::Target::BitsPerPixel) {
        const double limit = std::floor(request.bitsPerPixel * double(pixels) / 8.0);
        const double left = std::max(1.0, limit - static_cast<double>(ContainerExtra(planes)));
        planesRequest.bitsPerPixel = (left + 0.5) * 8.0 / double(pixels);
    }
    const Settings settings = RequestSettings(request);
    const WideMeasure measure(samples, width, height, channels, depth);
    std::unique_ptr<CCode> code;
    EncodeFigures own;
    if (grey) {
        std::vector<uint16_t> wide(pixels);
        const size_t step = static_cast<size_t>(channels);
        for (size_t i = 0; i < pixels; ++i)
            wide[i] = static_cast<uint16_t>(std::min(samples[i * step] * unit, white));
        CGrayImage rounded;
        RoundWide(wide.data(), w, h, rounded);
        Encoder encoder(rounded, settings, wide.data());
        WideGrey run3(encoder, measure);
        code = RunPlanes(run3, planesRequest, run, own);
    } else {
        const ChromaLayout layout =
            request.chroma == EncodeRequest::Chroma::Full ? ChromaLayout::Full : ChromaLayout::Half;
        std::vector<uint16_t> wide[3];
        SplitWide(samples, w, h, unit, layout, white, wide);
        // The picture at 8 bits: its size and its 8-bit measures for the encoder (the wide
        // planes are what it codes).
        CColorImage image(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        for (size_t i = 0; i < 3 * pixels; ++i)
            image.Pixels()[i] = static_cast<uint8_t>(std::min((samples[i] * unit + 8) >> 4, 255));
        ColorEncoder encoder(image, layout, settings, wide);
        WideColour run3(encoder, measure);
        code = RunPlanes(run3, planesRequest, run, own);
    }
    if (!code)
        return nullptr;
    figures.imageError = own.imageError;
    const size_t bytes = (grey ? static_cast<const CAdaptiveCode&>(*code).FileSize()
                               : static_cast<const CColorCode&>(*code).FileSize()) +
                         ContainerExtra(planes);
    Measure(*code, bytes, measure, request, pixels, figures);
    return code;
}

}  // namespace adaptive
