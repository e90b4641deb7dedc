#pragma once
// The checksum of an adaptive code's body.

#include <cstddef>
#include <cstdint>

// CRC-16 (CCITT: polynomial 0x1021, start 0xFFFF, no final XOR); `crc` continues the CRC of
// the bytes before.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);
