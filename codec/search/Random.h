#pragma once
// The Monte-Carlo encoder's generator: a linear congruential generator with the classic
// run-time library's constants and range 0..32767. Its state belongs to the calling thread.

#include <cstdint>

constexpr int kRandomMax = 32767;

void SeedRandom(uint32_t seed);  // as srand(seed)
int NextRandom();                // as rand(): bits 16..30 of the new state

// The generator as a value, for code that must replay a thread's draws elsewhere.
struct RandomState {
    uint32_t state = 1;
    int Next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
};
