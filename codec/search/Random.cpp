/*
 * Each thread seeds and advances its own generator state, without locks.
 */
#include "codec/search/Random.h"

namespace {
thread_local RandomState t_random;
}

void SeedRandom(uint32_t seed)
{
    t_random.state = seed;
}

int NextRandom()
{
    return t_random.Next();
}
