// The viewer's picture for the canvas: the decoder's pixels (grey one byte a pixel, or R, G,
// B) as opaque RGBA, four pixels a step with WebAssembly SIMD where the build has it, and on
// the decoder's threads in the build with threads.

#include "codec/adaptive/AdaptiveScale.h"

#include <cstddef>
#include <cstdint>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace {

void GreyToRgba(const uint8_t* grey, size_t first, size_t last, uint8_t* rgba)
{
    size_t i = first;
#ifdef __wasm_simd128__
    const v128_t alpha = wasm_u32x4_splat(0xff000000u);
    for (; i + 16 <= last; i += 16) {
        const v128_t g = wasm_v128_load(grey + i);
        // Each pixel repeats its grey byte three times; index 16 gives 0 for the fourth byte,
        // which the alpha then sets to 255.
        const v128_t a = wasm_i8x16_swizzle(
            g, wasm_i8x16_make(0, 0, 0, 16, 1, 1, 1, 16, 2, 2, 2, 16, 3, 3, 3, 16));
        const v128_t b = wasm_i8x16_swizzle(
            g, wasm_i8x16_make(4, 4, 4, 16, 5, 5, 5, 16, 6, 6, 6, 16, 7, 7, 7, 16));
        const v128_t c = wasm_i8x16_swizzle(
            g, wasm_i8x16_make(8, 8, 8, 16, 9, 9, 9, 16, 10, 10, 10, 16, 11, 11, 11, 16));
        const v128_t d = wasm_i8x16_swizzle(
            g, wasm_i8x16_make(12, 12, 12, 16, 13, 13, 13, 16, 14, 14, 14, 16, 15, 15, 15, 16));
        wasm_v128_store(rgba + 4 * i, wasm_v128_or(a, alpha));
        wasm_v128_store(rgba + 4 * i + 16, wasm_v128_or(b, alpha));
        wasm_v128_store(rgba + 4 * i + 32, wasm_v128_or(c, alpha));
        wasm_v128_store(rgba + 4 * i + 48, wasm_v128_or(d, alpha));
    }
#endif
    for (; i < last; ++i) {
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey[i];
        rgba[4 * i + 3] = 255;
    }
}

void RgbToRgba(const uint8_t* rgb, size_t first, size_t last, uint8_t* rgba)
{
    size_t i = first;
#ifdef __wasm_simd128__
    const v128_t alpha = wasm_u32x4_splat(0xff000000u);
    const v128_t spread = wasm_i8x16_make(0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
    // Each load reads 16 bytes for the 12 of four pixels: it stays inside the part's bytes.
    for (; 3 * i + 16 <= 3 * last; i += 4) {
        const v128_t p = wasm_v128_load(rgb + 3 * i);
        wasm_v128_store(rgba + 4 * i, wasm_v128_or(wasm_i8x16_swizzle(p, spread), alpha));
    }
#endif
    for (; i < last; ++i) {
        rgba[4 * i] = rgb[3 * i];
        rgba[4 * i + 1] = rgb[3 * i + 1];
        rgba[4 * i + 2] = rgb[3 * i + 2];
        rgba[4 * i + 3] = 255;
    }
}

}  // namespace

// count pixels of `channels` (1 or 3) bytes into count * 4 bytes of rgba.
extern "C" void web_rgba(const uint8_t* pixels, size_t count, int channels, uint8_t* rgba)
{
    adaptive::SplitWork(count, size_t{1} << 20, [&](size_t first, size_t last) {
        if (channels == 1)
            GreyToRgba(pixels, first, last, rgba);
        else
            RgbToRgba(pixels, first, last, rgba);
    });
}
