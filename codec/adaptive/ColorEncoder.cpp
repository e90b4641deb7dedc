/*
 * Codes a colour picture with one grey encoder per plane, all steered by luma's lambda. The
 * constructor makes the planes, RunSearch searches them one after another and keeps the run's
 * thread settings, and DecideFor then turns a lambda into a code whose passes and filters Finish
 * or FinishRestored settles. Both finishing paths end in Psnr, which joins the finished planes and
 * compares them with the source picture. EncodeColor is the entry point and sends a picture
 * without colour down the grey path.
 */
#include "codec/adaptive/ColorEncoder.h"

#include "codec/Parallel.h"
#include "codec/adaptive/AdaptiveFinish.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/AdaptiveRun.h"
#include "codec/adaptive/AdaptiveWide.h"
#include "codec/adaptive/ColorDecoder.h"

#include "image/ImageMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace adaptive {

namespace {

// The 6:1:1 PSNR of the measure of the colour metrics (ImageMetrics.h), without its SSIM.
double Psnr611(const CColorImage& a, const CColorImage& b)
{
    // Both pictures are walked with the size of a, so b must have the same size. The YCbCr values
    // stay unrounded doubles, which keeps the measure free of the 8-bit rounding of the coded
    // planes.
    double sum[3] = {0, 0, 0};
    for (size_t i = 0, n = size_t{a.Width()} * a.Height(); i < n; ++i) {
        double pa[3], pb[3];
        JfifYCbCr(a.Pixels() + 3 * i, pa[0], pa[1], pa[2]);
        JfifYCbCr(b.Pixels() + 3 * i, pb[0], pb[1], pb[2]);
        for (int k = 0; k < 3; ++k)
            sum[k] += (pa[k] - pb[k]) * (pa[k] - pb[k]);
    }
    const double n = double(a.Width()) * a.Height();
    const double y = PeakSignalToNoiseRatio(sum[0] / n), cb = PeakSignalToNoiseRatio(sum[1] / n),
                 cr = PeakSignalToNoiseRatio(sum[2] / n);
    // The planes are averaged in decibels, not by pooling their errors: 40, 44 and 44 dB give (240
    // + 44 + 44) / 8 = 41 dB.
    return (6 * y + cb + cr) / 8;
}

}  // namespace

// The picture is held by reference and read again by every Psnr call, so it must outlive the
// encoder. A given `wide` must point to three vectors, in the order Y, Cb, Cr.
ColorEncoder::ColorEncoder(const CColorImage& image, ChromaLayout layout, const Settings& settings,
                           const std::vector<uint16_t>* wide)
    : m_image(image), m_layout(layout), m_settings(settings)
{
    // With `wide` the 8-bit planes are rounded from the finer samples instead of being split from
    // the picture, so each encoder gets both versions of the same plane.
    if (wide)
        for (int p = 0; p < 3; ++p)
            RoundWide(wide[p].data(), p == 0 ? image.Width() : ChromaSide(image.Width(), layout),
                      p == 0 ? image.Height() : ChromaSide(image.Height(), layout), m_planes[p]);
    else
        SplitPlanes(image, layout, m_planes);
    Settings chroma = settings;
    chroma.radius = settings.chromaRadius;
    chroma.mask = 0;  // masked by their own activity, the chroma planes measured worse
    for (int p = 0; p < 3; ++p)
        m_encoders[p] = std::make_unique<Encoder>(m_planes[p], p == 0 ? settings : chroma,
                                                  wide ? wide[p].data() : nullptr);
}

bool ColorEncoder::RunSearch(CRunContext& run)
{
    // DecideFor is const and receives no run, so the priority and thread count are kept here for
    // its later calls.
    m_priority = run.m_nPriority;
    m_threads = run.m_nThreads;
    double total = 0;
    for (const CGrayImage& plane : m_planes)
        total += double(plane.m_nWidth) * plane.m_nHeight;
    double done = 0;
    for (int p = 0; p < 3; ++p) {
        const double pixels = double(m_planes[p].m_nWidth) * m_planes[p].m_nHeight;
        // Each plane starts where the previous one ended, so progress never falls. In 4:2:0 with
        // even sides luma holds 4 of every 6 samples, and the three planes cover 0 to 60, 60 to 75
        // and 75 to 90.
        const int from = static_cast<int>(kSearchProgress * done / total);
        done += pixels;
        const int to = static_cast<int>(kSearchProgress * done / total);
        // A stopped plane ends the whole search at once and leaves the later planes unsearched, so
        // the encoder is not ready for DecideFor after false.
        if (!m_encoders[p]->RunSearch(run, from, to))
            return false;
    }
    return true;
}

RateModel ColorEncoder::Model() const
{
    // Chroma's lambda is lambda ChromaScale() (lambda / chromaPivot) ^ -chromaSlope.
    const double slope = m_settings.chromaSlope;
    // Taking logarithms of ChromaLambda gives (1 - slope) ln lambda + shift, a straight line in ln
    // lambda. These two terms must change together with that formula, or the model would predict
    // rates for other lambdas than DecideFor uses.
    const double shift = std::log(ChromaScale()) + slope * std::log(m_settings.chromaPivot);
    RateModel model;
    // Luma follows lambda itself, hence factor 1 and shift 0. The weights 6/8 and 1/8 are those of
    // Psnr611.
    m_encoders[0]->AddTo(model, 1, 0, 6.0 / 8);
    for (int p = 1; p < 3; ++p)
        m_encoders[p]->AddTo(model, 1 - slope, shift, 1.0 / 8);
    return model;
}

std::unique_ptr<CColorCode> ColorEncoder::DecideFor(double lambda) const
{
    auto code = std::make_unique<CColorCode>();
    code->m_nWidth = m_image.Width();
    code->m_nHeight = m_image.Height();
    code->m_layout = m_layout;
    code->m_version = m_settings.sliced ? CAdaptiveCode::kSliced : 2;
    const double chroma = ChromaLambda(lambda);
    // Luma on this thread and both chroma planes on another (unless the run has one thread):
    // each plane's decisions are its own, so the planes never depend on which runs where.
    const auto decide = [&](int job) {
        if (job == 0) {
            code->m_planes[0] = std::move(*m_encoders[0]->DecideFor(lambda));
            return;
        }
        for (int p = 1; p < 3; ++p)
            code->m_planes[p] = std::move(*m_encoders[p]->DecideFor(chroma));
    };
    // The two jobs write different elements of m_planes and therefore need no lock. The count is
    // the one RunSearch stored.
    if (m_threads == 1) {
        decide(0);
        decide(1);
    } else {
        parallel::Jobs(2, m_priority, decide);
    }
    return code;
}

double ColorEncoder::ChromaLambda(double lambda) const
{
    // At the pivot the power is 1 and only ChromaScale() acts. With a slope of 0.5, a lambda four
    // times the pivot gives a power of 1/2, so chroma's lambda only doubles while luma's grows
    // fourfold.
    return lambda * ChromaScale() *
           std::pow(lambda / m_settings.chromaPivot, -m_settings.chromaSlope);
}

double ColorEncoder::ChromaScale() const
{
    return m_settings.chromaLambda *
           (m_layout == ChromaLayout::Full ? m_settings.chromaFullLambda : 1);
}

size_t ColorEncoder::RestoreAllowance() const
{
    size_t bytes = m_encoders[0]->RestoreAllowance();
    // The same setting decides in Planes whether chroma is restored, so room is reserved only for
    // planes that can use it.
    if (m_settings.chromaRestore)
        bytes += m_encoders[1]->RestoreAllowance() + m_encoders[2]->RestoreAllowance();
    return bytes;
}

double ColorEncoder::Finish(CColorCode& code) const
{
    CGrayImage shown[3];
    return Finish(code, shown);
}

PlaneSet ColorEncoder::Planes(CColorCode& code, double lambda) const
{
    PlaneSet set;
    set.count = 3;
    for (int p = 0; p < 3; ++p) {
        // The set borrows raw pointers to this object's encoders and to the planes of `code`, so
        // it must not outlive either.
        set.encoders[p] = m_encoders[p].get();
        set.codes[p] = &code.m_planes[p];
        set.lambdas[p] = p == 0 ? lambda : ChromaLambda(lambda);
    }
    set.restores = m_encoders[0]->Restores();
    set.restored = m_settings.chromaRestore ? 3 : 1;
    // The size is computed anew at each call, so it follows every change the finishing makes to
    // the code.
    set.fileSize = [&code] { return code.FileSize(); };
    return set;
}

double ColorEncoder::Psnr(const CGrayImage (&shown)[3], CColorImage* picture) const
{
    CColorImage own;
    CColorImage& joined = picture ? *picture : own;
    JoinPlanes(shown[0], shown[1], shown[2], m_layout, joined);
    return Psnr611(m_image, joined);
}

double ColorEncoder::FinishRestored(CColorCode& code, double lambda, double limit,
                                    const std::function<void(double)>& progress,
                                    CColorImage* picture) const
{
    CGrayImage shown[3];
    // The qualification is needed: inside the class, plain FinishFile would find the member of
    // that name. The pictures it leaves in `shown` are what the PSNR is measured on.
    adaptive::FinishFile(Planes(code, lambda), limit, progress, shown);
    return Psnr(shown, picture);
}

double ColorEncoder::Finish(CColorCode& code, CGrayImage (&shown)[3], CColorImage* picture) const
{
    FinishPlanes(Planes(code, 0), shown);
    return Psnr(shown, picture);
}

int32_t ColorEncoder::FinishFile(CColorCode& code, double lambda, double limit, int64_t,
                                 const std::function<void(double)>& progress,
                                 FinalPicture* final) const
{
    // The result is a mean squared error per pixel rounded to an integer: 40 dB gives 65025 / 10^4
    // = 6.5025, returned as 7.
    const double psnr =
        FinishRestored(code, lambda, limit, progress, final ? &final->colour : nullptr);
    if (final)
        final->planes = 3;
    // The image error of a grey picture with the 6:1:1 PSNR; the size, the time and the PSNR
    // are EncodeImage's to measure.
    return static_cast<int32_t>(std::lround(65025.0 / std::pow(10.0, psnr / 10.0)));
}

void ColorEncoder::DropSearch()
{
    for (auto& encoder : m_encoders)
        encoder->DropSearch();
}

RateControl<CColorCode>::Outcome ColorEncoder::ControlRate(const EncodeRequest& request,
                                                           CRunContext& run) const
{
    return ControlColorRate(*this, request, run);
}

RateControl<CColorCode>::Outcome ControlColorRate(const ColorEncoder& encoder,
                                                  const EncodeRequest& request, CRunContext& run)
{
    // The 6:1:1 PSNR of a trial as the squared error sum of a grey picture of that PSNR.
    const double pixels = encoder.Pixels();
    // Finish settles the passes and filters of the trial code as well as measuring it. Its PSNR is
    // turned back into an error sum: a million pixels at 40 dB count as 6.5025 x 1000000 =
    // 6502500.
    return ControlTarget<CColorCode>(encoder, encoder.Model(), request, run, [&](CColorCode& code) {
        return pixels * 65025.0 / std::pow(10.0, encoder.Finish(code) / 10.0);
    });
}

std::unique_ptr<CCode> EncodeAdaptiveColor(const CColorImage& image, const EncodeRequest& request,
                                           CRunContext& run, EncodeFigures& figures,
                                           const Settings& settings)
{
    CheckRequest(request);
    FinalPicture* final = figures.final;  // EncodeImage's, kept through the clearing
    figures = EncodeFigures{};
    figures.final = final;
    run.m_nProgress = 0;
    // The product is taken in 64 bits because two 16-bit sides can exceed a 32-bit int. The check
    // comes before the encoder is built, so a refused picture costs no plane split.
    if (image.Width() == 0 || image.Height() == 0 ||
        uint64_t(image.Width()) * image.Height() > CAdaptiveCode::kMaxPixels)
        return nullptr;
    const ChromaLayout layout =
        request.chroma == EncodeRequest::Chroma::Full ? ChromaLayout::Full : ChromaLayout::Half;
    ColorEncoder encoder(image, layout, settings);
    return RunPlanes(encoder, request, run, figures);
}

}  // namespace adaptive

std::unique_ptr<CCode> CAdaptiveFormat::EncodeColor(const CColorImage& image,
                                                    const EncodeRequest& request, CRunContext& run,
                                                    EncodeFigures& figures) const
{
    // A grey picture is coded as one plane, as a grey file would be.
    const uint8_t* p = image.Pixels();
    bool grey = true;
    // The first pixel with unequal channels ends the scan, so most colour pictures are recognised
    // early. An empty picture stays grey and takes the grey path.
    for (size_t i = 0, n = size_t{image.Width()} * image.Height(); i < n && grey; ++i)
        grey = p[3 * i] == p[3 * i + 1] && p[3 * i] == p[3 * i + 2];
    if (grey)
        return CCodeFormat::EncodeColor(image, request, run, figures);
    return adaptive::EncodeAdaptiveColor(image, request, run, figures,
                                         adaptive::RequestSettings(request));
}
