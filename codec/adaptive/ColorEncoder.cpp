#include "codec/adaptive/ColorEncoder.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/ColorDecoder.h"

#include "image/ImageMetrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace adaptive {

ColorEncoder::ColorEncoder(const CColorImage& image, ChromaLayout layout, const Settings& settings)
    : m_image(image), m_layout(layout), m_settings(settings)
{
    SplitPlanes(image, layout, m_planes);
    for (int p = 0; p < 3; ++p)
        m_encoders[p] = std::make_unique<Encoder>(m_planes[p], settings);
}

bool ColorEncoder::RunSearch(CRunContext& run)
{
    double total = 0;
    for (const CGrayImage& plane : m_planes)
        total += double(plane.m_nWidth) * plane.m_nHeight;
    double done = 0;
    for (int p = 0; p < 3; ++p) {
        const double pixels = double(m_planes[p].m_nWidth) * m_planes[p].m_nHeight;
        const int from = static_cast<int>(90 * done / total);
        done += pixels;
        const int to = static_cast<int>(90 * done / total);
        if (!m_encoders[p]->RunSearch(run, from, to))
            return false;
    }
    return true;
}

std::unique_ptr<CColorCode> ColorEncoder::DecideFor(double lambda) const
{
    auto code = std::make_unique<CColorCode>();
    code->m_nWidth = m_image.Width();
    code->m_nHeight = m_image.Height();
    code->m_layout = m_layout;
    for (int p = 0; p < 3; ++p)
        code->m_planes[p] = std::move(
            *m_encoders[p]->DecideFor(p == 0 ? lambda : lambda * m_settings.chromaLambda));
    return code;
}

double ColorEncoder::Finish(CColorCode& code) const
{
    int passes = 1;
    for (int p = 0; p < 3; ++p)
        passes = std::max(passes, m_encoders[p]->SettledPasses(code.m_planes[p]));
    for (int p = 0; p < 3; ++p)
        m_encoders[p]->FinishAt(code.m_planes[p], passes);
    CColorDecoder decoder(code, 0);
    for (int pass = 0; pass < passes; ++pass)
        decoder.Pass();
    return MeasureColor(m_image, *decoder.ColorPicture()).psnr611;
}

std::unique_ptr<CCode> EncodeAdaptiveColor(const CColorImage& image, const EncodeRequest& request,
                                           CRunContext& run, EncodeFigures& figures,
                                           const Settings& settings)
{
    CheckRequest(request);
    figures = EncodeFigures{};
    run.m_nProgress = 0;
    if (image.Width() == 0 || image.Height() == 0 ||
        uint64_t(image.Width()) * image.Height() > CAdaptiveCode::kMaxPixels)
        return nullptr;
    const ChromaLayout layout =
        request.chroma == EncodeRequest::Chroma::Full ? ChromaLayout::Full : ChromaLayout::Half;
    ColorEncoder encoder(image, layout, settings);
    if (!encoder.RunSearch(run))
        return nullptr;

    std::unique_ptr<CColorCode> code;
    double psnr = -1;
    if (request.target == EncodeRequest::Target::Quality) {
        code = encoder.DecideFor(QualityLambda(request.quality));
    } else {
        // A PSNR is compared as the squared error sum a grey picture of that PSNR would have.
        const bool rate = request.target == EncodeRequest::Target::BitsPerPixel;
        const double pixels = encoder.Pixels();
        const auto errorOf = [pixels](double db) {
            return pixels * 65025.0 / std::pow(10.0, db / 10.0);
        };
        const double target =
            rate ? std::floor(request.bitsPerPixel * pixels / 8.0) : errorOf(request.psnr);
        using Control = RateControl<CColorCode>;
        Control control(rate, target);
        auto measure = [&](double lambda) {
            Control::Trial trial{encoder.DecideFor(lambda)};
            trial.value = rate ? static_cast<double>(trial.code->FileSize())
                               : errorOf(encoder.Finish(*trial.code));
            return trial;
        };
        code = control
                   .Run(
                       measure, [&run] { return run.m_bStop != 0; },
                       [&run](int progress) {
                           run.m_nProgress = std::max<int>(run.m_nProgress, progress);
                       })
                   .code;
    }
    if (run.m_bStop)
        return nullptr;
    psnr = encoder.Finish(*code);

    // The image error of a grey picture with the 6:1:1 PSNR; the size, the time and the PSNR
    // are EncodeImage's to measure.
    figures.imageError = static_cast<int32_t>(std::lround(65025.0 / std::pow(10.0, psnr / 10.0)));
    run.m_nImageError = figures.imageError;
    run.m_nProgress = 100;
    return code;
}

}  // namespace adaptive

std::unique_ptr<CCode> CAdaptiveFormat::EncodeColor(const CColorImage& image,
                                                    const EncodeRequest& request, CRunContext& run,
                                                    EncodeFigures& figures) const
{
    // A grey picture is coded as one plane, as a grey file would be.
    const uint8_t* p = image.Pixels();
    bool grey = true;
    for (size_t i = 0, n = size_t{image.Width()} * image.Height(); i < n && grey; ++i)
        grey = p[3 * i] == p[3 * i + 1] && p[3 * i] == p[3 * i + 2];
    if (grey)
        return CCodeFormat::EncodeColor(image, request, run, figures);
    return adaptive::EncodeAdaptiveColor(image, request, run, figures,
                                         adaptive::EffortSettings(request.effort));
}
