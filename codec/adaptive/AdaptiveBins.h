#pragma once
// The adaptive binary contexts that every symbol of the adaptive code is coded with, the kinds
// of symbol that bits are counted by, and the cost of a bin in 1/256 bit.

#include <array>
#include <cmath>
#include <cstdint>

namespace adaptive {

// Adaptive probability of a 0, in 1/4096.
struct Bin {
    uint16_t p = 2048;
};

enum Kind {
    kSplitKind,
    kTypeKind,
    kMeanKind,
    kContrastKind,
    kIsometryKind,
    kDomainKind,
    kResidualKind,
    kKinds
};
inline const char* KindName(int k)
{
    static const char* const names[kKinds] = {"split",    "type",   "mean",    "contrast",
                                              "isometry", "domain", "residual"};
    return names[k];
}

// Cost of a bin of probability p (of its value) in 1/256 bit.
inline const std::array<uint16_t, 4097>& CostTable()
{
    static const std::array<uint16_t, 4097> table = [] {
        std::array<uint16_t, 4097> t{};
        t[0] = 12 * 256;
        for (int p = 1; p <= 4096; ++p)
            t[p] = static_cast<uint16_t>(std::lround(-std::log2(p / 4096.0) * 256.0));
        return t;
    }();
    return table;
}

constexpr int kAdaptShift = 5;
inline void Adapt(Bin& b, int bit)
{
    if (bit)
        b.p = static_cast<uint16_t>(b.p - (b.p >> kAdaptShift));
    else
        b.p = static_cast<uint16_t>(b.p + ((4096 - b.p) >> kAdaptShift));
}

}  // namespace adaptive
