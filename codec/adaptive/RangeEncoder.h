#pragma once
// The writing half of the adaptive code's range coder (the reader is RangeDecoder.h).

#include "codec/adaptive/AdaptiveBins.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

// Carry-propagating range coder with 32-bit range. The first output byte is always 0 and is
// not stored; up to four trailing zero bytes are dropped (the reader reads zeros past the end).
class RangeEncoder {
public:
    static constexpr bool kReading = false;
    int Bit(Bin& b, int bit, int kind)
    {
        m_bits[kind] += BinCost(b, bit);
        const uint32_t bound = (m_range >> ProbabilityBits(b)) * b.p;
        if (bit) {
            m_low += bound;
            m_range -= bound;
        } else {
            m_range = bound;
        }
        Adapt(b, bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            ShiftLow();
        }
        return bit;
    }
    std::vector<uint8_t> Finish();
    const std::array<uint64_t, kKinds>& Bits() const { return m_bits; }
    size_t Bytes() const { return m_out.size() + m_cacheSize + 4; }

private:
    void ShiftLow();
    uint64_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    uint8_t m_cache = 0;
    uint64_t m_cacheSize = 1;
    std::vector<uint8_t> m_out;
    std::array<uint64_t, kKinds> m_bits{};
};

}  // namespace adaptive
