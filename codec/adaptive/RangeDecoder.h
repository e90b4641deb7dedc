#pragma once
// The reading half of the adaptive code's range coder (the writer is RangeEncoder.h).

#include "codec/adaptive/AdaptiveBins.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace adaptive {

// Reads only inside [data, data + size); past the end it sees zeros and counts them, and a
// reader that needs more than the four the writer may drop has met a truncated body.
class RangeDecoder {
public:
    static constexpr bool kReading = true;
    RangeDecoder(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        for (int i = 0; i < 4; ++i)
            m_code = (m_code << 8) | Next();
    }
    int Bit(Bin& b, int, int kind)
    {
        const uint32_t bound = (m_range >> ProbabilityBits(b)) * b.p;
        int bit;
        if (m_code < bound) {
            m_range = bound;
            bit = 0;
        } else {
            m_code -= bound;
            m_range -= bound;
            bit = 1;
        }
        m_bits[kind] += BinCost(b, bit);
        Adapt(b, bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            m_code = (m_code << 8) | Next();
        }
        return bit;
    }
    bool Overrun() const { return m_past > 4; }
    bool AllRead() const { return m_pos >= m_size; }
    const std::array<uint64_t, kKinds>& Bits() const { return m_bits; }

private:
    uint32_t Next()
    {
        if (m_pos < m_size)
            return m_data[m_pos++];
        ++m_past;
        return 0;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    size_t m_past = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    uint32_t m_code = 0;
    std::array<uint64_t, kKinds> m_bits{};
};

}  // namespace adaptive
