#pragma once
// The size a side of a code decodes to at a scale, the rule every format's decoder and the
// views that lay out a decoded picture share.

#include <cstdint>

// The decoded size of a side at a scale, truncated; false when it does not fit 16 bits.
bool ScaledSide(uint16_t side, double scale, uint16_t& result);
