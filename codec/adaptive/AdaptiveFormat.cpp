#include "codec/adaptive/AdaptiveFormat.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/ColorCode.h"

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
    // Peaks measured on 0.25 to 4 megapixels, every target and up to 15 threads: 46 to 58
    // bytes a pixel of a plane (a rate or PSNR run keeps its best and nearest codes), with a
    // margin; colour holds the encoders of its three planes at once (4:2:0: 93 to 103 bytes a
    // pixel of the picture, 4:4:4: about 180), its RGB raster and its planes.
    const uint64_t pixels = uint64_t{width} * height;
    if (channels != 3)
        return pixels * 64;
    const bool half = request.chroma == EncodeRequest::Chroma::Half;
    return pixels * (half ? 110 : 3 * 64 + 6);
}

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && (head[3] == 1 || head[3] == 2);
}

std::unique_ptr<CCode> CAdaptiveFormat::Read(CFile& file, CodeFault* fault) const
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
    if (bytes[3] == 2)
        return CColorCode::FromBytes(bytes.data(), bytes.size(), fault);
    return CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), fault);
}
