#include "codec/adaptive/AdaptiveFormat.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/ColorCode.h"
#include "codec/adaptive/PictureFileCode.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Encode and EncodeColor are the encoders' (AdaptiveEncoder.cpp, ColorEncoder.cpp), or the
// refusals of a library built to decode only (AdaptiveDecodeOnly.cpp).

namespace {

// The fields of a head that every version gives, from the container's head `read` (of
// versions 1 to 3 or of version 4); false, with `head` cleared, when `found` is a fault.
template <class Read>
bool FillHead(const CCodeFormat* format, int version, const Read& read, int defaultPasses,
              CodeFault found, CodeFault* fault, CodeHead& head)
{
    if (found != CodeFault::None) {
        ReportCodeFault(fault, found);
        head = CodeHead{};
        return false;
    }
    head.format = format;
    head.version = version;
    head.width = static_cast<uint16_t>(read.width);
    head.height = static_cast<uint16_t>(read.height);
    head.channels = read.planes;
    head.fullChroma = read.planes == 3 && read.layout == 1;
    head.defaultPasses = defaultPasses;
    head.encodingTime = read.encodingTime;
    return true;
}

}  // namespace

const CCodeFormat& AdaptiveFormat()
{
    static const CAdaptiveFormat format;
    return format;
}

uint64_t CAdaptiveFormat::MaxPixels() const
{
    return CAdaptiveCode::kMaxPixels;
}

uint64_t CAdaptiveFormat::EncodeMemory(uint32_t width, uint32_t height, int channels,
                                       const EncodeRequest& request) const
{
    // Grey peaks measured on 1 to 13 megapixels (the process included): 15 to 26 bytes a pixel
    // for a quality or a rate, 24 to 30 for a PSNR (its tries decode while the search is
    // kept), with a margin. Colour holds the encoders of its three planes at once, its RGB
    // raster and its planes (measured 53 to 57 bytes a pixel in 4:2:0 on 2 and 15 threads,
    // about 76 in 4:4:4).
    // The perceptual tuning's texture term keeps the search's domain sums, 8 bytes a luma pixel
    // (measured +8.4 on grey).
    const uint64_t pixels = uint64_t{width} * height;
    // An alpha plane (a version 4 file) is coded before the colour, and its samples, its
    // lossless stream and its code stay while the colour is coded: 8 bytes a pixel more.
    if (channels == 2 || channels == 4)
        return EncodeMemory(width, height, channels - 1, request) + pixels * 8;
    const uint64_t texture = request.tune == EncodeRequest::Tune::Perceptual ? 9 : 0;
    if (channels != 3)
        return pixels * ((request.target == EncodeRequest::Target::Psnr ? 34 : 28) + texture);
    const bool half = request.chroma == EncodeRequest::Chroma::Half;
    return pixels * (half ? 90 : 130);
}

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && head[3] >= 1 &&
           head[3] <= adaptive::kPictureVersion;
}

std::unique_ptr<CCode> CAdaptiveFormat::Read(CFile& file, CodeFault* fault, int threads) const
{
    const uint64_t length = file.GetLength();
    if (length < CAdaptiveCode::kHeadSize || length > (uint64_t(1) << 31)) {
        ReportCodeFault(
            fault, length < CAdaptiveCode::kHeadSize ? CodeFault::EndsEarly : CodeFault::TooLarge);
        return nullptr;
    }
    std::vector<uint8_t> bytes(length);
    file.Seek(0);
    if (file.Read(bytes.data(), static_cast<uint32_t>(length)) != length) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return nullptr;
    }
    return ReadBytes(bytes.data(), bytes.size(), fault, threads);
}

std::unique_ptr<CCode> CAdaptiveFormat::ReadBytes(const uint8_t* data, size_t size,
                                                  CodeFault* fault, int threads) const
{
    if (size < CAdaptiveCode::kHeadSize || size > (uint64_t(1) << 31)) {
        ReportCodeFault(
            fault, size < CAdaptiveCode::kHeadSize ? CodeFault::EndsEarly : CodeFault::TooLarge);
        return nullptr;
    }
    if (std::memcmp(data, "TYX", 3) == 0 && data[3] == adaptive::kPictureVersion)
        return CPictureCode::FromBytes(data, size, fault, threads);
    // Versions 2 and 3 through the container, grey as its case of one plane; the rest (version
    // 1, and the refusals) the grey reader's.
    if (std::memcmp(data, "TYX", 3) != 0 || (data[3] != 2 && data[3] != CAdaptiveCode::kSliced))
        return CAdaptiveCode::FromBytes(data, size, fault, threads);
    adaptive::ContainerHead head;
    adaptive::RecordWalk walk;
    const CodeFault read = adaptive::ReadContainer(data, size, head, walk);
    if (read != CodeFault::None) {
        ReportCodeFault(fault, read);
        return nullptr;
    }
    if (head.planes == 1)
        return CAdaptiveCode::FromRecord(head, walk.records[0], true, fault, threads);
    return CColorCode::FromRecords(head, walk, fault, threads);
}

bool CAdaptiveFormat::ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                               CodeFault* fault) const
{
    // The head's fields with the readers' rules (AdaptiveContainer.h); versions 2 and 3 also
    // need their first plane's record (24 bytes in all).
    const int version = data[3];
    if (version == adaptive::kPictureVersion)
        return ReadPictureHead(data, size, head, fault);
    const bool planed = version >= 2;
    if (size < CAdaptiveCode::kHeadSize + (planed ? CAdaptiveCode::kPlaneHeadSize : 0)) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return false;
    }
    adaptive::ContainerHead read;
    adaptive::PlaneRecord first;
    CodeFault found = CodeFault::None;
    int defaultPasses = 0;
    if (planed) {
        found = adaptive::ReadPlanesHead(data, read);
        // The planes' records as far as the bytes go: each one's settings, and of a whole
        // file no byte beyond the last plane.
        if (found == CodeFault::None) {
            const adaptive::RecordWalk walk = adaptive::WalkRecords(data, size, read);
            for (int p = 0; p < walk.count && found == CodeFault::None; ++p) {
                if (!adaptive::PlaneSettingsValid(walk.records[p].settings))
                    found = CodeFault::Damaged;
                defaultPasses = std::max(defaultPasses, int{walk.records[p].settings[1]});
            }
            if (!walk.cut && walk.end != size)
                found = CodeFault::Damaged;
        }
    } else {
        // The head alone: the body's checksum is the reader's to check.
        adaptive::ReadVersion1(data, CAdaptiveCode::kHeadSize, read, first);
        if (uint64_t(read.width) * read.height > CAdaptiveCode::kMaxPixels)
            found = CodeFault::TooLarge;
        else if (read.width == 0 || read.height == 0 ||
                 !adaptive::PlaneSettingsValid(first.settings))
            found = CodeFault::Damaged;
        defaultPasses = first.settings[1];
    }
    return FillHead(this, version, read, defaultPasses, found, fault, head);
}

bool CAdaptiveFormat::ReadPictureHead(const uint8_t* data, size_t size, CodeHead& head,
                                      CodeFault* fault) const
{
    // The head, the box table (within the first 41 bytes) and the records as far as the bytes
    // go: each adaptive record's settings, and of a whole file no byte beyond the last record.
    adaptive::PictureLayout layout;
    CodeFault found = adaptive::ReadPictureLayout(data, size, layout);
    int defaultPasses = layout.head.lossless ? 1 : 0;
    for (int r = 0; r < layout.count && found == CodeFault::None; ++r) {
        const adaptive::PictureRecord& record = layout.records[r];
        if (record.coding != adaptive::Coding::Adaptive)
            continue;
        if (!adaptive::PlaneSettingsValid(record.settings))
            found = CodeFault::Damaged;
        defaultPasses = std::max(defaultPasses, int{record.settings[1]});
    }
    if (found == CodeFault::None && !layout.cut && layout.end != size)
        found = CodeFault::Damaged;
    const adaptive::PictureHead& read = layout.head;
    if (!FillHead(this, adaptive::kPictureVersion, read, defaultPasses, found, fault, head))
        return false;
    head.depth = read.depth;
    head.alpha = read.alpha;
    head.lossless = read.lossless;
    head.iccBytes = layout.boxes[0].length;
    head.exifBytes = layout.boxes[1].length;
    head.xmpBytes = layout.boxes[2].length;
    return true;
}

bool CAdaptiveFormat::OffersScale(const CodeHead& head, double scale) const
{
    CAdaptiveCode code;
    code.m_nWidth = head.width;
    code.m_nHeight = head.height;
    return code.OffersScale(scale);
}
