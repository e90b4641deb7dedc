#include "codec/adaptive/ColorCode.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/ColorDecoder.h"
#include "codec/adaptive/Crc16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace adaptive;

namespace {

const char* const kPlaneNames[3] = {"Y", "Cb", "Cr"};

int ScaleLogOf(double scale)
{
    return scale == 0.125  ? -3
           : scale == 0.25 ? -2
           : scale == 0.5  ? -1
           : scale == 2    ? 1
           : scale == 4    ? 2
                           : 0;
}

}  // namespace

const CCodeFormat& CColorCode::Format() const
{
    return AdaptiveFormat();
}

size_t CColorCode::FileSize() const
{
    size_t size = kHeadSize;
    for (const CAdaptiveCode& plane : m_planes)
        size += kPlaneHeadSize + plane.m_body.size();
    return size;
}

uint16_t CColorCode::Checksum(const uint8_t* data, size_t size)
{
    return Crc16(data + 12, size - 12, Crc16(data, 10));
}

std::vector<uint8_t> CColorCode::Bytes() const
{
    std::vector<uint8_t> out(kHeadSize);
    std::memcpy(out.data(), "TYX", 3);
    out[3] = static_cast<uint8_t>(m_version);
    out[4] = static_cast<uint8_t>(m_nWidth);
    out[5] = static_cast<uint8_t>(m_nWidth >> 8);
    out[6] = static_cast<uint8_t>(m_nHeight);
    out[7] = static_cast<uint8_t>(m_nHeight >> 8);
    out[8] = static_cast<uint8_t>(m_layout);
    out[9] = kPlanes;
    out[12] = static_cast<uint8_t>(m_nEncodingTime);
    out[13] = static_cast<uint8_t>(m_nEncodingTime >> 8);
    for (const CAdaptiveCode& plane : m_planes)
        plane.AppendPlane(out);
    const uint16_t crc = Checksum(out.data(), out.size());
    out[10] = static_cast<uint8_t>(crc);
    out[11] = static_cast<uint8_t>(crc >> 8);
    return out;
}

bool CColorCode::Write(CFile& file)
{
    const std::vector<uint8_t> bytes = Bytes();
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

std::unique_ptr<CColorCode> CColorCode::FromBytes(const uint8_t* data, size_t size,
                                                  CodeFault* fault, int threads)
{
    // The head, then each plane's length against what is left, before a plane is read.
    if (size < 4 || std::memcmp(data, "TYX", 3) != 0 || (data[3] != 2 && data[3] != 3)) {
        ReportCodeFault(fault, CodeFault::NotCode);
        return nullptr;
    }
    if (size < kHeadSize) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return nullptr;
    }
    const int width = data[4] | (data[5] << 8), height = data[6] | (data[7] << 8);
    if (uint64_t(width) * height > CAdaptiveCode::kMaxPixels) {
        ReportCodeFault(fault, CodeFault::TooLarge);
        return nullptr;
    }
    if (width == 0 || height == 0 || data[8] > 1 || data[9] != kPlanes || data[14] != 0 ||
        data[15] != 0) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }
    const bool checksumMatches = Checksum(data, size) == (data[10] | (data[11] << 8));
    auto code = std::make_unique<CColorCode>();
    code->m_nWidth = static_cast<uint16_t>(width);
    code->m_nHeight = static_cast<uint16_t>(height);
    code->m_nEncodingTime = static_cast<uint16_t>(data[12] | (data[13] << 8));
    code->m_version = data[3];
    code->m_layout = static_cast<ChromaLayout>(data[8]);
    // A file cut short shows as a plane that runs past the end; any other mismatch of the
    // checksum is a changed file.
    const CodeFault cut = checksumMatches ? CodeFault::Damaged : CodeFault::EndsEarly;
    const CodeFault changed = checksumMatches ? CodeFault::Damaged : CodeFault::Checksum;
    // Every plane's length against the file first; then the planes, each on a thread of its
    // own (and its slices on more), the first refusal in plane order reported.
    size_t at = kHeadSize;
    size_t start[kPlanes], length[kPlanes];
    for (int p = 0; p < kPlanes; ++p) {
        if (size - at < kPlaneHeadSize) {
            ReportCodeFault(fault, cut);
            return nullptr;
        }
        const uint8_t* head = data + at;
        length[p] = static_cast<uint32_t>(head[4]) | (uint32_t(head[5]) << 8) |
                    (uint32_t(head[6]) << 16) | (uint32_t(head[7]) << 24);
        at += kPlaneHeadSize;
        if (length[p] > size - at) {
            ReportCodeFault(fault, cut);
            return nullptr;
        }
        start[p] = at;
        at += length[p];
    }
    if (!checksumMatches || at != size) {
        ReportCodeFault(fault, changed);
        return nullptr;
    }
    CodeFault faults[kPlanes] = {CodeFault::None, CodeFault::None, CodeFault::None};
    SplitWork(kPlanes, 1, threads, [&](size_t first, size_t last) {
        for (size_t p = first; p < last; ++p) {
            const int pw = p == 0 ? width : ChromaSide(width, code->m_layout);
            const int ph = p == 0 ? height : ChromaSide(height, code->m_layout);
            auto plane =
                CAdaptiveCode::FromPlane(code->m_version, pw, ph, data + start[p] - kPlaneHeadSize,
                                         data + start[p], length[p], true, &faults[p], threads);
            if (plane)
                code->m_planes[p] = std::move(*plane);
        }
    });
    for (const CodeFault planeFault : faults)
        if (planeFault != CodeFault::None) {
            ReportCodeFault(fault, planeFault);
            return nullptr;
        }
    ReportCodeFault(fault, CodeFault::None);
    return code;
}

std::unique_ptr<CCode> CColorCode::Clone() const
{
    return std::make_unique<CColorCode>(*this);
}

std::vector<std::string> CColorCode::Describe() const
{
    std::vector<std::string> lines;
    char line[160];
    std::snprintf(line, sizeof line,
                  "adaptive fractal code in colour (TYX version %d), %d x %d, YCbCr %s", m_version,
                  m_nWidth, m_nHeight, m_layout == ChromaLayout::Half ? "4:2:0" : "4:4:4");
    lines.push_back(line);
    std::snprintf(line, sizeof line, "%zu bytes: head %zu, planes %zu, %zu, %zu", FileSize(),
                  kHeadSize, kPlaneHeadSize + m_planes[0].m_body.size(),
                  kPlaneHeadSize + m_planes[1].m_body.size(),
                  kPlaneHeadSize + m_planes[2].m_body.size());
    lines.push_back(line);
    for (int p = 0; p < kPlanes; ++p) {
        const CAdaptiveCode& plane = m_planes[p];
        const std::string slices =
            plane.Sliced()
                ? " in " +
                      std::to_string(CAdaptiveCode::SliceCount(plane.m_nWidth, plane.m_nHeight)) +
                      " slices"
                : "";
        std::snprintf(line, sizeof line,
                      "plane %s, %d x %d, %zu bytes%s, %zu blocks:", kPlaneNames[p], plane.m_nWidth,
                      plane.m_nHeight, kPlaneHeadSize + plane.m_body.size(), slices.c_str(),
                      plane.m_leaves.size());
        lines.push_back(line);
        std::vector<std::string> own;
        plane.DescribeSettings(own);
        plane.DescribeBlocks(own);
        for (const std::string& text : own)
            lines.push_back("  " + text);
    }
    return lines;
}

std::vector<BlockMap> CColorCode::Maps() const
{
    std::vector<BlockMap> maps;
    for (int p = 0; p < kPlanes; ++p) {
        std::vector<BlockMap> own = m_planes[p].Maps();
        for (BlockMap& m : own) {
            m.plane = p;
            maps.push_back(std::move(m));
        }
    }
    return maps;
}

int CColorCode::DefaultPasses() const
{
    int passes = 0;
    for (const CAdaptiveCode& plane : m_planes)
        passes = std::max(passes, plane.DefaultPasses());
    return passes;
}

bool CColorCode::OffersScale(double scale) const
{
    for (const CAdaptiveCode& plane : m_planes)
        if (!plane.OffersScale(scale))
            return false;
    return true;
}

std::unique_ptr<CCodeDecoder> CColorCode::StartDecode(double scale, int threads) const
{
    uint16_t w, h;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, w) || !ScaledSide(m_nHeight, scale, h))
        return nullptr;
    return std::make_unique<CColorDecoder>(*this, ScaleLogOf(scale), threads);
}
