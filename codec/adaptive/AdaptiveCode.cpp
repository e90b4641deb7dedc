#include "codec/adaptive/AdaptiveCode.h"

#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveFormat.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/AdaptiveTransform.h"
#include "codec/adaptive/AdaptiveZoom.h"
#include "codec/adaptive/LittleEndian.h"
#include "codec/adaptive/RangeDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace adaptive;

const CCodeFormat& CAdaptiveCode::Format() const
{
    return AdaptiveFormat();
}

namespace adaptive {

// The contexts adapt from their starting state, so a stream decodes properly only from the model
// set it was coded with. That is why the choice hangs on the version alone: kMixed from version 3
// on, kFirst below.
std::unique_ptr<Models> StartModels(int version)
{
    return std::make_unique<Models>(version >= CAdaptiveCode::kSliced ? ModelSet::kMixed
                                                                      : ModelSet::kFirst);
}

namespace {

// The scale of the small decode the adaptive codes read on this thread are read for (1: none).
thread_local double tSmallDecode = 1;

}  // namespace

SmallDecodeRead::SmallDecodeRead(double scale) : m_previous(tSmallDecode)
{
    tSmallDecode = scale;
}

SmallDecodeRead::~SmallDecodeRead()
{
    tSmallDecode = m_previous;
}

double SmallDecodeRead::Scale()
{
    return tSmallDecode;
}

}  // namespace adaptive

namespace {

// What reading one stream found.
struct StreamRead {
    // Also set on an overrun, so that one flag ends the loops of ReadStream.
    bool bad = false;      // a symbol out of its range
    bool overrun = false;  // read past the end
    bool allRead = false;  // every byte of the stream read
    std::array<uint64_t, kKinds> bits{};
};

// The residuals of the leaves [first, end) of `tree`, read with their levels, as their 4 x 4
// cells' means (InverseResidualMeans) appended to `means`: each leaf's residualStart then
// points there, and the levels are given back.
void KeepCellMeans(TreeCursor& tree, size_t first, int step8, std::vector<int32_t>& means)
{
    for (size_t i = first; i < tree.leaves.size(); ++i) {
        Leaf& l = tree.leaves[i];
        if (!l.residualCount)
            continue;
        if (l.lw == kMinLog && l.lh == kMinLog) {
            // One cell, whose mean is the DC, which a residual never holds.
            l.residualStart = CAdaptiveCode::kNoCellMeans;
            continue;
        }
        const size_t at = means.size();
        means.resize(at + (size_t(1) << (l.lw + l.lh - 4)));
        InverseResidualMeans(l.lw, l.lh, &tree.levels[l.residualStart], l.residualCount, step8,
                             &means[at]);
        // Most residuals, those of every 4 x 4 leaf among them, leave the cells' means as
        // they were: those keep no means.
        if (std::all_of(means.begin() + static_cast<std::ptrdiff_t>(at), means.end(),
                        [](int32_t v) { return v == 0; })) {
            means.resize(at);
            l.residualStart = CAdaptiveCode::kNoCellMeans;
        } else {
            l.residualStart = static_cast<uint32_t>(at);
        }
    }
    tree.levels.clear();
}

// Reads the roots of rows [top, bottom) of a plane from one stream, appending to `tree`.
// Leaves grow with the decoded stream only, which the end of the stream bounds. With `means`,
// each root's residuals are kept as their cell means there (KeepCellMeans), not as levels.
StreamRead ReadStream(int version, const uint8_t* data, size_t size, const Params& p,
                      const Lattice& lattice, int top, int bottom, TreeCursor& tree,
                      std::vector<int32_t>* means = nullptr)
{
    StreamRead read;
    RangeDecoder decoder(data, size);
    auto models = StartModels(version);
    MeanGrid grid(lattice.width, bottom - top, top);
    for (int y = top; y < bottom && !read.bad; y += kRoot)
        for (int x = 0; x < lattice.width && !read.bad; x += kRoot) {
            const size_t first = tree.leaves.size();
            CodeRoot(decoder, *models, grid, p, lattice, x, y, tree, read.bad);
            if (decoder.Overrun())
                read.bad = read.overrun = true;
            if (means && !read.bad) {
                KeepCellMeans(tree, first, p.ResidualStep8(), *means);
                tree.splits.clear();  // nothing a decode takes
            }
        }
    read.overrun = read.overrun || decoder.Overrun();
    read.allRead = decoder.AllRead();
    read.bits = decoder.Bits();
    return read;
}

// A plane record's four settings bytes (already checked) as the code's parameters.
Params ParamsOfSettings(const uint8_t* settings)
{
    const int flags = settings[0];
    Params p;
    p.deblock = flags & 1;
    p.deblockStrength = flags >> 6;
    p.stepShift = (flags >> 1) & 3;
    p.residualShift = (flags >> 3) & 7;
    p.passes = settings[1];
    p.meanQ = settings[2];
    p.contrastBits = settings[3] & 15;
    p.radius = settings[3] >> 4;
    return p;
}

// What reading a plane's body found: a framing fault (a length past the body), or how its
// streams ended, and their partition in coding order.
struct BodyRead {
    CodeFault framing = CodeFault::None;
    bool bad = false, ranOut = false, allRead = true;
    std::array<uint64_t, kKinds> bits{};
};

// The body of a version 3 plane: the restoration's stream first, whole and nothing after it;
// then the slices' lengths, checked against the body before any is read; then each slice on
// its own, on threads, and their partitions joined in order into `tree` (only when every slice
// read whole and the file's checksum matches: otherwise the reading only tells the fault).
BodyRead ReadSlicedBody(const uint8_t* body, size_t bodySize, int width, int height,
                        const Params& p, const Lattice& lattice, bool checksumMatches, int threads,
                        TreeCursor& tree, std::vector<int32_t>* means)
{
    BodyRead out;
    const CodeFault cut = checksumMatches ? CodeFault::Damaged : CodeFault::EndsEarly;
    const size_t restore = bodySize >= 2 ? body[0] | (size_t(body[1]) << 8) : 0;
    if (bodySize < 2 || restore > bodySize - 2) {
        out.framing = cut;
        return out;
    }
    RestoreParams filter;  // read only to check it: the body's bytes hold it (Restoration)
    if (restore > 0)
        out.bad = !ReadRestoreStream(body + 2, restore, width, height, filter);
    body += 2 + restore;
    bodySize -= 2 + restore;
    const size_t slices = static_cast<size_t>(CAdaptiveCode::SliceCount(width, height));
    const size_t table = 4 * (slices - 1);
    if (table > bodySize) {
        out.framing = cut;
        return out;
    }
    std::vector<size_t> start(slices + 1);
    start[0] = table;
    for (size_t i = 0; i + 1 < slices; ++i) {
        const uint32_t length = ReadU32(body + 4 * i);
        if (length > bodySize - start[i]) {
            out.framing = cut;
            return out;
        }
        start[i + 1] = start[i] + length;
    }
    start[slices] = bodySize;
    struct Slice {
        std::vector<uint8_t> splits;
        std::vector<Leaf> leaves;
        std::vector<int16_t> levels;
        std::vector<int32_t> means;
        StreamRead read;
    };
    std::vector<Slice> parts(slices);
    const int rows = CAdaptiveCode::SliceRows(width, height) * kRoot;
    SplitWork(slices, 1, threads, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            Slice& s = parts[i];
            TreeCursor sliceTree{s.splits, s.leaves, s.levels};
            const int top = static_cast<int>(i) * rows;
            s.read = ReadStream(CAdaptiveCode::kSliced, body + start[i], start[i + 1] - start[i], p,
                                lattice, top, std::min(lattice.height, top + rows), sliceTree,
                                means ? &s.means : nullptr);
        }
    });
    size_t leaves = 0, splits = 0, levels = 0, cellMeans = 0;
    for (const Slice& s : parts) {
        out.bad = out.bad || s.read.bad;
        out.allRead = out.allRead && s.read.allRead;
        out.ranOut = out.ranOut || (s.read.allRead && (s.read.bad || s.read.overrun));
        leaves += s.leaves.size();
        splits += s.splits.size();
        levels += s.levels.size();
        cellMeans += s.means.size();
        for (int k = 0; k < kKinds; ++k)
            out.bits[k] += s.read.bits[k];
    }
    if (checksumMatches && !out.bad && out.allRead) {
        tree.leaves.reserve(leaves);
        tree.splits.reserve(splits);
        tree.levels.reserve(levels);
        if (means)
            means->reserve(cellMeans);
        for (Slice& s : parts) {
            const uint32_t base = static_cast<uint32_t>(means ? means->size() : tree.levels.size());
            for (Leaf& l : s.leaves)
                if (!means || l.residualStart != CAdaptiveCode::kNoCellMeans)
                    l.residualStart += base;
            tree.leaves.insert(tree.leaves.end(), s.leaves.begin(), s.leaves.end());
            tree.splits.insert(tree.splits.end(), s.splits.begin(), s.splits.end());
            tree.levels.insert(tree.levels.end(), s.levels.begin(), s.levels.end());
            if (means)
                means->insert(means->end(), s.means.begin(), s.means.end());
            // Each slice's share given back once joined: the partition is held about once.
            s = Slice{};
        }
    }
    return out;
}

}  // namespace

int CAdaptiveCode::SliceRows(int width, int height)
{
    (void)height;
    // Pixels in one row of roots, with the width rounded up to whole roots; the width must be
    // positive, as this is a divisor below. For a width of 1920 that is 60 roots of 1024 pixels,
    // 61440, and 2^20 / 61440 rounded up gives 18 rows a slice.
    const int64_t row = int64_t((width + kRoot - 1) / kRoot) * kRoot * kRoot;
    return static_cast<int>(std::max<int64_t>(1, ((int64_t(1) << 20) + row - 1) / row));
}

int CAdaptiveCode::SliceCount(int width, int height)
{
    // Both divisions round up, so the last slice may hold fewer rows. At 1920 x 1080 there are 34
    // root rows at 18 a slice, which makes 2 slices of 18 and 16 rows. FromPlane derives the count
    // the same way, because the file does not store it, so a change of this rule makes existing
    // files unreadable.
    const int rows = (height + kRoot - 1) / kRoot, per = SliceRows(width, height);
    return (rows + per - 1) / per;
}

void CAdaptiveCode::SetSlices(const std::vector<std::vector<uint8_t>>& slices)
{
    m_body.assign(2 + 4 * (slices.size() - 1), 0);
    for (size_t i = 0; i + 1 < slices.size(); ++i)
        PutU32(&m_body[2 + 4 * i], static_cast<uint32_t>(slices[i].size()));
    for (const std::vector<uint8_t>& slice : slices)
        m_body.insert(m_body.end(), slice.begin(), slice.end());
}

// Counts the two length bytes as well, so a sliced body with no filter gives 2. A version 1 body
// has no such prefix and gives 0.
size_t CAdaptiveCode::RestoreBytes() const
{
    if (!Sliced() || m_body.size() < 2)
        return 0;
    return 2 + (m_body[0] | (size_t(m_body[1]) << 8));
}

void CAdaptiveCode::SetRestore(std::vector<uint8_t> stream)
{
    // A description too long for its length field (beyond any picture's need) is left out.
    if (stream.size() > 0xFFFF)
        stream.clear();
    const size_t old = RestoreBytes();
    std::vector<uint8_t> body(2 + stream.size());
    body[0] = static_cast<uint8_t>(stream.size());
    body[1] = static_cast<uint8_t>(stream.size() >> 8);
    std::copy(stream.begin(), stream.end(), body.begin() + 2);
    body.insert(body.end(), m_body.begin() + static_cast<std::ptrdiff_t>(old), m_body.end());
    m_body = std::move(body);
}

RestoreParams CAdaptiveCode::Restoration() const
{
    RestoreParams params;
    const size_t bytes = RestoreBytes();
    if (bytes > 2 && bytes <= m_body.size() &&
        !ReadRestoreStream(m_body.data() + 2, bytes - 2, m_nWidth, m_nHeight, params))
        params = RestoreParams{};
    return params;
}

PlaneOut CAdaptiveCode::PlaneBytes() const
{
    PlaneOut plane;
    SettingsBytes(plane.settings.data());
    plane.body = &m_body;
    return plane;
}

std::vector<uint8_t> CAdaptiveCode::Bytes() const
{
    if (m_cellMeans)
        return {};  // read for a small decode: its body is not held
    ContainerHead head;
    head.version = Sliced() ? kSliced : 1;
    head.width = m_nWidth;
    head.height = m_nHeight;
    head.planes = 1;
    head.encodingTime = m_nEncodingTime;
    const PlaneOut plane = PlaneBytes();
    return Sliced() ? WriteContainer(head, &plane) : WriteVersion1(head, plane);
}

// Packs the fields without masking, so each must be within its width or it spills into its
// neighbour. With deblocking on, stepShift 1, residualShift 2 and strength 1 the first byte is 1 +
// 2 + 16 + 64 = 83; contrastBits 3 and radius 7 make the last one 3 + 112 = 115. FromPlane undoes
// exactly this layout, so the two must change together.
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
    if (m_cellMeans)
        return false;  // read for a small decode: its body is not held
    const std::vector<uint8_t> bytes = Bytes();
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

std::unique_ptr<CAdaptiveCode> CAdaptiveCode::FromBytes(const uint8_t* data, size_t size,
                                                        CodeFault* fault, int threads)
{
    // The head first: every field in its range before anything is allocated.
    if (size < 3 || std::memcmp(data, "TYX", 3) != 0 || (size >= 4 && data[3] == 0)) {
        ReportCodeFault(fault, CodeFault::NotCode);
        return nullptr;
    }
    if (size >= 4 && data[3] != 1 && data[3] != kSliced) {
        ReportCodeFault(fault, CodeFault::NewerVersion);
        return nullptr;
    }
    if (size < kHeadSize) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return nullptr;
    }
    ContainerHead head;
    if (data[3] == kSliced) {
        RecordWalk walk;
        const CodeFault read = ReadContainer(data, size, head, walk, 1);
        if (read != CodeFault::None) {
            ReportCodeFault(fault, read);
            return nullptr;
        }
        return FromRecord(head, walk.records[0], true, fault, threads);
    }
    PlaneRecord plane;
    const bool checksumMatches = ReadVersion1(data, size, head, plane);
    return FromRecord(head, plane, checksumMatches, fault, 0);
}

std::unique_ptr<CAdaptiveCode> CAdaptiveCode::FromRecord(const ContainerHead& head,
                                                         const PlaneRecord& plane,
                                                         bool checksumMatches, CodeFault* fault,
                                                         int threads)
{
    auto code = FromPlane(head.version, head.width, head.height, plane.settings, plane.body,
                          plane.length, checksumMatches, fault, threads);
    if (code)
        code->m_nEncodingTime = head.encodingTime;
    return code;
}

std::unique_ptr<CAdaptiveCode> CAdaptiveCode::FromPlane(int version, int width, int height,
                                                        const uint8_t* settings,
                                                        const uint8_t* body, size_t bodySize,
                                                        bool checksumMatches, CodeFault* fault,
                                                        int threads)
{
    if (uint64_t(width) * height > kMaxPixels) {
        ReportCodeFault(fault, CodeFault::TooLarge);
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        !PlaneSettingsValid(settings)) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }

    auto code = std::make_unique<CAdaptiveCode>();
    code->m_nWidth = static_cast<uint16_t>(width);
    code->m_nHeight = static_cast<uint16_t>(height);
    code->m_version = version >= kSliced ? kSliced : 1;
    code->m_params = ParamsOfSettings(settings);
    const Params& p = code->m_params;
    // Read for a decode at a quarter or less: of the body only the restoration's stream is
    // kept (Restoration), and the residuals as the cell means that decode takes of them.
    code->m_cellMeans = tSmallDecode <= 0.25;
    std::vector<int32_t>* means = code->m_cellMeans ? &code->m_means : nullptr;
    if (!code->m_cellMeans) {
        code->m_body.assign(body, body + bodySize);
    } else if (code->Sliced() && bodySize >= 2) {
        const size_t restore = 2 + (body[0] | (size_t(body[1]) << 8));
        code->m_body.assign(body, body + std::min(restore, bodySize));
    }

    // A body whose checksum fails is still decoded, only to tell a cut file (its stream runs
    // out) from a changed one.
    const Lattice lattice{code->PaddedWidth(), code->PaddedHeight(), p.radius, p.stepShift};
    TreeCursor tree{code->m_splits, code->m_leaves, code->m_levels};
    BodyRead read;
    if (!code->Sliced()) {
        const StreamRead stream =
            ReadStream(1, body, bodySize, p, lattice, 0, lattice.height, tree, means);
        read.bad = stream.bad;
        read.allRead = stream.allRead;
        read.ranOut = stream.allRead && (stream.bad || stream.overrun);
        read.bits = stream.bits;
    } else {
        read = ReadSlicedBody(body, bodySize, width, height, p, lattice, checksumMatches, threads,
                              tree, means);
        if (read.framing != CodeFault::None) {
            ReportCodeFault(fault, read.framing);
            return nullptr;
        }
    }
    code->m_bits = read.bits;
    if (!checksumMatches) {
        ReportCodeFault(fault, read.ranOut ? CodeFault::EndsEarly : CodeFault::Checksum);
        return nullptr;
    }
    if (read.bad || !read.allRead) {
        ReportCodeFault(fault, CodeFault::Damaged);
        return nullptr;
    }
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
    std::snprintf(line, sizeof line, "adaptive fractal code (TYX version %d), %d x %d",
                  Sliced() ? kSliced : 1, m_nWidth, m_nHeight);
    lines.push_back(line);
    DescribeSettings(lines);
    // 16 bytes for version 1, and 24 for version 3, whose plane head is counted too.
    const size_t head = FileSize() - m_body.size();
    if (Sliced())
        std::snprintf(line, sizeof line, "%zu bytes: head %zu, body %zu in %d slices", FileSize(),
                      head, m_body.size(), SliceCount(m_nWidth, m_nHeight));
    else
        std::snprintf(line, sizeof line, "%zu bytes: head %zu, body %zu", FileSize(), head,
                      m_body.size());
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
    const RestoreParams restore = Restoration();
    if (!restore.enabled && !restore.wiener)
        return;
    const auto on = [](const std::vector<uint8_t>& flags) {
        return std::count_if(flags.begin(), flags.end(), [](uint8_t v) { return v != 0; });
    };
    std::snprintf(line, sizeof line,
                  "restoration filter (%zu bytes): deringing %s (damping %d, %d presets, %d of %zu "
                  "regions), second stage %s (%d classes, %d regions)",
                  RestoreBytes() - 2, restore.enabled ? "on" : "off", restore.damping,
                  restore.presets - 1, static_cast<int>(on(restore.index)), restore.index.size(),
                  restore.wiener ? "on" : "off", restore.activityClasses * restore.directionClasses,
                  static_cast<int>(on(restore.wienerOn)));
    lines.push_back(line);
}

void CAdaptiveCode::DescribeBlocks(std::vector<std::string>& lines) const
{
    char line[160];
    // By shape: flat leaves, maps, and leaves of either type with a residual. The third overlaps
    // the first two, so only those two add up to the number of leaves. `fractal` serves as the
    // index and must be 0 or 1.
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
        // m_bits is in 1/256 bit, so a stored 2560 prints as 10 bits.
        std::snprintf(line, sizeof line, "bits %-9s %10.0f", KindName(k), m_bits[k] / 256.0);
        lines.push_back(line);
    }
}

std::vector<BlockMap> CAdaptiveCode::Maps() const
{
    std::vector<BlockMap> maps;
    maps.reserve(m_leaves.size());
    for (const Leaf& l : m_leaves) {
        // Leaves are dropped only when they start outside the picture. In a picture 100 wide,
        // padded to 128, a leaf at x = 96 is kept at its full width, even past the edge, and one
        // at x = 112 is skipped. DescribeBlocks counts both, so its totals can exceed the number
        // of maps.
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
            // Twice the block's own sides without swapping them, which holds for turned domains
            // too: a block that is not square uses only isometries that keep its shape.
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
    if (scale != 0.125 && scale != 0.25 && scale != 0.5 && scale != 1 && scale != 2 && scale != 4)
        return false;
    if (m_cellMeans && (scale > 0.25 || m_meansTaken))
        return false;  // read for a small decode: the levels are not held, or it is done
    // The decoder holds 8 bytes a pixel of the padded raster: at no scale more pixels than a
    // code may have at its own size.
    const double padded = scale * PaddedWidth() * scale * PaddedHeight();
    return padded <= static_cast<double>(kMaxPixels);
}

std::unique_ptr<CCodeDecoder> CAdaptiveCode::StartDecode(double scale, int threads) const
{
    uint16_t w, h;
    if (!OffersScale(scale) || !ScaledSide(m_nWidth, scale, w) || !ScaledSide(m_nHeight, scale, h))
        return nullptr;
    const int scaleLog = ScaleLogOf(scale);
    if (scaleLog > 0)
        return std::make_unique<CAdaptiveZoomDecoder>(*this, scaleLog, threads);
    return std::make_unique<CAdaptiveDecoder>(*this, scaleLog, threads);
}
