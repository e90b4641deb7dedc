#pragma once
// The state one encoding run shares with whoever started it, on any thread: a stop request
// and the progress, read and written while the run goes on (single 32-bit values, relaxed
// ordering is enough), the image error it leaves on completion, and how it is carried out.
// A caller uses one as it is, or a class of its own derived from it (the codec object is one,
// so that the desktop program's window watches the codec's fields).

#include <atomic>
#include <cstdint>

class CRunContext {
public:
    virtual ~CRunContext() = default;

    // Set by the caller (nonzero: stop); the run ends at its next look and hands out nothing.
    std::atomic<int32_t> m_bStop{0};
    // Set by the run: 0 at its start, rising to the format's final value (at most 100).
    std::atomic<int32_t> m_nProgress{0};
    // Set by a completed run: the format's own image error (fixed grid: the design's value).
    std::atomic<int32_t> m_nImageError{0};

    // Set before the run, read by it: none of these changes the result.
    bool m_bReference = false;  // the plain reference path instead of the search engine
    int m_nThreads = 0;         // worker threads; 0 = all hardware threads
    int m_nPriority = 0;        // THREAD_PRIORITY_NORMAL or _BELOW_NORMAL for every worker thread
};
