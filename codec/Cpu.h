#pragma once
// What the processor offers the codec's inner loops: whether the AVX2 versions exist in this
// build, and whether they may run. Every search with an AVX2 loop asks here (the fixed grid's
// engine, the adaptive search and residual); each adds its own switch to force the portable
// loops on top. Either loop gives the same results.

// The AVX2 inner loops are built for x86 only; elsewhere (WebAssembly, ARM) only the portable
// ones exist and cpu::HasAvx2() is false.
#if defined(__x86_64__) || defined(__i386__)
#define TYX_AVX2_KERNELS 1
#else
#define TYX_AVX2_KERNELS 0
#endif

namespace cpu {

// Whether the CPU can run the AVX2 inner loops (whatever is forced).
bool HasAvx2();
// Whether AVX2 inner loops may run at all: the CPU has them and TYX_NO_AVX2 (anything but ""
// or "0") does not forbid them.
bool Avx2Allowed();

}  // namespace cpu
