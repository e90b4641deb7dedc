#pragma once
// Rate estimates for the encoder's decisions: a coder that adds up the cost of each bin under
// the contexts' present state and changes nothing.

#include "codec/adaptive/AdaptiveBins.h"

#include <cstdint>

namespace adaptive {

class CostCoder {
public:
    static constexpr bool kReading = false;
    int Bit(Bin& b, int bit, int)
    {
        m_cost += BinCost(b, bit);
        return bit;
    }
    uint32_t m_cost = 0;
};

// The cost in 1/256 bit of what f codes into a CostCoder.
template <class F>
uint32_t CostOf(F&& f)
{
    CostCoder c;
    f(c);
    return c.m_cost;
}

}  // namespace adaptive
