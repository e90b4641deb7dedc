#include "codec/adaptive/AdaptiveCode.h"

#include "codec/adaptive/AdaptiveFormat.h"

#include "platform/System.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace adaptive;

uint16_t Crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

const CCodeFormat& CAdaptiveCode::Format() const
{
    return AdaptiveFormat();
}

std::vector<uint8_t> CAdaptiveCode::Bytes() const
{
    std::vector<uint8_t> out(kHeadSize + m_body.size());
    std::memcpy(out.data(), "TYX", 3);
    out[3] = 1;
    out[4] = static_cast<uint8_t>(m_nWidth);
    out[5] = static_cast<uint8_t>(m_nWidth >> 8);
    out[6] = static_cast<uint8_t>(m_nHeight);
    out[7] = static_cast<uint8_t>(m_nHeight >> 8);
    out[8] = static_cast<uint8_t>((m_params.deblock ? 1 : 0) | (m_params.stepShift << 1) |
                                  (m_params.residualShift << 3) | (m_params.deblockStrength << 6));
    out[9] = static_cast<uint8_t>(m_params.passes);
    out[10] = static_cast<uint8_t>(m_params.meanQ);
    out[11] = static_cast<uint8_t>(m_params.contrastBits | (m_params.radius << 4));
    const uint16_t crc = Crc16(m_body.data(), m_body.size());
    out[12] = static_cast<uint8_t>(crc);
    out[13] = static_cast<uint8_t>(crc >> 8);
    out[14] = static_cast<uint8_t>(m_nEncodingTime);
    out[15] = static_cast<uint8_t>(m_nEncodingTime >> 8);
    if (!m_body.empty())
        std::memcpy(out.data() + kHeadSize, m_body.data(), m_body.size());
    return out;
}

bool CAdaptiveCode::Write(CFile& file)
{
    const std::vector<uint8_t> bytes = Bytes();
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

std::unique_ptr<CAdaptiveCode> CAdaptiveCode::FromBytes(const uint8_t* data, size_t size,
                                                        CodeFault* fault)
{
    // The head first: every field in its range before anything is allocated.
    if (size < 3 || std::memcmp(data, "TYX", 3) != 0 || (size >= 4 && data[3] == 0)) {
        ReportCodeFault(fault, CodeFault::NotCode);
        return nullptr;
    }
    if (size >= 4 && data[3] != 1) {
        ReportCodeFault(fault, CodeFault::NewerVersion);
        return nullptr;
    }
    if (size < kHeadSize) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return nullptr;
    }
    const int width = data[4] | (data[5] << 8), height = data[6] | (data[7] << 8);
    const int flags = data[8], passes = data[9], meanQ = data[10];
    const int contrastBits = data[11] & 15, radius = data[11] >> 4;
    if (uint64_t(width) * height > kMaxPixels) {
        ReportCodeFault(fault, CodeFault::TooLarge);
        return nullptr;
    }
    if (width == 0 || height == 0 || ((flags & 1) == 0 && (flags >> 6) != 0) || passes < 1 ||
        passes > 64 || contrastBits < 1 || contrastBits > 4 || radius < 1) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }
    const uint8_t* body = data + kHeadSize;
    const size_t bodySize = size - kHeadSize;
    const bool checksumMatches = Crc16(body, bodySize) == (data[12] | (data[13] << 8));

    auto code = std::make_unique<CAdaptiveCode>();
    code->m_nWidth = static_cast<uint16_t>(width);
    code->m_nHeight = static_cast<uint16_t>(height);
    code->m_nEncodingTime = static_cast<uint16_t>(data[14] | (data[15] << 8));
    Params& p = code->m_params;
    p.deblock = flags & 1;
    p.deblockStrength = flags >> 6;
    p.stepShift = (flags >> 1) & 3;
    p.residualShift = (flags >> 3) & 7;
    p.passes = passes;
    p.meanQ = meanQ;
    p.contrastBits = contrastBits;
    p.radius = radius;
    code->m_body.assign(body, body + bodySize);

    // Leaves grow with the decoded stream only, which the end of the body bounds. A body whose
    // checksum fails is still decoded, only to tell a cut file (its stream runs out) from a
    // changed one.
    const int pw = code->PaddedWidth(), ph = code->PaddedHeight();
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    RangeDecoder decoder(body, bodySize);
    auto models = std::make_unique<Models>();
    MeanGrid grid(pw, ph);
    bool bad = false;
    size_t si = 0, li = 0;
    for (int y = 0; y < ph && !bad; y += kRoot)
        for (int x = 0; x < pw && !bad; x += kRoot) {
            CodeNode(decoder, *models, grid, p, lattice, x, y, kRootLog, kRootLog, code->m_splits,
                     si, code->m_leaves, li, code->m_levels, bad);
            if (decoder.Overrun())
                bad = true;
        }
    const bool ranOut = decoder.AllRead() && (bad || decoder.Overrun());
    if (!checksumMatches) {
        ReportCodeFault(fault, ranOut ? CodeFault::EndsEarly : CodeFault::Checksum);
        return nullptr;
    }
    if (bad || !decoder.AllRead()) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }
    code->m_bits = decoder.Bits();
    ReportCodeFault(fault, CodeFault::None);
    return code;
}

std::unique_ptr<CCode> CAdaptiveCode::Clone() const
{
    return std::make_unique<CAdaptiveCode>(*this);
}

std::vector<std::string> CAdaptiveCode::Describe() const
{
    std::vector<std::string> lines;
    char line[160];
    std::snprintf(line, sizeof line, "adaptive fractal code (TYX version 1), %d x %d", m_nWidth,
                  m_nHeight);
    lines.push_back(line);
    std::snprintf(line, sizeof line,
                  "quantiser %d (4 x 4 mean step %d/8, residual step %d/8), contrast 1/%d, domain "
                  "radius %d step "
                  "shift %d, %d passes, deblocking %s (strength %d)",
                  m_params.meanQ, MeanStep(m_params.meanQ, kMinLog, kMinLog),
                  m_params.ResidualStep8(), 1 << m_params.contrastBits, m_params.radius,
                  m_params.stepShift, m_params.passes, m_params.deblock ? "on" : "off",
                  m_params.deblockStrength);
    lines.push_back(line);
    std::snprintf(line, sizeof line, "%zu bytes: head %zu, body %zu", kHeadSize + m_body.size(),
                  kHeadSize, m_body.size());
    lines.push_back(line);
    int count[kShapes][3] = {};
    for (const Leaf& l : m_leaves) {
        ++count[ShapeIndex(l.lw, l.lh)][l.fractal];
        count[ShapeIndex(l.lw, l.lh)][2] += l.residualCount != 0;
    }
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh) {
            const int* c = count[ShapeIndex(lw, lh)];
            if (c[0] + c[1] == 0)
                continue;
            std::snprintf(line, sizeof line,
                          "blocks %2d x %-2d: %7d maps, %7d flat, %7d with a residual", 1 << lw,
                          1 << lh, c[1], c[0], c[2]);
            lines.push_back(line);
        }
    for (int k = 0; k < kKinds; ++k) {
        std::snprintf(line, sizeof line, "bits %-9s %10.0f", KindName(k), m_bits[k] / 256.0);
        lines.push_back(line);
    }
    return lines;
}

std::vector<BlockMap> CAdaptiveCode::Maps() const
{
    std::vector<BlockMap> maps;
    maps.reserve(m_leaves.size());
    for (const Leaf& l : m_leaves) {
        if (l.x >= m_nWidth || l.y >= m_nHeight)
            continue;  // padding only
        BlockMap m;
        m.x = l.x;
        m.y = l.y;
        m.width = l.Width();
        m.height = l.Height();
        char text[96];
        const char* levels = l.residualCount == 1 ? "residual level" : "residual levels";
        if (l.fractal) {
            m.domainX = l.domainX;
            m.domainY = l.domainY;
            m.domainWidth = 2 * l.Width();
            m.domainHeight = 2 * l.Height();
            m.isometry = l.isometry;
            std::snprintf(text, sizeof text,
                          "s %.4g, mean %.3f, domain (%d, %d), isometry %d, %d %s",
                          l.contrast / double(1 << m_params.contrastBits), l.mean / 8.0, l.domainX,
                          l.domainY, l.isometry, l.residualCount, levels);
        } else {
            std::snprintf(text, sizeof text, "flat, mean %.3f, %d %s", l.mean / 8.0,
                          l.residualCount, levels);
        }
        m.numbers = text;
        maps.push_back(std::move(m));
    }
    return maps;
}

bool CAdaptiveCode::OffersScale(double scale) const
{
    if (scale != 0.5 && scale != 1 && scale != 2 && scale != 4)
        return false;
    // The decoder holds 8 bytes a pixel of the padded raster: at no scale more pixels than a
    // code may have at its own size.
    const double padded = scale * PaddedWidth() * scale * PaddedHeight();
    return padded <= static_cast<double>(kMaxPixels);
}

std::unique_ptr<CCodeDecoder> CAdaptiveCode::StartDecode(double scale) const
{
    uint16_t w, h;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, w) || !ScaledSide(m_nHeight, scale, h))
        return nullptr;
    const int scaleLog = scale == 0.5 ? -1 : scale == 2 ? 1 : scale == 4 ? 2 : 0;
    return std::make_unique<CAdaptiveDecoder>(*this, scaleLog);
}

// ---- decoding

namespace {

int Scaled(int v, int scaleLog)
{
    return scaleLog >= 0 ? v << scaleLog : v >> -scaleLog;
}

constexpr int kGreyStart = 128 * 16;

// Runs work(first, last) over [0, count) in contiguous parts, on several threads when the
// count is large. The parts write disjoint data, so the result never depends on the split.
template <class F>
void SplitWork(size_t count, size_t perThread, F&& work)
{
    const size_t threads =
        std::min<size_t>(HardwareThreadCount(), (count + perThread - 1) / perThread);
    if (threads <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(
            [&work, count, t, threads] { work(count * t / threads, count * (t + 1) / threads); });
    for (std::thread& t : pool)
        t.join();
}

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
    // The maps' offsets (mean and residual) at the code's size, then at the scale.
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
    if (scaleLog == 0) {
        m_offset = std::move(offset);
    } else {
        m_offset.resize(m_state.size());
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                int32_t v;
                if (scaleLog > 0) {
                    v = offset[static_cast<size_t>(y >> scaleLog) * pw + (x >> scaleLog)];
                } else {
                    const int32_t* a = &offset[static_cast<size_t>(2 * y) * pw + 2 * x];
                    v = (a[0] + a[1] + a[pw] + a[pw + 1] + 2) >> 2;
                }
                m_offset[static_cast<size_t>(y) * m_width + x] = v;
            }
    }

    m_picture.Allocate(static_cast<uint16_t>(Scaled(code.m_nWidth, scaleLog)),
                       static_cast<uint16_t>(Scaled(code.m_nHeight, scaleLog)));
    MakePicture();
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

// A filter across every leaf's left and top edge: where both sides are smooth and the step
// between them is small for the quantiser, it is taken for an artefact and lowered; real
// edges (a step above the limit, or texture on either side) stay as they are.
void Deblock(CGrayImage& picture, const std::vector<Leaf>& leaves, int scaleLog, int q,
             int strength)
{
    const int w = picture.m_nWidth, h = picture.m_nHeight;
    uint8_t* px = picture.m_pPixels;
    const int scale = MeanStep(q, kMinLog, kMinLog) * (2 + 4 * strength);  // sixteenths
    const int alpha = 2 + scale / 16, beta = 1 + scale / 64, limit = 1 + scale / 64;
    auto filter = [=](uint8_t* p1, uint8_t* p0, uint8_t* q0, uint8_t* q1) {
        const int a = *p0, b = *q0;
        if (std::abs(a - b) >= alpha || std::abs(*p1 - a) >= beta || std::abs(*q1 - b) >= beta)
            return;
        const int d = std::clamp((4 * (b - a) + (*p1 - *q1) + 4) >> 3, -limit, limit);
        *p0 = static_cast<uint8_t>(std::clamp(a + d, 0, 255));
        *q0 = static_cast<uint8_t>(std::clamp(b - d, 0, 255));
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const Leaf& l : leaves) {
            const int x = Scaled(l.x, scaleLog), y = Scaled(l.y, scaleLog);
            const int bw = Scaled(l.Width(), scaleLog), bh = Scaled(l.Height(), scaleLog);
            if (pass == 0 && x >= 2 && x + 1 < w) {
                for (int i = y; i < std::min(y + bh, h); ++i) {
                    uint8_t* r = px + static_cast<size_t>(i) * w + x;
                    filter(r - 2, r - 1, r, r + 1);
                }
            }
            if (pass == 1 && y >= 2 && y + 1 < h) {
                for (int j = x; j < std::min(x + bw, w); ++j) {
                    uint8_t* c = px + static_cast<size_t>(y) * w + j;
                    filter(c - 2 * w, c - w, c, c + w);
                }
            }
        }
}
