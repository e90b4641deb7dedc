#pragma once
// The test of tests/capi/CapiFromC.c, which is compiled as C.

#ifdef __cplusplus
extern "C" {
#endif

// 0 when every check passed, else the line of the first that failed.
int CapiRoundTripFromC(void);

#ifdef __cplusplus
}
#endif
