#pragma once
// The search engine behind the fixed grid's three encoders. It gives exactly the code arrays
// and final progress of the plain encoders (same candidates, same fit, same tie rule), on all
// the threads that the run context asks for, on an AVX2 or a portable inner loop. It stands
// on plain headers alone (the run context, the method, the grid's arithmetic): the fixed grid
// calls it, never the other way round.

#include "codec/Method.h"
#include "codec/RunContext.h"
#include "codec/search/Kernel.h"  // the choice of the inner loops: ForcePortable, UsesAvx2

#include <cstdint>

namespace search {

using ::Method;  // the one enum of the codec

// What a run did, for the benchmark.
struct RunStats {
    int64_t candidates = 0;    // (domain position, isometry, range block) pairs of the method
    int64_t fits = 0;          // candidates that the prefilter passed on to the fit
    int64_t scans = 0;         // group scans: 64 candidate slots of 64 multiply-adds each
    int64_t seedScans = 0;     // of these, in the full search's seeding pass
    int64_t skipped = 0;       // group scans that the full search's norm bound spared
    int threads = 0;           // threads of the search phase
    double searchSeconds = 0;  // the search phase alone (no set-up, no image error)
    double busiestSeconds = 0, idlestSeconds = 0;  // the longest and shortest thread
};

// The full search's bound: a seeding pass over a lattice of domain positions, whose maps
// give each block a low best error from the start, and the norm bound (GroupSearch.h), which
// skips the positions whose domain block is too flat for any block of a group. On unless
// switched off, which only the benchmark and the tests do, to compare the two; either way the
// results are the same.
void UseFullSearchBound(bool use);
bool FullSearchBoundUsed();

// Runs one search, with the effects of the plain encoder of the method on the run context and
// the five arrays: m_nProgress from 0 up to the plain run's final value, m_bStop honoured
// (return 0, the arrays hold the maps accepted so far), 1 on completion. The image error is
// the caller's to measure (CFractalCodec::EncodeSearch does). percent and seed are used by the
// Monte-Carlo method only.
int Run(CRunContext& run, Method method, const uint8_t* pixels, uint16_t width, uint16_t height,
        int8_t* contrast, uint8_t* brightness, uint8_t* isometry, uint16_t* domainX,
        uint16_t* domainY, int contrastBits, int brightnessBits, int percent, uint32_t seed,
        RunStats* stats = nullptr);

}  // namespace search
