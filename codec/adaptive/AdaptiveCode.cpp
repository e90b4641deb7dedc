#include "codec/adaptive/AdaptiveCode.h"

#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/Crc16.h"
#include "codec/adaptive/RangeDecoder.h"

#include <cstdio>
#include <cstring>

using namespace adaptive;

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
    SettingsBytes(&out[8]);
    const uint16_t crc = Crc16(m_body.data(), m_body.size());
    out[12] = static_cast<uint8_t>(crc);
    out[13] = static_cast<uint8_t>(crc >> 8);
    out[14] = static_cast<uint8_t>(m_nEncodingTime);
    out[15] = static_cast<uint8_t>(m_nEncodingTime >> 8);
    if (!m_body.empty())
        std::memcpy(out.data() + kHeadSize, m_body.data(), m_body.size());
    return out;
}

void CAdaptiveCode::SettingsBytes(uint8_t* out) const
{
    out[0] = static_cast<uint8_t>((m_params.deblock ? 1 : 0) | (m_params.stepShift << 1) |
                                  (m_params.residualShift << 3) | (m_params.deblockStrength << 6));
    out[1] = static_cast<uint8_t>(m_params.passes);
    out[2] = static_cast<uint8_t>(m_params.meanQ);
    out[3] = static_cast<uint8_t>(m_params.contrastBits | (m_params.radius << 4));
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
    const uint8_t* body = data + kHeadSize;
    const size_t bodySize = size - kHeadSize;
    const bool checksumMatches = Crc16(body, bodySize) == (data[12] | (data[13] << 8));
    auto code = FromPlane(width, height, data + 8, body, bodySize, checksumMatches, fault);
    if (code)
        code->m_nEncodingTime = static_cast<uint16_t>(data[14] | (data[15] << 8));
    return code;
}

std::unique_ptr<CAdaptiveCode> CAdaptiveCode::FromPlane(int width, int height,
                                                        const uint8_t* settings,
                                                        const uint8_t* body, size_t bodySize,
                                                        bool checksumMatches, CodeFault* fault)
{
    const int flags = settings[0], passes = settings[1], meanQ = settings[2];
    const int contrastBits = settings[3] & 15, radius = settings[3] >> 4;
    if (uint64_t(width) * height > kMaxPixels) {
        ReportCodeFault(fault, CodeFault::TooLarge);
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        ((flags & 1) == 0 && (flags >> 6) != 0) || passes < 1 || passes > 64 || contrastBits < 1 ||
        contrastBits > 4 || radius < 1) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }

    auto code = std::make_unique<CAdaptiveCode>();
    code->m_nWidth = static_cast<uint16_t>(width);
    code->m_nHeight = static_cast<uint16_t>(height);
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
    TreeCursor tree{code->m_splits, code->m_leaves, code->m_levels};
    for (int y = 0; y < ph && !bad; y += kRoot)
        for (int x = 0; x < pw && !bad; x += kRoot) {
            CodeRoot(decoder, *models, grid, p, lattice, x, y, tree, bad);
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
    DescribeSettings(lines);
    std::snprintf(line, sizeof line, "%zu bytes: head %zu, body %zu", kHeadSize + m_body.size(),
                  kHeadSize, m_body.size());
    lines.push_back(line);
    DescribeBlocks(lines);
    return lines;
}

void CAdaptiveCode::DescribeSettings(std::vector<std::string>& lines) const
{
    char line[160];
    std::snprintf(line, sizeof line,
                  "quantiser %d (4 x 4 mean step %d/8, residual step %d/8), contrast 1/%d, domain "
                  "radius %d step "
                  "shift %d, %d passes, deblocking %s (strength %d)",
                  m_params.meanQ, MeanStep(m_params.meanQ, kMinLog, kMinLog),
                  m_params.ResidualStep8(), 1 << m_params.contrastBits, m_params.radius,
                  m_params.stepShift, m_params.passes, m_params.deblock ? "on" : "off",
                  m_params.deblockStrength);
    lines.push_back(line);
}

void CAdaptiveCode::DescribeBlocks(std::vector<std::string>& lines) const
{
    char line[160];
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
