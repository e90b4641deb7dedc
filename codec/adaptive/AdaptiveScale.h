#pragma once
// Decoding at 2^scaleLog times the size, and sharing a decode's work among threads.

#include "codec/Parallel.h"

#include <cstddef>
#include <utility>

namespace adaptive {

inline int Scaled(int v, int scaleLog)
{
    return scaleLog >= 0 ? v << scaleLog : v >> -scaleLog;
}

// The scaleLog of a scale the codes offer (1/8 to 4); 0 for any other.
inline int ScaleLogOf(double scale)
{
    return scale == 0.125  ? -3
           : scale == 0.25 ? -2
           : scale == 0.5  ? -1
           : scale == 2    ? 1
           : scale == 4    ? 2
                           : 0;
}

// The codec's parallel-for (codec/Parallel.h) under the name the adaptive code calls it by.
template <class F>
void SplitWork(size_t count, size_t perThread, int threadLimit, F&& work)
{
    parallel::For(count, perThread, threadLimit, std::forward<F>(work));
}

template <class F>
void SplitWork(size_t count, size_t perThread, F&& work)
{
    parallel::For(count, perThread, 0, std::forward<F>(work));
}

}  // namespace adaptive
