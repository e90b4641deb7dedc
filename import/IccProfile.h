#pragma once
// The name of an embedded ICC colour profile, for the line that says what an import did: the
// profile's description tag ('desc' of version 2, 'mluc' of version 4). The profile itself
// is never applied: samples are taken as sRGB.

#include <cstddef>
#include <cstdint>
#include <string>

namespace importer {

// The description, in UTF-8 without control characters and at most 80 bytes; empty when the
// bytes hold no readable one. Reads nothing outside [data, data + size).
std::string IccProfileName(const uint8_t* data, size_t size);

}  // namespace importer
