/* The C interface used from C (compiled as C99 with -pedantic): a drawn picture encoded with
 * options, read back, decoded at once and pass by pass, its blocks listed. Returns 0, or the
 * line of the first check that failed. */

#include "CapiFromC.h"

#include <tyx/tyx.h>

#include <stdlib.h>
#include <string.h>

#define CHECK(condition)       \
    do {                       \
        if (!(condition)) {    \
            failed = __LINE__; \
            goto done;         \
        }                      \
    } while (0)

int CapiRoundTripFromC(void)
{
    enum { W = 40, H = 24 };
    uint8_t picture[H][W + 3]; /* rows with a gap, to use the stride */
    tyx_encode_options options;
    tyx_info info;
    uint8_t* file = NULL;
    size_t size = 0;
    uint8_t* pixels = NULL;
    uint32_t width = 0, height = 0;
    int channels = 0;
    tyx_decoder* decoder = NULL;
    tyx_block* blocks = NULL;
    size_t count = 0;
    int failed = 0, x, y, pass;

    for (y = 0; y < H; ++y)
        for (x = 0; x < W + 3; ++x)
            picture[y][x] = (uint8_t)(x < W ? (x * 5 + y * 3) % 256 : 0);

    CHECK(tyx_version() ==
          ((TYX_VERSION_MAJOR << 16) | (TYX_VERSION_MINOR << 8) | TYX_VERSION_PATCH));
    CHECK(strcmp(tyx_status_text(TYX_ERROR_TRUNCATED_FILE), "The file ends early.") == 0);

    CHECK(tyx_encode_options_init(&options) == TYX_OK);
    CHECK(options.format == TYX_FORMAT_ADAPTIVE);
    options.format = TYX_FORMAT_FIXED;
    options.method = TYX_METHOD_FAST;
    options.threads = 1;
    CHECK(tyx_encode(&picture[0][0], W, H, W + 3, 1, &options, &file, &size) == TYX_OK);
    CHECK(file != NULL && size > 12);

    CHECK(tyx_get_info(file, size, &info) == TYX_OK);
    CHECK(info.width == W && info.height == H && info.channels == 1);
    CHECK(info.format == TYX_FORMAT_FIXED && info.version == 0 && info.default_passes == 20);

    CHECK(tyx_decode(file, size, 1.0, 3, &pixels, &width, &height, &channels) == TYX_OK);
    CHECK(width == W && height == H && channels == 1);
    CHECK(tyx_decoder_create(file, size, 1.0, &decoder) == TYX_OK);
    for (pass = 0; pass < 3; ++pass)
        CHECK(tyx_decoder_pass(decoder) == TYX_OK);
    CHECK(tyx_decoder_passes(decoder) == 3);
    CHECK(memcmp(tyx_decoder_picture(decoder, &width, &height, &channels), pixels, W * H) == 0);

    CHECK(tyx_get_blocks(file, size, &blocks, &count) == TYX_OK);
    CHECK(count == (W / 8) * (H / 8) && blocks[0].domain_width == 16);

    /* A refusal leaves the outputs empty. */
    tyx_free(pixels);
    pixels = NULL;
    CHECK(tyx_decode(file, 5, 1.0, -1, &pixels, &width, &height, &channels) ==
          TYX_ERROR_TRUNCATED_FILE);
    CHECK(pixels == NULL && width == 0);

done:
    tyx_free(blocks);
    tyx_decoder_free(decoder);
    tyx_free(pixels);
    tyx_free(file);
    return failed;
}
