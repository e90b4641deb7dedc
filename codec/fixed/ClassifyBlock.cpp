#include "codec/fixed/FractalCodec.h"

#include <algorithm>
#include <functional>

int CFractalCodec::ClassifyBlock(const uint8_t* block)
{
    uint8_t histogram[64] = {};
    for (int p = 0; p < 64; ++p)
        ++histogram[block[p] >> 2];

    // A bin is dropped when empty or a strict valley; each dropped bin separates groups.
    uint8_t groups[64] = {};
    int g = 0;
    for (int j = 0; j < 64; ++j) {
        bool retained;
        if (j == 0 || j == 63)
            retained = histogram[j] != 0;
        else
            retained = histogram[j] != 0 &&
                       !(histogram[j] < histogram[j - 1] && histogram[j] < histogram[j + 1]);
        if (retained)
            groups[g] = static_cast<uint8_t>(groups[g] + histogram[j]);
        else
            ++g;
        if (g > 63)
            break;  // only the last bin can be dropped here, and nothing follows it
    }
    std::sort(groups, groups + 64, std::greater<uint8_t>());
    const int g1 = groups[0];
    const int g2 = groups[1];
    if (g1 == 64)
        return 0;
    if (g2 == 0)  // cannot happen (a valley always has two retained neighbours); kept safe
        return 2;
    return g1 / g2 > 8 ? 2 : 1;
}
