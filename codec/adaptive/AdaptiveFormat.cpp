#include "codec/adaptive/AdaptiveFormat.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/ColorCode.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Encode and EncodeColor are the encoders' (AdaptiveEncoder.cpp, ColorEncoder.cpp), or the
// refusals of a library built to decode only (AdaptiveDecodeOnly.cpp).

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
    const uint64_t pixels = uint64_t{width} * height;
    if (channels != 3)
        return pixels * (request.target == EncodeRequest::Target::Psnr ? 34 : 28);
    const bool half = request.chroma == EncodeRequest::Chroma::Half;
    return pixels * (half ? 90 : 130);
}

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && head[3] >= 1 && head[3] <= 3;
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
    if (data[3] == 2 || (data[3] == 3 && data[9] == CColorCode::kPlanes))
        return CColorCode::FromBytes(data, size, fault, threads);
    return CAdaptiveCode::FromBytes(data, size, fault, threads);
}

namespace {

// The four bytes of a plane's settings within the reader's ranges (CAdaptiveCode::FromPlane).
bool SettingsValid(const uint8_t* s)
{
    const int flags = s[0], passes = s[1], contrastBits = s[3] & 15, radius = s[3] >> 4;
    return !((flags & 1) == 0 && (flags >> 6) != 0) && passes >= 1 && passes <= 64 &&
           contrastBits >= 1 && contrastBits <= 4 && radius >= 1;
}

}  // namespace

bool CAdaptiveFormat::ReadHead(const uint8_t* data, size_t size, CodeHead& head,
                               CodeFault* fault) const
{
    // The head's fields with the readers' rules (AdaptiveCode.h, ColorCode.h); versions 2 and
    // 3 also need their first plane's record (24 bytes in all).
    const int version = data[3];
    const bool planed = version >= 2;
    if (size < CAdaptiveCode::kHeadSize + (planed ? CAdaptiveCode::kPlaneHeadSize : 0)) {
        ReportCodeFault(fault, CodeFault::EndsEarly);
        return false;
    }
    const int width = data[4] | (data[5] << 8), height = data[6] | (data[7] << 8);
    if (uint64_t(width) * height > CAdaptiveCode::kMaxPixels) {
        ReportCodeFault(fault, CodeFault::TooLarge);
        return false;
    }
    const int planes = version == 1 ? 1 : data[9];
    bool valid = width > 0 && height > 0;
    if (version == 1)
        valid = valid && SettingsValid(data + 8);
    else
        valid = valid && (planes == 3 || (version == 3 && planes == 1)) &&
                data[8] <= (planes == 3 ? 1 : 0) && data[14] == 0 && data[15] == 0;
    head.format = this;
    head.version = version;
    head.width = static_cast<uint16_t>(width);
    head.height = static_cast<uint16_t>(height);
    head.channels = planes;
    head.fullChroma = planes == 3 && data[8] == 1;
    head.defaultPasses = version == 1 ? data[9] : 0;
    head.encodingTime = static_cast<uint16_t>(version == 1 ? data[14] | (data[15] << 8)
                                                           : data[12] | (data[13] << 8));
    // The planes' records as far as the bytes go: each one's settings, and of a whole file no
    // byte beyond the last plane.
    size_t at = CAdaptiveCode::kHeadSize;
    int walked = 0;
    for (; valid && planed && walked < planes && size - at >= CAdaptiveCode::kPlaneHeadSize;
         ++walked) {
        const uint8_t* record = data + at;
        valid = SettingsValid(record);
        head.defaultPasses = std::max(head.defaultPasses, int{record[1]});
        const uint64_t length = record[4] | (uint32_t(record[5]) << 8) |
                                (uint32_t(record[6]) << 16) | (uint32_t(record[7]) << 24);
        at += CAdaptiveCode::kPlaneHeadSize;
        if (length > size - at) {
            at = size;
            ++walked;
            break;  // a prefix: the rest lies beyond the bytes given
        }
        at += length;
    }
    if (valid && planed && walked == planes && at != size)
        valid = false;
    if (!valid) {
        ReportCodeFault(fault, CodeFault::Damaged);
        head = CodeHead{};
        return false;
    }
    return true;
}

bool CAdaptiveFormat::OffersScale(const CodeHead& head, double scale) const
{
    CAdaptiveCode code;
    code.m_nWidth = head.width;
    code.m_nHeight = head.height;
    return code.OffersScale(scale);
}
