/* Encodes a grey picture through the TYX C library, decodes it again and prints the figures,
 * then the same picture whole (16 bits, an alpha plane and a colour profile, lossless):
 *
 *   c-roundtrip [IN.bmp]
 *
 * IN.bmp is an 8-bit BMP (its pixel values taken as grey levels); without it the program
 * draws a picture. Build against an installed library:
 *
 *   cc -std=c99 -o c-roundtrip c-roundtrip.c $(pkg-config --cflags --libs tyx) -lm */

#include <tyx/tyx.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks the library's C interface end to end and reports through printed figures and the exit
   code. main takes its grey picture from read_bmp or draws one, then codes it in each format,
   decodes it in one call and again pass by pass, and measures every result against the source with
   psnr. After that whole_picture repeats the trip with 16-bit samples and compares them exactly.
   The stages run in sequence on the same grey buffer, and a failed encode, decode or decoder
   creation ends the program with 1. */
static uint32_t le32(const uint8_t* p)
{
    /* Each byte is widened before its shift, since a top byte of 128 or more shifted by 24 would
       overflow a signed int. The bytes 54, 4, 0, 0 give 54 + 4 * 256 = 1078. */
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* An uncompressed 8-bit BMP as width x height grey bytes, top row first; NULL if it is none. */
static uint8_t* read_bmp(const char* path, uint32_t* width, uint32_t* height)
{
    uint8_t head[54];
    uint8_t* pixels = NULL;
    FILE* file = fopen(path, "rb");
    uint32_t offset, w, h, stride, y;
    int32_t signed_h;
    if (!file)
        return NULL;
    if (fread(head, 1, sizeof head, file) != sizeof head || head[0] != 'B' || head[1] != 'M')
        goto done;
    /* The header says where the pixel bytes start, so seeking there skips the palette whatever its
       length. */
    offset = le32(head + 10);
    w = le32(head + 18);
    signed_h = (int32_t)le32(head + 22);
    h = signed_h < 0 ? (uint32_t)-signed_h : (uint32_t)signed_h;
    if ((head[28] | head[29] << 8) != 8 || le32(head + 30) != 0 || w == 0 || h == 0 || w > 65535 ||
        h > 65535 || fseek(file, (long)offset, SEEK_SET) != 0)
        goto done;
    /* Rows in the file are padded to a multiple of 4 bytes: a width of 5 gives a stride of 8. */
    stride = (w + 3) / 4 * 4;
    pixels = malloc((size_t)w * h + stride);
    if (!pixels)
        goto done;
    for (y = 0; y < h; ++y) {
        /* Rows are stored bottom-up unless the height is negative. */
        uint32_t row = signed_h < 0 ? y : h - 1 - y;
        if (fread(pixels + (size_t)row * w, 1, stride, file) < w) {
            free(pixels);
            pixels = NULL;
            goto done;
        }
    }
    *width = w;
    *height = h;
/* Success and failure both leave through here, so the file is closed once; pixels is still NULL
   unless the rows were read. */
done:
    fclose(file);
    return pixels;
}

/* Identical buffers would divide by zero, so they get a fixed 99 dB. A difference of 1 in every
   byte makes sum equal n and gives 10 * log10(65025), about 48.13 dB. */
static double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    size_t i;
    for (i = 0; i < n; ++i)
        sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / sum);
}

/* The picture at 16 bits with an alpha ramp, coded exactly with a profile kept, back again. */
static int whole_picture(const uint8_t* grey, uint32_t width, uint32_t height)
{
    static const uint8_t profile[12] = {'a', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', '!', 0, 1};
    const size_t n = (size_t)width * height;
    uint16_t* samples = malloc(n * 2 * sizeof *samples);
    uint16_t* back = malloc(n * 2 * sizeof *back);
    uint8_t* file = NULL;
    const uint8_t* box = NULL;
    size_t size = 0, box_size = 0, i, wrong = 0;
    tyx_picture picture;
    tyx_encode_options options;
    tyx_pixel_format format = {2, 16, 1, {0}};
    /* If either allocation fails, this value stays in place and the decode and metadata steps
       below are skipped. */
    tyx_status status = TYX_ERROR_OUT_OF_MEMORY;
    if (samples && back) {
        for (i = 0; i < n; ++i) {
            /* The largest value is 255 * 256 + 6 = 65286, so the sum fits in 16 bits. */
            samples[2 * i] = (uint16_t)(grey[i] * 256 + i % 7); /* the low bits used too */
            /* The ramp restarts on each row and stays below 65535: at width 256 the last column
               holds 65279. */
            samples[2 * i + 1] = (uint16_t)(65535 * (i % width) / width);
        }
        memset(&picture, 0, sizeof picture);
        picture.pixels = samples;
        picture.width = width;
        picture.height = height;
        /* The stride counts bytes, not samples: a width of 256 gives 1024. */
        picture.stride = (size_t)width * 2 * sizeof *samples;
        picture.channels = 2;
        picture.bits = 16;
        picture.icc = profile;
        picture.icc_size = sizeof profile;
        tyx_encode_options_init(&options);
        options.lossless = 1;
        status = tyx_encode_picture(&picture, &options, &file, &size);
    }
    if (status == TYX_OK)
        status = tyx_decode_into(file, size, NULL, &format, (uint8_t*)back, n * 2 * sizeof *back,
                                 picture.stride, NULL, NULL);
    if (status == TYX_OK)
        status = tyx_get_metadata(file, size, TYX_METADATA_ICC, &box, &box_size);
    if (status == TYX_OK) {
        /* Grey and alpha are interleaved, so 2 * n samples cover both channels. */
        for (i = 0; i < 2 * n; ++i)
            wrong += samples[i] != back[i];
        /* The sizes are compared first, so memcmp runs only when box holds as many bytes as
           profile. */
        printf("whole    %7lu bytes, 16-bit grey and alpha, lossless: %s, profile of %lu bytes %s\n",
               (unsigned long)size, wrong ? "not exact" : "exact", (unsigned long)box_size,
               box_size == sizeof profile && memcmp(box, profile, box_size) == 0 ? "kept"
                                                                                 : "lost");
    } else {
        fprintf(stderr, "whole picture: %s\n", tyx_last_error());
    }
    tyx_free(file);
    free(samples);
    free(back);
    return status == TYX_OK && !wrong ? 0 : 1;
}

/* Returns 1 so that main can print the error and leave in one statement. */
static int report(const char* what, tyx_status status)
{
    fprintf(stderr, "%s: %s\n", what, tyx_status_text(status));
    return 1;
}

int main(int argc, char** argv)
{
    uint32_t width = 256, height = 256, x, y, w, h;
    uint8_t *picture, *file = NULL, *decoded = NULL;
    size_t size = 0;
    int channels, format, pass;
    tyx_status status;
    tyx_decoder* decoder = NULL;

    if (argc > 1) {
        picture = read_bmp(argv[1], &width, &height);
        if (!picture) {
            fprintf(stderr, "%s: not an 8-bit BMP file\n", argv[1]);
            return 1;
        }
    } else {
        picture = malloc((size_t)width * height);
        if (!picture)
            return 1;
        /* The product of sine and cosine stays within -1 to 1, so the values run from 28 to 228 at
           most and fit a byte. */
        for (y = 0; y < height; ++y)
            for (x = 0; x < width; ++x)
                picture[y * width + x] = (uint8_t)(128 + 100 * sin(x / 9.0) * cos(y / 13.0));
    }
    /* The version is packed with 8 bits each for the two lower parts: 0x010203 prints as 1.2.3. */
    printf("TYX library %d.%d.%d, a %u x %u picture\n", tyx_version() >> 16,
           tyx_version() >> 8 & 255, tyx_version() & 255, width, height);

    for (format = TYX_FORMAT_FIXED; format <= TYX_FORMAT_ADAPTIVE; ++format) {
        tyx_encode_options options;
        tyx_encode_options_init(&options);
        options.format = format;
        if (format == TYX_FORMAT_FIXED)
            options.method = TYX_METHOD_FAST;
        status = tyx_encode(picture, width, height, width, 1, &options, &file, &size);
        if (status != TYX_OK)
            return report("encode", status);
        status = tyx_decode(file, size, 1.0, -1, &decoded, &w, &h, &channels);
        if (status != TYX_OK)
            return report("decode", status);
        /* The rate counts the whole file: 8192 bytes for 256 x 256 pixels make 1.000 bits per
           pixel. */
        printf("%-8s %7lu bytes, %.3f bits per pixel, PSNR %.2f dB\n",
               format == TYX_FORMAT_FIXED ? "fixed" : "adaptive", (unsigned long)size,
               size * 8.0 / ((double)width * height), psnr(picture, decoded, (size_t)w * h));

        /* The picture appears pass by pass from the grey start. */
        status = tyx_decoder_create(file, size, 1.0, &decoder);
        if (status != TYX_OK)
            return report("decoder", status);
        printf("         PSNR after passes 1 to 5:");
        /* One decoder carries its picture from pass to pass, so the third figure includes the work
           of the first two passes. */
        for (pass = 1; pass <= 5 && status == TYX_OK; ++pass) {
            status = tyx_decoder_pass(decoder);
            printf(" %.2f",
                   psnr(picture, tyx_decoder_picture(decoder, &w, &h, &channels), (size_t)w * h));
        }
        printf("\n");
        /* The decoder and both buffers belong to this round and are released before the next one
           overwrites the pointers. Buffers from the library go back through tyx_free, while
           picture comes from malloc and goes to free. */
        tyx_decoder_free(decoder);
        tyx_free(decoded);
        tyx_free(file);
    }
    if (whole_picture(picture, width, height) != 0)
        return 1;
    free(picture);
    return 0;
}
