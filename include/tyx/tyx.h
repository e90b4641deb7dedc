/* TYX: the fractal image codec's C interface.
 *
 * Encodes 8-bit pixels held in memory into a TYX file held in memory, and decodes a TYX file
 * held in memory into pixels: at once, or pass by pass from the grey start image. Every call
 * returns a status (TYX_OK or the reason for a refusal, with a sentence from tyx_status_text),
 * leaves its output pointers NULL when it fails, and is safe to call from several threads at
 * once on different data. Memory handed out by the library is released with tyx_free (or, for
 * a decoder, tyx_decoder_free).
 *
 * Formats: TYX_FORMAT_FIXED, the 8 x 8 grid (TYX version 0, grey); TYX_FORMAT_ADAPTIVE,
 * variable block sizes, written as TYX version 3 (grey or colour, in slices that decode in
 * parallel); versions 1 (grey) and 2 (colour) of earlier files are read as before.
 *
 * Only the tyx_ names are exported; the layout of every struct here is part of the ABI of
 * libtyx.so.1: fields are only ever added in place of `reserved`. */
#ifndef TYX_TYX_H
#define TYX_TYX_H

#include <stddef.h>
#include <stdint.h>

#define TYX_VERSION_MAJOR 1
#define TYX_VERSION_MINOR 1
#define TYX_VERSION_PATCH 0

#if defined(TYX_BUILDING_LIBRARY) && defined(__GNUC__)
#define TYX_API __attribute__((visibility("default")))
#else
#define TYX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version: (major << 16) | (minor << 8) | patch. */
TYX_API int tyx_version(void);

typedef enum tyx_status {
    TYX_OK = 0,
    TYX_ERROR_INVALID_ARGUMENT = 1,    /* a NULL pointer, a size or option out of range */
    TYX_ERROR_UNSUPPORTED_FILE = 2,    /* not a TYX file */
    TYX_ERROR_UNSUPPORTED_VERSION = 3, /* a TYX file of a version this library does not read */
    TYX_ERROR_DAMAGED_FILE = 4,        /* a checksum does not match, or the content is invalid */
    TYX_ERROR_TRUNCATED_FILE = 5,      /* the file ends early */
    TYX_ERROR_TOO_LARGE = 6,           /* beyond the format's pixel limit or the memory limit */
    TYX_ERROR_OUT_OF_MEMORY = 7,
    TYX_ERROR_STOPPED = 8,            /* the progress callback returned 0 */
    TYX_ERROR_TARGET_UNREACHED = 9,   /* no file reaches the bits per pixel or PSNR asked for */
    TYX_ERROR_UNSUPPORTED_SCALE = 10, /* the file does not decode at that scale */
    TYX_ERROR_INTERNAL = 11
} tyx_status;

/* A short English sentence for a status ("The file ends early."); never NULL. */
TYX_API const char* tyx_status_text(tyx_status status);

enum { TYX_FORMAT_FIXED = 0, TYX_FORMAT_ADAPTIVE = 1 };
enum { TYX_METHOD_FULL = 0, TYX_METHOD_FAST = 1, TYX_METHOD_MONTE_CARLO = 2 };
enum { TYX_CHROMA_420 = 420, TYX_CHROMA_444 = 444 };
enum { TYX_TUNE_PERCEPTUAL = 0, TYX_TUNE_PSNR = 1 };

/* Called on the caller's thread with the run's progress, 0 to 100, at least once at the start
 * (0) and once at the end (100), rising in between; returning 0 stops the run
 * (TYX_ERROR_STOPPED), also at 100. */
typedef int (*tyx_progress_function)(void* user, int percent);

typedef struct tyx_encode_options {
    int format; /* TYX_FORMAT_FIXED (default) or TYX_FORMAT_ADAPTIVE */

    /* The fixed grid. */
    int method;          /* TYX_METHOD_FULL (default), _FAST or _MONTE_CARLO */
    int contrast_bits;   /* 5 (default) or 6 */
    int brightness_bits; /* 7 (default) or 8 */
    int mc_percent;      /* Monte-Carlo: the share of domain positions tried, 10 (default)..100 */
    int seeded;          /* nonzero: Monte-Carlo draws from `seed`; 0 (default): from the clock */
    uint32_t seed;

    /* The adaptive code: at most one of the three targets may be set (>= 0); none set means
     * quality 75. Init sets all three to -1. */
    double quality;        /* 0..100 */
    double bits_per_pixel; /* the largest file of at most this many bits a pixel, head included */
    double psnr;           /* the smallest file whose decode reaches this many dB */
    int chroma;            /* colour: TYX_CHROMA_420 (default) or TYX_CHROMA_444 */
    int grey;              /* nonzero: a colour picture is coded as its luma, one plane */

    /* How the run is carried out; neither changes the file. */
    int threads;         /* worker threads; 0 (default) = every hardware thread */
    uint64_t max_memory; /* bytes the encoder may take; pictures that need more are refused
                            (TYX_ERROR_TOO_LARGE). Default 4 GiB; 0 = no limit. Every
                            value is accepted */
    tyx_progress_function progress; /* may be NULL */
    void* progress_user;            /* handed to `progress` */

    /* The adaptive code: how hard the encoder tries, 1 (quick) to 9 (exhaustive); 0 (default)
     * is the tool's default effort. Files of every effort decode alike. */
    int effort;
    /* The adaptive code: what the encoder's choices aim at, TYX_TUNE_PERCEPTUAL (default: what
     * eyes see) or TYX_TUNE_PSNR (the squared error alone). Files of either decode alike. */
    int tune;

    int reserved[14]; /* zero (init clears it) */
} tyx_encode_options;

/* Fills the options with the tool's defaults (those of `tyx encode` without options). A field
 * of the format not chosen must keep its default (the tool refuses an option of the other
 * format): an adaptive target with the fixed grid, or a fixed-grid field (method, bits,
 * mc_percent, seeded, seed) with the adaptive code, is TYX_ERROR_INVALID_ARGUMENT. threads
 * 0..1024. */
TYX_API void tyx_encode_options_init(tyx_encode_options* options);

/* Encodes width x height 8-bit pixels, `channels` 1 (grey) or 3 (R, G, B), rows `stride`
 * bytes apart (at least width * channels), into a TYX file in memory: *data (release with
 * tyx_free) of *size bytes. The fixed grid and `grey` code a colour picture's luma,
 * Y = 0.299 R + 0.587 G + 0.114 B rounded, as the tool does. `options` NULL means the
 * defaults. The file equals the one `tyx encode` writes for the same pixels and settings but
 * for its encoding-time field. */
TYX_API tyx_status tyx_encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                              int channels, const tyx_encode_options* options, uint8_t** data,
                              size_t* size);

/* What a TYX file holds, read from its head (and checked as a whole) before decoding. */
typedef struct tyx_info {
    uint32_t width, height; /* the picture's size at scale 1 */
    int channels;           /* 1 grey, 3 colour */
    int format;             /* TYX_FORMAT_FIXED or TYX_FORMAT_ADAPTIVE */
    int version;            /* the file's TYX version: 0 fixed grid, 1 adaptive grey, 2 colour,
                               3 adaptive grey or colour in slices */
    int chroma;             /* colour: TYX_CHROMA_420 or TYX_CHROMA_444; 0 for grey */
    int default_passes;     /* the passes of the picture the encoder measured */
    uint32_t encoding_time; /* the whole seconds the encoder took, as stored */
    int reserved[8];
} tyx_info;

TYX_API tyx_status tyx_get_info(const uint8_t* data, size_t size, tyx_info* info);

/* Decodes a TYX file held in memory at a scale (0.5, 1, 2 or 4) with `passes` passes from the
 * grey start (< 0: the file's default, the picture the encoder measured; at most 100000) into
 * *pixels (release with tyx_free): *width x *height x *channels bytes, rows without padding,
 * grey one byte a pixel, colour R, G, B. The pixels equal those `tyx decode` writes. A scale
 * at which a side has no pixel left (a side of 1 at 0.5) is TYX_ERROR_UNSUPPORTED_SCALE.
 * Decoding takes up to about 24 bytes a pixel of the decoded picture, whatever the file's size
 * (a small file may describe a large picture): a caller of untrusted files can weigh
 * tyx_get_info's size first. */
TYX_API tyx_status tyx_decode(const uint8_t* data, size_t size, double scale, int passes,
                              uint8_t** pixels, uint32_t* width, uint32_t* height, int* channels);

/* Decoding pass by pass. The decoder keeps its own copy of the file. After create, the
 * picture is the grey start (0 passes); each tyx_decoder_pass adds one pass, so n passes give
 * exactly the picture of tyx_decode with passes = n. */
typedef struct tyx_decoder tyx_decoder;

TYX_API tyx_status tyx_decoder_create(const uint8_t* data, size_t size, double scale,
                                      tyx_decoder** decoder);
TYX_API tyx_status tyx_decoder_pass(tyx_decoder* decoder);
/* The passes run so far; -1 for NULL. */
TYX_API int tyx_decoder_passes(const tyx_decoder* decoder);
/* The picture after the passes so far, laid out as tyx_decode's; owned by the decoder and
 * valid until its next pass or its release. */
TYX_API const uint8_t* tyx_decoder_picture(const tyx_decoder* decoder, uint32_t* width,
                                           uint32_t* height, int* channels);
TYX_API void tyx_decoder_free(tyx_decoder* decoder);

/* One range block of a file and the map that codes it, in the pixels of the plane it belongs
 * to (scale 1). A block without a domain (a flat block) has domain_width 0. */
typedef struct tyx_block {
    int plane; /* 0 grey or luma, 1 Cb, 2 Cr */
    uint32_t x, y, width, height;
    uint32_t domain_x, domain_y, domain_width, domain_height;
    int isometry;  /* 0..7 */
    char text[96]; /* the map's numbers in words, NUL-terminated */
} tyx_block;

/* Every range block of a file, plane by plane in coding order: *blocks (release with
 * tyx_free) of *count entries. */
TYX_API tyx_status tyx_get_blocks(const uint8_t* data, size_t size, tyx_block** blocks,
                                  size_t* count);

/* Releases memory handed out by the library; NULL is allowed. */
TYX_API void tyx_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif /* TYX_TYX_H */
