/*
 * Holds a colour picture as three separately coded planes, and writes, reads, describes and
 * decodes them as one code. Bytes gathers the head and each plane's bytes into a container;
 * FromBytes goes the other way, checking the signature and head before FromRecords decodes the
 * planes in parallel. A load yields either a whole code or null with a fault, so no partly read
 * picture reaches the caller. Questions about the whole picture, such as its size, passes or
 * scales, are answered by asking the planes and combining their answers.
 */
#include "codec/adaptive/ColorCode.h"

#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/ColorDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace adaptive;

namespace {

// In the order of m_planes: index 0 is the plane kept at the picture's full size, 1 and 2 those
// sized by the chroma layout.
const char* const kPlaneNames[3] = {"Y", "Cb", "Cr"};

}  // namespace

const CCodeFormat& CColorCode::Format() const
{
    return AdaptiveFormat();
}

size_t CColorCode::FileSize() const
{
    // Only the bodies are summed here; ContainerSize accounts for the rest from the version and
    // plane count, so the size is known without building the bytes.
    size_t bodies = 0;
    for (const CAdaptiveCode& plane : m_planes)
        bodies += plane.m_body.size();
    return ContainerSize(m_version, kPlanes, bodies);
}

std::vector<uint8_t> CColorCode::Bytes() const
{
    ContainerHead head;
    head.version = m_version;
    head.width = m_nWidth;
    head.height = m_nHeight;
    head.layout = static_cast<int>(m_layout);
    head.planes = kPlanes;
    head.encodingTime = m_nEncodingTime;
    PlaneOut planes[kPlanes];
    for (int p = 0; p < kPlanes; ++p)
        planes[p] = m_planes[p].PlaneBytes();
    return WriteContainer(head, planes);
}

bool CColorCode::Write(CFile& file)
{
    const std::vector<uint8_t> bytes = Bytes();
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

// The size test comes first so that the signature and version byte are never read past the end.
// Three bytes "TYX" are therefore NotCode, while the same three followed by a 2 and nothing more
// are EndsEarly.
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
    ContainerHead head;
    RecordWalk walk;
    const CodeFault read = ReadContainer(data, size, head, walk, kPlanes);
    if (read != CodeFault::None) {
        ReportCodeFault(fault, read);
        return nullptr;
    }
    return FromRecords(head, walk, fault, threads);
}

std::unique_ptr<CColorCode> CColorCode::FromRecords(const ContainerHead& head,
                                                    const RecordWalk& walk, CodeFault* fault,
                                                    int threads)
{
    auto code = std::make_unique<CColorCode>();
    // These are set before the work is split, because the planes' threads read m_version and
    // m_layout.
    code->m_nWidth = static_cast<uint16_t>(head.width);
    code->m_nHeight = static_cast<uint16_t>(head.height);
    code->m_nEncodingTime = head.encodingTime;
    code->m_version = head.version;
    code->m_layout = static_cast<ChromaLayout>(head.layout);
    // The planes, each on a thread of its own (and its slices on more), the first refusal in
    // plane order reported.
    CodeFault faults[kPlanes] = {CodeFault::None, CodeFault::None, CodeFault::None};
    const double small = SmallDecodeRead::Scale();  // the caller's, on the planes' threads too
    SplitWork(kPlanes, 1, threads, [&](size_t first, size_t last) {
        const SmallDecodeRead read(small);
        for (size_t p = first; p < last; ++p) {
            const int pw = p == 0 ? head.width : ChromaSide(head.width, code->m_layout);
            const int ph = p == 0 ? head.height : ChromaSide(head.height, code->m_layout);
            const PlaneRecord& record = walk.records[p];
            auto plane =
                CAdaptiveCode::FromPlane(code->m_version, pw, ph, record.settings, record.body,
                                         record.length, true, &faults[p], threads);
            // Each p is handled by one thread, which writes only m_planes[p] and faults[p], so no
            // lock is needed. Whether the load succeeds is decided from faults once all threads
            // are done.
            if (plane)
                code->m_planes[p] = std::move(*plane);
        }
    });
    for (const CodeFault planeFault : faults)
        if (planeFault != CodeFault::None) {
            ReportCodeFault(fault, planeFault);
            return nullptr;
        }
    // Success is reported too, so a fault variable used for an earlier load does not keep its old
    // value.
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
        // Kept in a named string so that the pointer from c_str() stays valid through the snprintf
        // below; for an unsliced plane it is empty and adds nothing to the line.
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
        // Collected apart from lines so that the plane's own text can be indented under its
        // heading.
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
            // Once the maps are in one list, this index is what tells which plane each came from.
            m.plane = p;
            maps.push_back(std::move(m));
        }
    }
    return maps;
}

int CColorCode::DefaultPasses() const
{
    // The largest count wins, as all planes are decoded together: planes wanting 8, 10 and 9
    // passes give 10.
    int passes = 0;
    for (const CAdaptiveCode& plane : m_planes)
        passes = std::max(passes, plane.DefaultPasses());
    return passes;
}

bool CColorCode::OffersScale(double scale) const
{
    // One plane's refusal is enough to refuse the scale for the picture.
    for (const CAdaptiveCode& plane : m_planes)
        if (!plane.OffersScale(scale))
            return false;
    return true;
}

std::unique_ptr<CCodeDecoder> CColorCode::StartDecode(double scale, int threads) const
{
    // w and h serve only the check that both scaled sides can be had; the decoder is given the
    // scale's logarithm instead, taken after the scale has been accepted.
    uint16_t w, h;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, w) || !ScaledSide(m_nHeight, scale, h))
        return nullptr;
    return std::make_unique<CColorDecoder>(*this, ScaleLogOf(scale), threads);
}
