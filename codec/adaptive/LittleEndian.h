#pragma once
// The little-endian numbers of the containers: read from and written to bytes the caller has
// checked are there.

#include <cstdint>

namespace adaptive {

inline uint32_t ReadU16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (uint32_t(p[1]) << 8);
}

inline uint32_t ReadU32(const uint8_t* p)
{
    return ReadU16(p) | (ReadU16(p + 2) << 16);
}

inline void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

}  // namespace adaptive
