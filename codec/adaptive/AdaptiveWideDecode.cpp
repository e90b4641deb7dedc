// The decoding half of the wide code (AdaptiveWide.h): the planes' sixteenths at 10 or 12 bits,
// grey or joined into colour.

#include "codec/adaptive/AdaptiveWide.h"

#include "codec/ScaledSide.h"
#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/ColorCode.h"

#include <algorithm>

namespace adaptive {

namespace {

struct WidePlane {
    std::vector<int32_t> samples;  // in sixteenths, 0..white
    int width = 0, height = 0;
};

// The plane after its decoder's passes at 2^scaleLog times its size: as decoded up to its own
// size, enlarged from its own size above it.
void PlaneSamples(const CAdaptiveDecoder& decoder, int scaleLog, int white, int threads,
                  WidePlane& plane)
{
    // Clamping comes before any enlargement and before the reduction to the depth, so both start
    // from values in 0..white. With white 4092, the 10-bit rounding then ends at (4092 + 2) >> 2 =
    // 1023 and needs no clamp of its own.
    decoder.WidePicture(plane.samples);
    plane.width = decoder.Picture().m_nWidth;
    plane.height = decoder.Picture().m_nHeight;
    for (int32_t& v : plane.samples)
        v = std::clamp(v, 0, white);
    if (scaleLog <= 0)
        return;
    // The decoded samples are moved aside because the enlargement reads them while it fills the
    // new buffer. Both sides grow by 2^scaleLog, so the count grows by its square: at scaleLog 1,
    // a 100 x 50 plane goes from 5000 to 20000 samples.
    std::vector<int32_t> own = std::move(plane.samples);
    plane.samples.assign(own.size() << (2 * scaleLog), 0);
    EnlargeWide(own.data(), plane.width, plane.height, scaleLog, white, plane.samples.data(),
                threads);
    plane.width <<= scaleLog;
    plane.height <<= scaleLog;
}

// Of the colour planes (chroma may be smaller than the layout gives, as in JoinPlanes), the
// picture's samples of `depth` bits.
void JoinWide(const WidePlane& y, const WidePlane& cb, const WidePlane& cr, ChromaLayout layout,
              int depth, int threads, uint16_t* out)
{
    const int w = y.width, h = y.height, cw = cb.width, ch = cb.height;
    // With an empty plane, out keeps the zeros the caller filled it with.
    if (w == 0 || h == 0 || cw == 0 || ch == 0)
        return;
    const bool half = layout == ChromaLayout::Half;
    // Luma in sixteenths times 2^20 and chroma in 256ths times the matrix's 2^16 both count 2^24
    // to a grey level, so one shift serves the sum: 20 leaves sixteenths, 22 leaves quarters.
    const int shift = depth == 12 ? 20 : 22;
    const int64_t rounding = int64_t(1) << (shift - 1), top = (1 << depth) - 1;
    SplitWork(static_cast<size_t>(h), 128, threads, [&](size_t first, size_t last) {
        for (int py = static_cast<int>(first); py < static_cast<int>(last); ++py) {
            // At half layout a pixel lies nearer to one chroma row than to the next: py 4 takes
            // rows 2 and 1, py 5 rows 2 and 3. At the borders fy is clamped, often onto ny itself,
            // so the weights still add up to 16.
            const int ny = std::min(half ? py >> 1 : py, ch - 1);
            const int fy = std::clamp(half ? (py & 1 ? ny + 1 : ny - 1) : ny, 0, ch - 1);
            for (int px = 0; px < w; ++px) {
                const int nx = std::min(half ? px >> 1 : px, cw - 1);
                const int fx = std::clamp(half ? (px & 1 ? nx + 1 : nx - 1) : nx, 0, cw - 1);
                // In 256ths of a grey level, less the neutral 128.
                auto upsampled = [&](const WidePlane& c) {
                    const int32_t* near = &c.samples[static_cast<size_t>(ny) * cw];
                    const int32_t* far = &c.samples[static_cast<size_t>(fy) * cw];
                    // The weights sum to 16, which turns sixteenths into 256ths; neutral chroma,
                    // 2048, gives 2048 * 16 - 32768 = 0.
                    return int64_t{9 * near[nx] + 3 * near[fx] + 3 * far[nx] + far[fx] - 32768};
                };
                const int64_t b = upsampled(cb), r = upsampled(cr);
                // 64 bits are needed: 4095 << 20 is already close to 2^32.
                const int64_t luma = int64_t{y.samples[static_cast<size_t>(py) * w + px]} << 20;
                const int64_t rgb[3] = {(luma + 91881 * r + rounding) >> shift,
                                        (luma - 22554 * b - 46802 * r + rounding) >> shift,
                                        (luma + 116130 * b + rounding) >> shift};
                uint16_t* p = out + 3 * (static_cast<size_t>(py) * w + px);
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<uint16_t>(std::clamp<int64_t>(rgb[k], 0, top));
            }
        }
    });
}

}  // namespace

void RoundWide(const uint16_t* wide, int w, int h, CGrayImage& out)
{
    out.Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    // The cap matters at the top: 4095 gives (4095 + 8) >> 4 = 256, one more than a byte holds.
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i)
        out.m_pPixels[i] = static_cast<uint8_t>(std::min((wide[i] + 8) >> 4, 255));
}

CWideDecoder::CWideDecoder(const CCode& code, int depth, double scale, int threads)
    : m_code(code), m_depth(depth), m_threads(threads)
{
    // Only the results of the two ScaledSide calls count; side itself is not read. Returning here
    // leaves m_planes empty, which is what Valid() reports.
    uint16_t side;
    if ((depth != 10 && depth != 12) || !code.OffersScale(scale) ||
        !ScaledSide(code.Width(), scale, side) || !ScaledSide(code.Height(), scale, side))
        return;
    m_scaleLog = ScaleLogOf(scale);
    // The plane decoders do the reductions themselves but never enlarge: for scale logs above 0
    // they run at log 0 and PlaneSamples enlarges later.
    const int white = WideWhite(depth), own = std::min(m_scaleLog, 0);
    if (const auto* grey = dynamic_cast<const CAdaptiveCode*>(&code)) {
        m_planes.push_back(std::make_unique<CAdaptiveDecoder>(*grey, own, threads, white));
    } else if (const auto* colour = dynamic_cast<const CColorCode*>(&code)) {
        // Samples() relies on this order, Y, Cb, Cr.
        for (const CAdaptiveCode& plane : colour->m_planes)
            m_planes.push_back(std::make_unique<CAdaptiveDecoder>(plane, own, threads, white));
    }
}

// Defined here because the header only declares CAdaptiveDecoder, and destroying the unique_ptrs
// needs the full type.
CWideDecoder::~CWideDecoder() = default;

void CWideDecoder::Pass()
{
    // Every plane advances together, so Samples() never joins planes of different pass counts.
    for (const std::unique_ptr<CAdaptiveDecoder>& plane : m_planes)
        plane->Pass();
    ++m_passes;
}

void CWideDecoder::Samples(std::vector<uint16_t>& out, uint32_t& width, uint32_t& height) const
{
    // The arguments stay untouched when the decoder is not valid.
    if (!Valid())
        return;
    const int white = WideWhite(m_depth);
    if (m_planes.size() == 1) {
        WidePlane plane;
        PlaneSamples(*m_planes[0], m_scaleLog, white, m_threads, plane);
        out.resize(plane.samples.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint16_t>(m_depth == 12 ? plane.samples[i]
                                                         : (plane.samples[i] + 2) >> 2);
        width = static_cast<uint32_t>(plane.width);
        height = static_cast<uint32_t>(plane.height);
        return;
    }
    WidePlane planes[3];
    for (int p = 0; p < 3; ++p)
        PlaneSamples(*m_planes[p], m_scaleLog, white, m_threads, planes[p]);
    out.assign(planes[0].samples.size() * 3, 0);
    // The cast holds because the constructor makes more than one plane only for a CColorCode.
    JoinWide(planes[0], planes[1], planes[2], static_cast<const CColorCode&>(m_code).m_layout,
             m_depth, m_threads, out.data());
    width = static_cast<uint32_t>(planes[0].width);
    height = static_cast<uint32_t>(planes[0].height);
}

bool DecodeWide(const CCode& code, int depth, double scale, int passes, std::vector<uint16_t>& out,
                uint32_t& width, uint32_t& height, int threads)
{
    CWideDecoder decoder(code, depth, scale, threads);
    if (!decoder.Valid())
        return false;
    // Zero is a real count and runs no pass; only negative values select the code's default.
    const int n = passes < 0 ? code.DefaultPasses() : passes;
    for (int p = 0; p < n; ++p)
        decoder.Pass();
    decoder.Samples(out, width, height);
    return true;
}

}  // namespace adaptive
