/*
 * Scales a side and checks the range before narrowing, leaving the result untouched on failure.
 */
#include "codec/ScaledSide.h"

bool ScaledSide(uint16_t side, double scale, uint16_t& result)
{
    const double product = static_cast<double>(side) * scale;
    // Negated so that NaN fails too.
    if (!(product >= 0.0) || product > 65535.0)
        return false;
    result = static_cast<uint16_t>(product);  // truncated toward zero
    return true;
}
