#include "codec/adaptive/AdaptiveDecoder.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveDeblock.h"
#include "codec/adaptive/AdaptiveRestore.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveTransform.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

using namespace adaptive;

namespace {

constexpr int kGreyStart = 128 * 16;

// Without branches, so that the loops over a row vectorise.
int16_t Clamp(int v, int white)
{
    return static_cast<int16_t>(std::min(std::max(v, 0), white));
}

}  // namespace

CAdaptiveDecoder::CAdaptiveDecoder(const CAdaptiveCode& code, int scaleLog, int threads, int white)
    : m_leaves(code.m_leaves),
      m_params(code.m_params),
      m_restore(code.Restoration()),
      m_scaleLog(std::max(scaleLog, -2)),
      m_threads(threads),
      m_white(white),
      m_halve(scaleLog < -2),
      m_width(Scaled(code.PaddedWidth(), m_scaleLog)),
      m_height(Scaled(code.PaddedHeight(), m_scaleLog)),
      m_state(new int16_t[static_cast<size_t>(m_width) * m_height]),
      m_next(new int16_t[static_cast<size_t>(m_width) * m_height]),
      m_cell(Scaled(kCell, m_scaleLog)),
      m_cellsX(code.PaddedWidth() / kCell),
      m_cellsY(code.PaddedHeight() / kCell),
      m_changed(static_cast<size_t>(m_cellsX) * m_cellsY, 1),
      m_changedNow(m_changed.size(), 1)
{
    // The maps' offsets in leaf order, for the passes to read in a stream.
    size_t mapPixels = 0;
    const auto maps = std::count_if(m_leaves.begin(), m_leaves.end(),
                                    [](const Leaf& l) { return l.fractal != 0; });
    m_maps.reserve(static_cast<size_t>(maps));
    m_mapStart.reserve(static_cast<size_t>(maps));
    for (size_t index = 0; index < m_leaves.size(); ++index) {
        const Leaf& l = m_leaves[index];
        if (l.fractal) {
            m_mapStart.push_back(static_cast<uint32_t>(mapPixels >> MapUnitLog()));
            mapPixels += size_t(1) << (l.lw + l.lh + 2 * m_scaleLog);
            m_maps.push_back(static_cast<uint32_t>(index));
        }
    }
    m_mapOffset.reset(new int32_t[std::max<size_t>(mapPixels, 1)]);
    MakeOffsets(code);
    if (code.m_cellMeans)
        code.TakeCellMeans();  // in the offsets now: what a code read lean serves is done
    m_picture.Allocate(static_cast<uint16_t>(Scaled(code.m_nWidth, scaleLog)),
                       static_cast<uint16_t>(Scaled(code.m_nHeight, scaleLog)));
    if (m_halve)
        m_quarter.Allocate(static_cast<uint16_t>(Scaled(code.m_nWidth, m_scaleLog)),
                           static_cast<uint16_t>(Scaled(code.m_nHeight, m_scaleLog)));
}

// Every leaf's offsets (mean and residual) at the code's size, then at the scale: repeated
// when enlarged, averaged 2 x 2 when halved (a leaf's side is even at every scale, so no 2 x 2
// crosses a leaf). At a quarter each 4 x 4 cell takes the mean of the residual over it, made
// from the coefficients at once (InverseResidualMeans), never at the code's size. A flat leaf
// gives its offsets in every pass: they go
// straight into the picture that the first pass makes, which reads nothing of m_state. The maps
// keep theirs.
void CAdaptiveDecoder::MakeOffsets(const CAdaptiveCode& code)
{
    const int e = m_scaleLog;
    const size_t stride = static_cast<size_t>(m_width);
    SplitWork(m_leaves.size(), 4096, m_threads, [&](size_t first, size_t last) {
        std::vector<int32_t> own(kRoot * kRoot), scaled((kRoot << 2) * (kRoot << 2));
        size_t map = FirstMap(first);
        for (size_t index = first; index < last; ++index) {
            const Leaf& l = m_leaves[index];
            int32_t* const mapOffset = l.fractal ? MapOffset(map++) : nullptr;
            const int w = l.Width(), h = l.Height();
            const int32_t base = l.mean * 2;
            if (e == -2) {
                const int sw = w / 4, sh = h / 4;
                int32_t* out = l.fractal ? mapOffset : scaled.data();
                if (l.residualCount && code.m_cellMeans &&
                    l.residualStart != CAdaptiveCode::kNoCellMeans)
                    std::copy_n(&code.m_means[l.residualStart], sw * sh, out);
                else if (l.residualCount && !code.m_cellMeans)
                    InverseResidualMeans(l.lw, l.lh, &code.m_levels[l.residualStart],
                                         l.residualCount, m_params.ResidualStep8(), out);
                else
                    std::fill(out, out + sw * sh, 0);
                for (int k = 0; k < sw * sh; ++k)
                    out[k] += base;
                if (!l.fractal) {
                    const int x = l.x / 4, y = l.y / 4;
                    for (int i = 0; i < sh; ++i) {
                        int16_t* row = &m_next[(y + i) * stride + x];
                        for (int j = 0; j < sw; ++j)
                            row[j] = Clamp(out[i * sw + j], m_white);
                    }
                }
                continue;
            }
            if (l.residualCount) {
                InverseResidual(l.lw, l.lh, &code.m_levels[l.residualStart], l.residualCount,
                                m_params.ResidualStep8(), own.data());
                for (int k = 0; k < w * h; ++k)
                    own[k] += base;
            } else {
                std::fill(own.begin(), own.begin() + w * h, base);
            }
            const int sw = Scaled(w, e), sh = Scaled(h, e);
            int32_t* out = l.fractal ? mapOffset : scaled.data();
            if (e == 0) {
                std::copy(own.begin(), own.begin() + w * h, out);
            } else if (e > 0) {
                for (int i = 0; i < sh; ++i)
                    for (int j = 0; j < sw; ++j)
                        out[i * sw + j] = own[(i >> e) * w + (j >> e)];
            } else {
                for (int i = 0; i < sh; ++i) {
                    const int32_t* a = &own[2 * i * w];
                    const int32_t* b = a + w;
                    for (int j = 0; j < sw; ++j)
                        out[i * sw + j] =
                            (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2;
                }
            }
            if (l.fractal)
                continue;
            const int x = Scaled(l.x, e), y = Scaled(l.y, e);
            for (int i = 0; i < sh; ++i) {
                int16_t* row = &m_next[(y + i) * stride + x];
                for (int j = 0; j < sw; ++j)
                    row[j] = Clamp(out[i * sw + j], m_white);
            }
        }
    });
}

// Each pass reads only the previous picture and every leaf writes its own pixels and cells,
// so the leaves can be shared among threads in any way without changing a pixel.
void CAdaptiveDecoder::Pass()
{
    if (m_nPasses == 0) {
        SplitWork(m_leaves.size(), 4096, m_threads,
                  [this](size_t first, size_t last) { FirstPass(first, last); });
    } else if (m_nPasses < 3) {
        SplitWork(m_leaves.size(), 4096, m_threads,
                  [this](size_t first, size_t last) { PassLeaves(nullptr, first, last); });
        m_changed.swap(m_changedNow);
    } else {
        // From the fourth pass on a flat leaf has its pixels in both rasters and its cells
        // unchanged in both marks (the second and third passes saw to it): the maps alone.
        SplitWork(m_maps.size(), 4096, m_threads,
                  [this](size_t first, size_t last) { PassLeaves(m_maps.data(), first, last); });
        m_changed.swap(m_changedNow);
    }
    m_state.swap(m_next);
    ++m_nPasses;
}

// From the grey start every domain is flat: each map gives its offset. (The flat leaves are
// there already.)
void CAdaptiveDecoder::FirstPass(size_t first, size_t last)
{
    const int e = m_scaleLog;
    const size_t stride = static_cast<size_t>(m_width);
    for (size_t map = FirstMap(first); map < m_maps.size() && m_maps[map] < last; ++map) {
        const Leaf& l = m_leaves[m_maps[map]];
        const int x = Scaled(l.x, e), y = Scaled(l.y, e);
        const int w = 1 << (l.lw + e), h = 1 << (l.lh + e);
        const int32_t* o = MapOffset(map);
        for (int i = 0; i < h; ++i, o += w) {
            int16_t* out = &m_next[(y + i) * stride + x];
            for (int j = 0; j < w; ++j)
                out[j] = Clamp(o[j], m_white);
        }
    }
}

size_t CAdaptiveDecoder::FirstMap(size_t leaf) const
{
    return static_cast<size_t>(
        std::lower_bound(m_maps.begin(), m_maps.end(), static_cast<uint32_t>(leaf)) -
        m_maps.begin());
}

bool CAdaptiveDecoder::DomainChanged(const Leaf& l) const
{
    const int e = m_scaleLog;
    const int dx = Scaled(l.domainX, e), dy = Scaled(l.domainY, e);
    const int w = 2 << (l.lw + e), h = 2 << (l.lh + e);
    const int x0 = dx / m_cell, x1 = (dx + w - 1) / m_cell;
    const int y0 = dy / m_cell, y1 = (dy + h - 1) / m_cell;
    for (int cy = y0; cy <= y1; ++cy) {
        const uint8_t* row = &m_changed[static_cast<size_t>(cy) * m_cellsX];
        uint8_t any = 0;
        for (int cx = x0; cx <= x1; ++cx)
            any |= row[cx];
        if (any)
            return true;
    }
    return false;
}

// A leaf that gives what it gave in the last pass: the cells that pass changed are copied
// into the picture being made, the others hold it already.
void CAdaptiveDecoder::KeepCells(const Leaf& l)
{
    const int e = m_scaleLog, cs = m_cell;
    const size_t stride = static_cast<size_t>(m_width);
    const int cx0 = Scaled(l.x, e) / cs, cy0 = Scaled(l.y, e) / cs;
    const int nx = Scaled(l.Width(), e) / cs, ny = Scaled(l.Height(), e) / cs;
    if (cs == 1) {
        // A cell a pixel (a quarter of the size): the leaf's rows copied whole, which is the
        // same, as an unchanged cell holds the same sample in both rasters.
        for (int cy = cy0; cy < cy0 + ny; ++cy) {
            std::fill_n(&m_changedNow[static_cast<size_t>(cy) * m_cellsX + cx0], nx, uint8_t(0));
            const size_t at = static_cast<size_t>(cy) * stride + static_cast<size_t>(cx0);
            std::copy_n(&m_state[at], nx, &m_next[at]);
        }
        return;
    }
    for (int cy = cy0; cy < cy0 + ny; ++cy)
        for (int cx = cx0; cx < cx0 + nx; ++cx) {
            const size_t cell = static_cast<size_t>(cy) * m_cellsX + cx;
            m_changedNow[cell] = 0;
            if (!m_changed[cell])
                continue;
            for (int r = 0; r < cs; ++r) {
                const size_t at =
                    (static_cast<size_t>(cy) * cs + r) * stride + static_cast<size_t>(cx) * cs;
                std::copy(&m_state[at], &m_state[at] + cs, &m_next[at]);
            }
        }
}

namespace {

// What a map needs of the decoder, at the scale.
struct MapJob {
    const int16_t* state;  // the previous pass
    int16_t* next;         // the pass being made
    size_t stride;
    int cell, cellLog;  // side of a cell
    int contrastBits;
    int white;
};

// The 2 x 2 averages of a domain of rows 2h x 2W into `domain` (h x W); returns their sum.
// Each pair of neighbours is read as one 32-bit word: two rows' words added hold the two
// column sums in their halves (each below 2^13, so no carry crosses), and the halves added
// are the sum of four, whichever half comes first in memory.
template <int W>
int32_t Shrink(const int16_t* a, size_t stride, int h, int16_t* domain)
{
    int32_t sum = 0;
    for (int i = 0; i < h; ++i, a += 2 * stride) {
        uint32_t top[W], bottom[W];
        std::memcpy(top, a, sizeof top);
        std::memcpy(bottom, a + stride, sizeof bottom);
        int16_t* d = domain + i * W;
        for (int j = 0; j < W; ++j) {
            const uint32_t pair = top[j] + bottom[j];
            const int v = static_cast<int>(((pair & 0xFFFF) + (pair >> 16) + 2) >> 2);
            d[j] = static_cast<int16_t>(v);
            sum += v;
        }
    }
    return sum;
}

// One map of a leaf W pixels wide and h high at (x, y) with its domain at (dx, dy): the
// domain averaged, turned, scaled about its mean plus the offset, clamped. Marks the leaf's
// cells that differ from the previous pass in `changed` (a row of cells `cellsX` long).
template <int W>
void MapLeaf(const MapJob& job, const Leaf& l, const int32_t* offset, int x, int y, int h, int dx,
             int dy, int16_t* scratch, uint8_t* changed, size_t cellsX)
{
    int16_t* domain = scratch;
    const int logArea = std::countr_zero(static_cast<unsigned>(W * h));
    const int32_t sum = Shrink<W>(job.state + dy * job.stride + dx, job.stride, h, domain);
    const int dm = logArea ? (sum + (1 << (logArea - 1))) >> logArea : sum;
    // The isometries that swap rows and columns (square blocks only) are a transpose
    // followed by one that does not.
    int k = l.isometry;
    const int16_t* source = domain;
    if (k == 1 || k == 3 || k == 6 || k == 7) {
        int16_t* t = scratch + W * h;
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < W; ++j)
                t[i * W + j] = domain[j * W + i];
        source = t;
        k = k == 1 ? 5 : k == 3 ? 4 : k == 6 ? 0 : 2;
    }
    const bool flipRows = k == 2 || k == 4, flipColumns = k == 2 || k == 5;
    // c (d - dm) + half, with the constant part taken out of the loop.
    const int cb = job.contrastBits, c = l.contrast, bias = (1 << (cb - 1)) - c * dm;
    const int cs = job.cell;
    int16_t reversed[W];
    int16_t differ[W] = {};
    for (int i = 0; i < h; ++i) {
        const int16_t* s = source + (flipRows ? h - 1 - i : i) * W;
        if (flipColumns) {
            for (int j = 0; j < W; ++j)
                reversed[j] = s[W - 1 - j];
            s = reversed;
        }
        const size_t at = (y + i) * job.stride + x;
        const int32_t* o = offset + i * W;
        const int16_t* old = job.state + at;
        int16_t* out = job.next + at;
        for (int j = 0; j < W; ++j) {
            const int16_t v = Clamp(o[j] + ((c * s[j] + bias) >> cb), job.white);
            out[j] = v;
            differ[j] |= static_cast<int16_t>(v ^ old[j]);
        }
        if (((i + 1) & (cs - 1)) == 0) {
            uint8_t* row =
                changed + static_cast<size_t>((y + i) >> job.cellLog) * cellsX + (x >> job.cellLog);
            for (int c0 = 0; c0 < W; c0 += cs) {
                int16_t any = 0;
                for (int j = c0; j < c0 + cs; ++j)
                    any |= differ[j];
                row[c0 >> job.cellLog] = any != 0;
            }
            std::fill(differ, differ + W, int16_t(0));
        }
    }
}

}  // namespace

void CAdaptiveDecoder::PassLeaves(const uint32_t* indices, size_t first, size_t last)
{
    const int e = m_scaleLog;
    const MapJob job{m_state.get(),
                     m_next.get(),
                     static_cast<size_t>(m_width),
                     m_cell,
                     std::countr_zero(static_cast<unsigned>(m_cell)),
                     m_params.contrastBits,
                     m_white};
    std::vector<int16_t> scratch(2 * (kRoot << 2) * (kRoot << 2));
    size_t map = indices ? first : FirstMap(first);  // the next map's ordinal
    for (size_t k = first; k < last; ++k) {
        const size_t index = indices ? indices[k] : k;
        const Leaf& l = m_leaves[index];
        const size_t ordinal = l.fractal ? map++ : 0;
        if (!l.fractal || !DomainChanged(l)) {
            KeepCells(l);
            continue;
        }
        const int x = Scaled(l.x, e), y = Scaled(l.y, e), h = 1 << (l.lh + e);
        const int dx = Scaled(l.domainX, e), dy = Scaled(l.domainY, e);
        auto map = [&](auto width) {
            MapLeaf<decltype(width)::value>(job, l, MapOffset(ordinal), x, y, h, dx, dy,
                                            scratch.data(), m_changedNow.data(), m_cellsX);
        };
        switch (l.lw + e) {
        case 0:
            map(std::integral_constant<int, 1>());
            break;
        case 1:
            map(std::integral_constant<int, 2>());
            break;
        case 2:
            map(std::integral_constant<int, 4>());
            break;
        case 3:
            map(std::integral_constant<int, 8>());
            break;
        case 4:
            map(std::integral_constant<int, 16>());
            break;
        case 5:
            map(std::integral_constant<int, 32>());
            break;
        case 6:
            map(std::integral_constant<int, 64>());
            break;
        default:
            map(std::integral_constant<int, 128>());
            break;
        }
    }
}

const CGrayImage& CAdaptiveDecoder::Picture() const
{
    std::lock_guard<std::mutex> lock(m_pictureLock);
    if (m_nPicturePasses != m_nPasses) {
        MakePicture();
        m_nPicturePasses = m_nPasses;
    }
    return m_picture;
}

void CAdaptiveDecoder::MakePicture() const
{
    if (m_nPasses == 0) {
        // The grey start, which no raster holds.
        std::fill(
            m_picture.m_pPixels,
            m_picture.m_pPixels + static_cast<size_t>(m_picture.m_nWidth) * m_picture.m_nHeight,
            static_cast<uint8_t>((kGreyStart + 8) >> 4));
        return;
    }
    CGrayImage& shown = m_halve ? m_quarter : m_picture;
    const int w = shown.m_nWidth, h = shown.m_nHeight;
    SplitWork(h, 256, m_threads, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const int16_t* in = &m_state[i * m_width];
            uint8_t* out = shown.m_pPixels + i * w;
            for (int j = 0; j < w; ++j) {
                const int v = (in[j] + 8) >> 4;
                out[j] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    });
    if (m_params.deblock && m_nPasses > 0)
        Deblock(shown, m_leaves, m_scaleLog, m_params.meanQ, m_params.deblockStrength, m_threads);
    // The restoration reads the picture shown only, so it never feeds the next pass (and
    // leaves a smaller one as it is).
    if ((m_restore.enabled || m_restore.wiener) && m_scaleLog >= 0)
        Restore(shown, m_restore, m_scaleLog, m_threads);
    if (!m_halve)
        return;
    const int ew = m_picture.m_nWidth, eh = m_picture.m_nHeight;
    SplitWork(static_cast<size_t>(eh), 256, m_threads, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const uint8_t* a = m_quarter.m_pPixels + 2 * i * w;
            const uint8_t* b = a + w;
            uint8_t* out = m_picture.m_pPixels + i * ew;
            for (int j = 0; j < ew; ++j)
                out[j] = static_cast<uint8_t>(
                    (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2);
        }
    });
}

void CAdaptiveDecoder::WidePicture(std::vector<int32_t>& out) const
{
    const CGrayImage& picture = Picture();
    const int ew = picture.m_nWidth, eh = picture.m_nHeight;
    out.resize(static_cast<size_t>(ew) * eh);
    if (m_nPasses == 0) {
        std::fill(out.begin(), out.end(), kGreyStart);
        return;
    }
    std::lock_guard<std::mutex> lock(m_pictureLock);
    const CGrayImage& shown = m_halve ? m_quarter : m_picture;
    const int w = shown.m_nWidth, h = shown.m_nHeight;
    std::vector<int32_t> quarter;
    std::vector<int32_t>& own = m_halve ? quarter : out;
    own.resize(static_cast<size_t>(w) * h);
    SplitWork(static_cast<size_t>(h), 256, m_threads, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const int16_t* in = &m_state[i * m_width];
            const uint8_t* filtered = shown.m_pPixels + i * w;
            int32_t* row = &own[i * w];
            for (int j = 0; j < w; ++j)
                row[j] = in[j] + 16 * (filtered[j] - std::min((in[j] + 8) >> 4, 255));
        }
    });
    if (!m_halve)
        return;
    for (int i = 0; i < eh; ++i) {
        const int32_t* a = &quarter[static_cast<size_t>(2 * i) * w];
        const int32_t* b = a + w;
        for (int j = 0; j < ew; ++j)
            out[static_cast<size_t>(i) * ew + j] =
                (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2;
    }
}
