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
    if (bytes[3] == 2 || (bytes[3] == 3 && bytes[9] == CColorCode::kPlanes))
        return CColorCode::FromBytes(bytes.data(), bytes.size(), fault, threads);
    return CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), fault, threads);
}
