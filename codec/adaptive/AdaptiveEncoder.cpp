// The encoder's set-up (the padded picture, the masking weights, the search) and the grey run:
// search, decisions or rate control, finishing.

#include "codec/adaptive/AdaptiveEncoder.h"

#include "codec/adaptive/AdaptiveFinish.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveRateControl.h"
#include "codec/adaptive/AdaptiveRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/System.h"

namespace adaptive {

// Rounds both sides up to whole multiples of kRoot and keeps the visible size beside them, since
// the errors and the mask's typical activity count visible pixels only. The picture must not be
// empty, because the padding reads its last row and column; EncodeAdaptive checks this with
// Encodable first.
Encoder::Encoder(const CGrayImage& image, const Settings& settings, const uint16_t* wide)
    : m_settings(settings),
      m_visibleWidth(image.m_nWidth),
      m_visibleHeight(image.m_nHeight),
      m_width((image.m_nWidth + kRoot - 1) / kRoot * kRoot),
      m_height((image.m_nHeight + kRoot - 1) / kRoot * kRoot),
      m_contrastBits(settings.contrastBits),
      m_radius(settings.radius),
      m_stepShift(settings.stepShift)
{
    // What the head can store (and the decisions' tables hold).
    if (settings.contrastBits < 1 || settings.contrastBits > 4)
        throw std::invalid_argument("the contrast takes 1 to 4 bits");
    // Edge replication to whole roots: the padding costs few bits and no visible error.
    m_padded.resize(static_cast<size_t>(m_width) * m_height);
    for (int y = 0; y < m_height; ++y) {
        // Rows below the picture read its last row again. The source rows are packed,
        // m_visibleWidth samples apart, while the padded ones are m_width apart.
        const uint8_t* source =
            image.m_pPixels +
            static_cast<size_t>(std::min(y, m_visibleHeight - 1)) * m_visibleWidth;
        uint8_t* row = &m_padded[static_cast<size_t>(y) * m_width];
        std::memcpy(row, source, m_visibleWidth);
        std::fill(row + m_visibleWidth, row + m_width, source[m_visibleWidth - 1]);
    }
    // Padded exactly as the 8-bit samples are, so that one index finds the same pixel in both
    // arrays.
    if (wide) {
        m_wide.resize(m_padded.size());
        for (int y = 0; y < m_height; ++y) {
            const uint16_t* source =
                wide + static_cast<size_t>(std::min(y, m_visibleHeight - 1)) * m_visibleWidth;
            uint16_t* row = &m_wide[static_cast<size_t>(y) * m_width];
            std::copy(source, source + m_visibleWidth, row);
            std::fill(row + m_visibleWidth, row + m_width, source[m_visibleWidth - 1]);
        }
    }
    // Comes after the padding, which MakeMask reads. Without masking m_maskSums stays empty, and
    // LambdaScale takes that as a factor of 1.
    if (settings.mask != 0)
        MakeMask();
}

// Works in two rounds, because a cell's weight depends on the typical activity of the whole
// picture: first every cell's variance, then the weights, stored as sums from the top left so that
// LambdaScale can average any rectangle with four reads.
void Encoder::MakeMask()
{
    // Each cell's activity: the variance of the window that reaches maskReach pixels beyond it
    // on each side (edges replicated).
    const int across = m_width / kCell, down = m_height / kCell;
    std::vector<double> activity(static_cast<size_t>(across) * down);
    const int kReach = m_settings.maskReach;
    for (int cy = 0; cy < down; ++cy)
        for (int cx = 0; cx < across; ++cx) {
            double sum = 0, squares = 0;
            for (int i = -kReach; i < kCell + kReach; ++i) {
                // The clamp keeps windows at the border, and those of padding cells, inside the
                // visible picture.
                const int y = std::clamp(cy * kCell + i, 0, m_visibleHeight - 1);
                for (int j = -kReach; j < kCell + kReach; ++j) {
                    const int x = std::clamp(cx * kCell + j, 0, m_visibleWidth - 1);
                    const double v = m_padded[static_cast<size_t>(y) * m_width + x];
                    sum += v;
                    squares += v * v;
                }
            }
            const double n = (kCell + 2 * kReach) * (kCell + 2 * kReach);
            // Mean of the squares less the square of the mean: a window half 10 and half 20 gives
            // 250 - 225 = 25.
            activity[static_cast<size_t>(cy) * across + cx] = squares / n - (sum / n) * (sum / n);
        }
    // The typical activity: the geometric mean of (a + floor) over the visible cells.
    const int visibleAcross = (m_visibleWidth + kCell - 1) / kCell;
    // Cells that are padding only are left out, so that replicated edges do not shift the typical
    // activity.
    const int visibleDown = (m_visibleHeight + kCell - 1) / kCell;
    double logSum = 0;
    for (int cy = 0; cy < visibleDown; ++cy)
        for (int cx = 0; cx < visibleAcross; ++cx)
            logSum +=
                std::log(activity[static_cast<size_t>(cy) * across + cx] + m_settings.maskFloor);
    // Stays a logarithm, as the exponent below subtracts it from another one. The floor keeps the
    // logarithm finite for a flat cell, whose variance is 0.
    const double typical = logSum / (double(visibleAcross) * visibleDown);
    // The maximum keeps the range from going negative, which would put the clamp's bounds in the
    // wrong order; a maskRange of 1 or less makes every weight 1.
    const double range = std::log(std::max(1.0, m_settings.maskRange));
    // The extra first row and column stay 0, so that rectangles at the picture's top or left need
    // no special case.
    m_maskSums.assign(static_cast<size_t>(across + 1) * (down + 1), 0.0);
    for (int cy = 0; cy < down; ++cy) {
        double row = 0;
        for (int cx = 0; cx < across; ++cx) {
            const double a = activity[static_cast<size_t>(cy) * across + cx];
            // With mask 0.5, floor 16 and a typical value of log 64, a flat cell gets 0.5 log 4 =
            // log 2, so a weight of 2.
            const double exponent =
                -m_settings.mask * (std::log(a + m_settings.maskFloor) - typical);
            row += std::exp(std::clamp(exponent, -range, range));
            // The sum of everything above, plus this row's running sum up to and including the
            // cell.
            m_maskSums[static_cast<size_t>(cy + 1) * (across + 1) + cx + 1] =
                m_maskSums[static_cast<size_t>(cy) * (across + 1) + cx + 1] + row;
        }
    }
}

// Returns the reciprocal of the block's mean weight: a smooth block of mean weight 2 is decided at
// half the lambda, so it spends more bits on its error.
double Encoder::LambdaScale(int x, int y, int lw, int lh) const
{
    if (m_maskSums.empty())
        return 1;
    const int stride = m_width / kCell + 1;
    const int x0 = x / kCell, y0 = y / kCell;
    // The right and bottom bounds are exclusive. The block must cover at least one cell each way,
    // as the cell count divides below.
    const int x1 = x0 + ((1 << lw) >> kMinLog), y1 = y0 + ((1 << lh) >> kMinLog);
    const auto at = [&](int cx, int cy) {
        return m_maskSums[static_cast<size_t>(cy) * stride + cx];
    };
    const double weight =
        (at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0)) / ((x1 - x0) * (y1 - y0));
    return 1 / weight;
}

// Keeps a pointer to the run's stop flag, so the run must outlive whatever still reads it. The new
// search replaces any earlier one and works on the 8-bit samples, even when wide ones are given.
bool Encoder::RunSearch(CRunContext& run, int from, int to)
{
    m_stop = &run.m_bStop;
    m_threads = run.m_nThreads > 0 ? run.m_nThreads : HardwareThreadCount();
    m_priority = run.m_nPriority;
    m_search = std::make_unique<Search>(m_padded.data(), m_width, m_height, m_contrastBits,
                                        m_radius, m_stepShift, m_settings.largeRadius,
                                        m_settings.rectangles, m_settings.texture != 0);
    return m_search->Run(run, from, to);
}

// Solves the relation below for the step and puts it on a logarithmic scale where 24 levels double
// the step: lambda = kappa gives 24, four times that gives 48. Lambda must be above 0 for the
// logarithm.
int Encoder::MeanQOf(double lambda) const
{
    // lambda = kappa (4 x 4 mean step in quarter grey levels)^2
    const int q =
        static_cast<int>(std::lround(24 * std::log2(2 * std::sqrt(lambda / m_settings.kappa))));
    return std::clamp(q, 0, 255);
}

// Hands over the padded plane, so the model counts the replicated edges as well.
void Encoder::AddTo(RateModel& model, double scale, double shift, double weight) const
{
    model.AddPlane(m_padded.data(), m_width, m_height, scale, shift, weight);
}

}  // namespace adaptive

// ---- the run

using namespace adaptive;

namespace {

bool Encodable(const CGrayImage& image)
{
    // The product is taken in 64 bits, so that large sides cannot wrap round and pass the limit.
    return image.m_pPixels && image.m_nWidth != 0 && image.m_nHeight != 0 &&
           uint64_t(image.m_nWidth) * image.m_nHeight <= CAdaptiveCode::kMaxPixels;
}

}  // namespace

std::unique_ptr<CCode> CAdaptiveFormat::Encode(const CGrayImage& image,
                                               const EncodeRequest& request, CRunContext& run,
                                               EncodeFigures& figures) const
{
    return adaptive::EncodeAdaptive(image, request, run, figures,
                                    adaptive::RequestSettings(request));
}

// The model takes the plane at scale 1 and shift 0, which is the picture's own lambda. Each code
// handed to the callback is finished there, and its squared error sum is what the control gets
// back.
RateControl<CAdaptiveCode>::Outcome adaptive::ControlRate(const Encoder& encoder,
                                                          const EncodeRequest& request,
                                                          CRunContext& run)
{
    RateModel model;
    encoder.AddTo(model, 1, 0, 1);
    return ControlTarget<CAdaptiveCode>(encoder, model, request, run, [&](CAdaptiveCode& code) {
        return static_cast<double>(encoder.Finish(code));
    });
}

namespace {

// The grey file: one plane, its error the squared error sum.
class GreyPlanes {
public:
    using Code = CAdaptiveCode;
    // Holds only a reference: the encoder must outlive this object.
    explicit GreyPlanes(Encoder& encoder) : m_encoder(encoder) {}
    bool RunSearch(CRunContext& run) { return m_encoder.RunSearch(run, 0, kSearchProgress); }
    std::unique_ptr<Code> DecideFor(double lambda) const { return m_encoder.DecideFor(lambda); }
    RateControl<Code>::Outcome ControlRate(const EncodeRequest& request, CRunContext& run) const
    {
        // The qualified name is needed, as this method's own name hides the free function.
        return adaptive::ControlRate(m_encoder, request, run);
    }
    void DropSearch() { m_encoder.DropSearch(); }
    int Pixels() const { return m_encoder.Pixels(); }
    // Returns the mean squared error per visible pixel, cut to a whole number. A negative `error`
    // means that it is not known yet; a known one is used as it is when there is no restoration,
    // and `final` is then left untouched.
    int32_t FinishFile(Code& code, double lambda, double limit, int64_t error,
                       const std::function<void(double)>& progress, FinalPicture* final) const
    {
        // The final picture, for EncodeImage to measure (a rate's trial without the restoration
        // keeps none: EncodeImage then decodes the code).
        if (m_encoder.Restores() || error < 0) {
            CGrayImage own;
            // The picture is needed to measure the error even when the caller wants none, hence
            // the local one.
            CGrayImage& shown = final ? final->grey : own;
            adaptive::FinishFile(m_encoder.OnePlane(code, lambda), limit, progress, &shown);
            error = m_encoder.Error(shown);
            if (final)
                final->planes = 1;
        }
        // Divided in 64 bits before narrowing, as the sum over a large picture can exceed 32 bits:
        // 1000000 over 300000 pixels gives 3.
        return static_cast<int32_t>(error / static_cast<int64_t>(Pixels()));
    }

private:
    Encoder& m_encoder;
};

}  // namespace

// A request out of range throws before the progress is reset or anything is allocated, whereas a
// picture that cannot be coded gives null.
std::unique_ptr<CCode> adaptive::EncodeAdaptive(const CGrayImage& image,
                                                const EncodeRequest& request, CRunContext& run,
                                                EncodeFigures& figures, const Settings& settings)
{
    CheckRequest(request);
    run.m_nProgress = 0;
    if (!Encodable(image))
        return nullptr;
    Encoder encoder(image, settings);
    GreyPlanes planes(encoder);
    return RunPlanes(planes, request, run, figures);
}
