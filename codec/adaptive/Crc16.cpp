#include "codec/adaptive/Crc16.h"

#include <array>

namespace {

// The register after shifting each byte value through it alone: eight steps a byte become one.
const std::array<uint16_t, 256>& Table()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            uint16_t crc = static_cast<uint16_t>(v << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            t[v] = crc;
        }
        return t;
    }();
    return table;
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc)
{
    const std::array<uint16_t, 256>& t = Table();
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[(crc >> 8) ^ data[i]]);
    return crc;
}
