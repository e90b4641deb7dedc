// viewer-worker.js reads tyx_info and tyx_block (and writes tyx_decode_options and
// tyx_pixel_format) straight in the module's memory at these
// offsets: a change of the header's structs must fail the build rather than the page.
#include "tyx/tyx.h"

#include <cstddef>

static_assert(sizeof(void*) == 4, "the page reads 32-bit pointers");
static_assert(sizeof(size_t) == 4, "the page reads 32-bit sizes");

static_assert(sizeof(tyx_info) == 64);
static_assert(offsetof(tyx_info, width) == 0 && offsetof(tyx_info, height) == 4);
static_assert(offsetof(tyx_info, channels) == 8 && offsetof(tyx_info, format) == 12);
static_assert(offsetof(tyx_info, version) == 16 && offsetof(tyx_info, chroma) == 20);
static_assert(offsetof(tyx_info, default_passes) == 24);
static_assert(offsetof(tyx_info, depth) == 32 && offsetof(tyx_info, alpha) == 36);
static_assert(offsetof(tyx_info, lossless) == 40 && offsetof(tyx_info, metadata) == 44);

// The worker fills tyx_decode_options and tyx_pixel_format for an RGBA decode.
static_assert(sizeof(tyx_decode_options) == 88);
static_assert(offsetof(tyx_decode_options, scale) == 0);
static_assert(offsetof(tyx_decode_options, passes) == 8);
static_assert(offsetof(tyx_decode_options, max_pixels) == 16);
static_assert(sizeof(tyx_pixel_format) == 32 && offsetof(tyx_pixel_format, channels) == 0);
static_assert(offsetof(tyx_pixel_format, bits) == 4 && offsetof(tyx_pixel_format, alpha) == 8);
static_assert(TYX_METADATA_ICC == 0);

static_assert(sizeof(tyx_block) == 136);
static_assert(offsetof(tyx_block, plane) == 0 && offsetof(tyx_block, x) == 4);
static_assert(offsetof(tyx_block, y) == 8 && offsetof(tyx_block, width) == 12);
static_assert(offsetof(tyx_block, height) == 16 && offsetof(tyx_block, domain_x) == 20);
static_assert(offsetof(tyx_block, domain_y) == 24 && offsetof(tyx_block, domain_width) == 28);
static_assert(offsetof(tyx_block, domain_height) == 32 && offsetof(tyx_block, isometry) == 36);
static_assert(offsetof(tyx_block, text) == 40);

// The statuses the worker names.
static_assert(TYX_ERROR_TOO_LARGE == 6 && TYX_ERROR_OUT_OF_MEMORY == 7);
static_assert(TYX_ERROR_UNSUPPORTED_SCALE == 10 && TYX_ERROR_INTERNAL == 11);
