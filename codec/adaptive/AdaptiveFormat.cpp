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

bool CAdaptiveFormat::Recognises(const uint8_t* head, size_t length) const
{
    return length >= 4 && std::memcmp(head, "TYX", 3) == 0 && (head[3] == 1 || head[3] == 2);
}

std::unique_ptr<CCode> CAdaptiveFormat::Read(CFile& file) const
{
    const uint64_t length = file.GetLength();
    if (length < CAdaptiveCode::kHeadSize || length > (uint64_t(1) << 31))
        return nullptr;
    std::vector<uint8_t> bytes(length);
    file.Seek(0);
    if (file.Read(bytes.data(), static_cast<uint32_t>(length)) != length)
        return nullptr;
    if (bytes[3] == 2)
        return CColorCode::FromBytes(bytes.data(), bytes.size());
    return CAdaptiveCode::FromBytes(bytes.data(), bytes.size());
}
