#include "codec/adaptive/AdaptiveDecoder.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveDeblock.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveTransform.h"

#include <algorithm>

using namespace adaptive;

namespace {

constexpr int kGreyStart = 128 * 16;

}  // namespace

CAdaptiveDecoder::CAdaptiveDecoder(const CAdaptiveCode& code, int scaleLog)
    : m_leaves(code.m_leaves),
      m_params(code.m_params),
      m_scaleLog(scaleLog),
      m_width(Scaled(code.PaddedWidth(), scaleLog)),
      m_height(Scaled(code.PaddedHeight(), scaleLog)),
      m_state(static_cast<size_t>(m_width) * m_height, kGreyStart),
      m_next(m_state.size())
{
    MakeOffsets(code);
    m_picture.Allocate(static_cast<uint16_t>(Scaled(code.m_nWidth, scaleLog)),
                       static_cast<uint16_t>(Scaled(code.m_nHeight, scaleLog)));
    MakePicture();
}

// The maps' offsets (mean and residual) at the code's size, then at the scale: repeated
// when enlarged, averaged 2 x 2 when halved.
void CAdaptiveDecoder::MakeOffsets(const CAdaptiveCode& code)
{
    const int pw = code.PaddedWidth(), ph = code.PaddedHeight();
    std::vector<int32_t> offset(static_cast<size_t>(pw) * ph);
    SplitWork(m_leaves.size(), 4096, [&](size_t first, size_t last) {
        std::vector<int32_t> residual(kRoot * kRoot);
        for (size_t index = first; index < last; ++index) {
            const Leaf& l = m_leaves[index];
            const int w = l.Width(), h = l.Height();
            std::fill(residual.begin(), residual.begin() + w * h, 0);
            if (l.residualCount)
                InverseResidual(l.lw, l.lh, &code.m_levels[l.residualStart], l.residualCount,
                                m_params.ResidualStep8(), residual.data());
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j)
                    offset[static_cast<size_t>(l.y + i) * pw + l.x + j] =
                        l.mean * 2 + residual[i * w + j];
        }
    });
    if (m_scaleLog == 0) {
        m_offset = std::move(offset);
        return;
    }
    m_offset.resize(m_state.size());
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
            int32_t v;
            if (m_scaleLog > 0) {
                v = offset[static_cast<size_t>(y >> m_scaleLog) * pw + (x >> m_scaleLog)];
            } else {
                const int32_t* a = &offset[static_cast<size_t>(2 * y) * pw + 2 * x];
                v = (a[0] + a[1] + a[pw] + a[pw + 1] + 2) >> 2;
            }
            m_offset[static_cast<size_t>(y) * m_width + x] = v;
        }
}

// Each pass reads only the previous picture and every leaf writes its own pixels, so the
// leaves can be shared among threads in any way without changing a pixel.
void CAdaptiveDecoder::Pass()
{
    SplitWork(m_leaves.size(), 4096,
              [this](size_t first, size_t last) { PassLeaves(first, last); });
    m_state.swap(m_next);
    ++m_nPasses;
    MakePicture();
}

void CAdaptiveDecoder::PassLeaves(size_t first, size_t last)
{
    const int e = m_scaleLog;
    const int cb = m_params.contrastBits, half = 1 << (cb - 1);
    const size_t stride = static_cast<size_t>(m_width);
    std::vector<int> domain(static_cast<size_t>(kRoot << 2) * (kRoot << 2));
    for (size_t index = first; index < last; ++index) {
        const Leaf& l = m_leaves[index];
        const int x = Scaled(l.x, e), y = Scaled(l.y, e);
        const int lw = l.lw + e, lh = l.lh + e;
        const int w = 1 << lw, h = 1 << lh;
        if (!l.fractal) {
            for (int i = 0; i < h; ++i) {
                const int32_t* o = &m_offset[(y + i) * stride + x];
                int16_t* out = &m_next[(y + i) * stride + x];
                for (int j = 0; j < w; ++j)
                    out[j] = static_cast<int16_t>(o[j] < 0 ? 0 : o[j] > 4080 ? 4080 : o[j]);
            }
            continue;
        }
        const int dx = Scaled(l.domainX, e), dy = Scaled(l.domainY, e);
        int64_t sum = 0;
        for (int i = 0; i < h; ++i) {
            const int16_t* a = &m_state[(dy + 2 * i) * stride + dx];
            const int16_t* b = a + stride;
            for (int j = 0; j < w; ++j) {
                const int v = (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2;
                domain[i * w + j] = v;
                sum += v;
            }
        }
        const int dm = static_cast<int>((sum + (int64_t(1) << (lw + lh - 1))) >> (lw + lh));
        for (int i = 0; i < h; ++i) {
            int16_t* out = &m_next[(y + i) * stride + x];
            const int32_t* o = &m_offset[(y + i) * stride + x];
            for (int j = 0; j < w; ++j) {
                int si, sj;
                IsometrySource(l.isometry, i, j, w, h, si, sj);
                int v = o[j] + ((l.contrast * (domain[si * w + sj] - dm) + half) >> cb);
                out[j] = static_cast<int16_t>(v < 0 ? 0 : v > 4080 ? 4080 : v);
            }
        }
    }
}

void CAdaptiveDecoder::MakePicture()
{
    const int w = m_picture.m_nWidth, h = m_picture.m_nHeight;
    SplitWork(h, 256, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            for (int j = 0; j < w; ++j) {
                const int v = (m_state[i * m_width + j] + 8) >> 4;
                m_picture.m_pPixels[i * w + j] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
    });
    if (m_params.deblock && m_nPasses > 0)
        Deblock(m_picture, m_leaves, m_scaleLog, m_params.meanQ, m_params.deblockStrength);
}
