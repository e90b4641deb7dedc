#pragma once
// The adaptive binary contexts that every symbol of the adaptive code is coded with, the kinds
// of symbol that bits are counted by, and the cost of a bin in 1/256 bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace adaptive {

// How the contexts of a code learn. The first models (TYX versions 1 and 2) are frozen with
// their files; the mixed ones code the same symbols in fewer bits.
enum class ModelSet : uint8_t { kFirst, kMixed };

// Adaptive probability of a 0. First models: p in 1/4096, one speed. Mixed models: two
// estimates in 1/65536, a quick and a slow one, averaged into p in 1/32768; both learn
// quicker while the context has seen few symbols.
struct Bin {
    uint16_t p = 2048;
    uint16_t fast = 0, slow = 0;
    uint8_t count = 0;
    uint8_t mixed = 0;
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

constexpr int kFirstBits = 12, kMixedBits = 15;

// Cost of a bin of probability p / 2^bits (of its value) in 1/256 bit. Read it through BinCost,
// which knows the bits of a bin's probability.
template <int bits>
const std::array<uint16_t, (1 << bits) + 1>& CostTable()
{
    static const std::array<uint16_t, (1 << bits) + 1> table = [] {
        std::array<uint16_t, (1 << bits) + 1> t{};
        t[0] = bits * 256;
        for (int p = 1; p <= 1 << bits; ++p)
            t[p] = static_cast<uint16_t>(std::lround(-std::log2(p / double(1 << bits)) * 256.0));
        return t;
    }();
    return table;
}

// The bits of the coder's probability of b.
inline int ProbabilityBits(const Bin& b)
{
    return b.mixed ? kMixedBits : kFirstBits;
}

// Cost in 1/256 bit of coding `bit` with b as it stands: what every rate estimate reads.
inline uint32_t BinCost(const Bin& b, int bit)
{
    if (b.mixed)
        return CostTable<kMixedBits>()[bit ? (1 << kMixedBits) - b.p : b.p];
    return CostTable<kFirstBits>()[bit ? (1 << kFirstBits) - b.p : b.p];
}

constexpr int kAdaptShift = 5;
// Mixed models: the quick and slow speeds, each reached from kWarmShift by one step every
// kWarmStep symbols, so that a context's first symbols move it further.
constexpr int kFastShift = 5, kSlowShift = 8, kWarmShift = 4, kWarmStep = 32;

inline void SetMixed(Bin& b, uint16_t p16)
{
    b.fast = b.slow = std::clamp<uint16_t>(p16, 1, 65535);
    b.count = 0;
    b.mixed = 1;
    b.p = static_cast<uint16_t>(std::clamp((b.fast + b.slow + 2) >> 2, 1, 32767));
}

inline void Adapt(Bin& b, int bit)
{
    if (!b.mixed) {
        if (bit)
            b.p = static_cast<uint16_t>(b.p - (b.p >> kAdaptShift));
        else
            b.p = static_cast<uint16_t>(b.p + ((4096 - b.p) >> kAdaptShift));
        return;
    }
    const int warm = kWarmShift + b.count / kWarmStep;
    const int fast = std::min(kFastShift, warm), slow = std::min(kSlowShift, warm);
    if (bit) {
        b.fast = static_cast<uint16_t>(b.fast - (b.fast >> fast));
        b.slow = static_cast<uint16_t>(b.slow - (b.slow >> slow));
    } else {
        b.fast = static_cast<uint16_t>(b.fast + ((65536 - b.fast) >> fast));
        b.slow = static_cast<uint16_t>(b.slow + ((65536 - b.slow) >> slow));
    }
    if (b.count < 255)
        ++b.count;
    b.p = static_cast<uint16_t>(std::clamp((b.fast + b.slow + 2) >> 2, 1, 32767));
}

}  // namespace adaptive
