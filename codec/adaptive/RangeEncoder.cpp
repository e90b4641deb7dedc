#include "codec/adaptive/RangeEncoder.h"

namespace adaptive {

std::vector<uint8_t> RangeEncoder::Finish()
{
    for (int i = 0; i < 5; ++i)
        ShiftLow();
    std::vector<uint8_t> out(m_out.begin() + 1, m_out.end());
    for (int i = 0; i < 4 && !out.empty() && out.back() == 0; ++i)
        out.pop_back();
    return out;
}

// A byte leaves only when no carry can reach it any more; a run of 0xFF bytes waits in the
// cache for the carry that may still turn it into zeros.
void RangeEncoder::ShiftLow()
{
    if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(m_low >> 32);
        uint8_t temp = m_cache;
        do {
            m_out.push_back(static_cast<uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--m_cacheSize != 0);
        m_cache = static_cast<uint8_t>(m_low >> 24);
    }
    ++m_cacheSize;
    m_low = (m_low & 0x00FFFFFFu) << 8;
}

}  // namespace adaptive
