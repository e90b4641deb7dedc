#pragma once
// The lossless code's binary range coder: 32-bit range, 16-bit probabilities, the carry kept
// in a 64-bit low end (the one pending byte and a run of 0xFF bytes wait until the carry is
// known). Each adaptive bit mixes a quick and a slow estimate. Integers only, so every machine
// gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lossless {

// The probability that a bit is 0, in 1/65536: the mean of an estimate that follows the last
// few dozen bits and one that follows the last few hundred.
struct AdaptiveBit {
    uint16_t quick = 32768, slow = 32768;
    uint32_t Zero() const { return (uint32_t{quick} + slow) >> 1; }
    void Update(int bit)
    {
        if (bit) {
            quick = uint16_t(quick - (quick >> 5));
            slow = uint16_t(slow - (slow >> 7));
        } else {
            quick = uint16_t(quick + ((65536u - quick) >> 5));
            slow = uint16_t(slow + ((65536u - slow) >> 7));
        }
    }
};

class RangeWriter {
public:
    static constexpr bool kEncoding = true;

    explicit RangeWriter(std::vector<uint8_t>& out) : m_out(out) {}

    int Bit(AdaptiveBit& model, int bit)
    {
        const uint32_t bound = (m_range >> 16) * model.Zero();
        if (bit) {
            m_low += bound;
            m_range -= bound;
        } else {
            m_range = bound;
        }
        model.Update(bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            ShiftLow();
        }
        return bit;
    }

    // Codes a bit of even odds, without a model.
    int Even(int bit)
    {
        m_range >>= 1;
        if (bit)
            m_low += m_range;
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            ShiftLow();
        }
        return bit;
    }

    // Writes what the decoder still needs; the writer is done after it.
    void Finish()
    {
        for (int i = 0; i < 5; ++i)
            ShiftLow();
    }

private:
    void ShiftLow()
    {
        if (uint32_t(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
            const uint8_t carry = uint8_t(m_low >> 32);
            uint8_t byte = m_cache;
            do {
                m_out.push_back(uint8_t(byte + carry));
                byte = 0xFF;
            } while (--m_pending != 0);
            m_cache = uint8_t(m_low >> 24);
        }
        ++m_pending;
        m_low = (m_low & 0x00FFFFFFu) << 8;
    }

    std::vector<uint8_t>& m_out;
    uint64_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    uint8_t m_cache = 0;
    uint64_t m_pending = 1;
};

class RangeReader {
public:
    static constexpr bool kEncoding = false;

    RangeReader(const uint8_t* data, size_t size) : m_next(data), m_end(data + size)
    {
        for (int i = 0; i < 5; ++i)
            m_code = (m_code << 8) | Next();
    }

    int Bit(AdaptiveBit& model, int /*unused*/ = 0)
    {
        const uint32_t bound = (m_range >> 16) * model.Zero();
        int bit;
        if (m_code < bound) {
            m_range = bound;
            bit = 0;
        } else {
            m_code -= bound;
            m_range -= bound;
            bit = 1;
        }
        model.Update(bit);
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            m_code = (m_code << 8) | Next();
        }
        return bit;
    }

    int Even(int /*unused*/ = 0)
    {
        m_range >>= 1;
        int bit = 0;
        if (m_code >= m_range) {
            m_code -= m_range;
            bit = 1;
        }
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            m_code = (m_code << 8) | Next();
        }
        return bit;
    }

    // Bytes asked for past the end (read as 0): a whole stream needs none, or a very few of
    // the pending bytes its writer's end left out.
    size_t Overrun() const { return m_overrun; }

private:
    uint32_t Next()
    {
        if (m_next < m_end)
            return *m_next++;
        ++m_overrun;
        return 0;
    }

    const uint8_t* m_next;
    const uint8_t* m_end;
    uint32_t m_code = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    size_t m_overrun = 0;
};

}  // namespace lossless
