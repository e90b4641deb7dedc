#include "codec/search/BlockClass.h"

namespace search {

namespace {

// Bins of four grey levels; a bin is dropped when empty or a strict valley, and each dropped
// bin ends a group. Class 0 when one group holds all 64 pixels, 2 when the largest group is
// more than 8 times the second (integer quotient), else 1.
int ClassOfHistogram(const uint8_t* h)
{
    int first = 0, second = 0, group = 0;
    auto close = [&] {
        if (group > first) {
            second = first;
            first = group;
        } else if (group > second) {
            second = group;
        }
        group = 0;
    };
    for (int j = 0; j < 64; ++j) {
        const bool retained =
            j == 0 || j == 63 ? h[j] != 0 : h[j] != 0 && !(h[j] < h[j - 1] && h[j] < h[j + 1]);
        if (retained)
            group += h[j];
        else
            close();
    }
    close();
    if (first == 64)
        return 0;
    if (second == 0)
        return 2;
    return first / second > 8 ? 2 : 1;
}

}  // namespace

int BlockClass(const int16_t* block, ptrdiff_t stride)
{
    uint8_t h[64] = {};
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            ++h[block[a * stride + b] >> 2];
    return ClassOfHistogram(h);
}

int BlockClass(const uint8_t* block)
{
    uint8_t h[64] = {};
    for (int p = 0; p < 64; ++p)
        ++h[block[p] >> 2];
    return ClassOfHistogram(h);
}

}  // namespace search
