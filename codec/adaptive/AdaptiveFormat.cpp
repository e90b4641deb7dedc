#include "codec/adaptive/AdaptiveFormat.h"

#include "codec/adaptive/AdaptiveCode.h"

#include <cstring>
#include <vector>

// Encode is the encoder's (AdaptiveEncoder.cpp), or the refusal of a library built to decode
// only (AdaptiveDecodeOnly.cpp).

const CCodeFormat& AdaptiveFormat()
{
    static const CAdaptiveFormat format;
    return format;
}

uint64_t CAdaptiveFormat::MaxPixels() const
{
    return CAdaptiveCode::kMaxPixels;
}

uint64_t CAdaptiveFormat::EncodeMemory(uint32_t width, uint32_t height,
                                       const EncodeRequest& request) const
{
    (void)request;
    // Peaks measured on 0.25 to 4 megapixels: 46 to 50 bytes a pixel whatever the target
    // (a rate or PSNR run keeps its best and nearest codes), with a margin.
    return uint64_t{width} * height * 52;
}

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && head[3] == 1;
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
    return CAdaptiveCode::FromBytes(bytes.data(), bytes.size(), fault);
}
