/* TYX: the fractal image codec's C interface.
 *
 * Encodes pixels held in memory into a TYX file held in memory, and decodes a TYX file held in
 * memory into pixels: at once, or pass by pass from the grey start image. 8-bit grey and RGB go
 * through tyx_encode and tyx_decode; whole pictures (alpha, up to 16 bits, a colour profile,
 * EXIF and XMP, lossless) through tyx_encode_picture, tyx_decode_into and tyx_get_metadata
 * (since 1.3). Every call returns a status (TYX_OK or the reason for a refusal, with a sentence
 * from tyx_status_text), leaves its output pointers NULL when it fails, and is safe to call
 * from several threads at once on different data. Memory handed out by the library is released
 * with tyx_free (or, for a decoder, tyx_decoder_free).
 *
 * Formats: TYX_FORMAT_FIXED, the 8 x 8 grid (TYX version 0, grey); TYX_FORMAT_ADAPTIVE,
 * variable block sizes, written as TYX version 3 (grey or colour, in slices that decode in
 * parallel), or as TYX version 4 for a picture that needs it (alpha, 10 or 12 bits, lossless,
 * metadata kept); versions 1 (grey) and 2 (colour) of earlier files are read as before.
 *
 * Only the tyx_ names are exported; the layout of every struct here is part of the ABI of
 * libtyx.so.1: fields are only ever added in place of `reserved`. */
#ifndef TYX_TYX_H
#define TYX_TYX_H

#include <stddef.h>
#include <stdint.h>

#define TYX_VERSION_MAJOR 1
#define TYX_VERSION_MINOR 3
#define TYX_VERSION_PATCH 0

/* The layout of the structs of this header: (major << 8) | minor. The major number changes
 * with an incompatible layout (a new soname), the minor one when a field takes the place of a
 * `reserved` one. tyx_encode_options_init hands it to the library, which refuses a program
 * built for another major number or a newer minor one. */
#define TYX_ABI_VERSION 0x0103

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

/* The reason for the last refusal of a call on this thread, in one English sentence that
 * names the argument and what it takes, e.g. "quality must lie between 0 and 100 (got 120)",
 * "stride must be at least width * channels = 300 (got 200)", or the status text where there
 * is nothing more to say; "" when no call on this thread has refused yet. Every call that
 * returns a status other than TYX_OK sets it; a call that succeeds leaves it as it was, so read
 * it right after the refusal. Owned by the library, valid until the next call on this thread;
 * never NULL. Each thread has its own. */
TYX_API const char* tyx_last_error(void);

enum { TYX_FORMAT_FIXED = 0, TYX_FORMAT_ADAPTIVE = 1 };
enum { TYX_METHOD_FULL = 0, TYX_METHOD_FAST = 1, TYX_METHOD_MONTE_CARLO = 2 };
enum { TYX_CHROMA_420 = 420, TYX_CHROMA_444 = 444 };
enum { TYX_TUNE_PERCEPTUAL = 0, TYX_TUNE_PSNR = 1 };

/* Called on the caller's thread with the run's progress, 0 to 100, at least once at the start
 * (0) and once at the end (100), rising in between; returning 0 stops the run
 * (TYX_ERROR_STOPPED), also at 100. */
typedef int (*tyx_progress_function)(void* user, int percent);

/* What an encode makes and how. Fill it with tyx_encode_options_init, then change the fields
 * wanted: the defaults are those of `tyx encode` without options, the adaptive code at quality
 * 75, colour kept, at the default effort. The ranges are those of `tyx encode`'s options;
 * tyx_validate_options checks them all and names the first field out of range. */
typedef struct tyx_encode_options {
    int format; /* TYX_FORMAT_ADAPTIVE (default) or TYX_FORMAT_FIXED */

    /* The fixed grid; with the adaptive code they keep their defaults. */
    int method;          /* TYX_METHOD_FULL (default), _FAST or _MONTE_CARLO */
    int contrast_bits;   /* 5 (default) or 6 */
    int brightness_bits; /* 7 (default) or 8 */
    int mc_percent;      /* Monte-Carlo: the share of domain positions tried, 10 (default)..100 */
    int seeded;          /* nonzero: Monte-Carlo draws from `seed`; 0 (default): from the clock */
    uint32_t seed;

    /* The adaptive code's targets, at most one of them set; -1 (init's value) leaves one
     * unset, any other value outside its range is refused. None set means quality 75. With
     * the fixed grid all three stay -1. */
    double quality;        /* 0..100 */
    double bits_per_pixel; /* 0.01..8: the largest file of at most this many bits a pixel, head
                              included */
    double psnr;           /* 10..99: the smallest file whose decode reaches this many dB (of
                              colour the 6:1:1 PSNR) */
    int chroma;            /* colour: TYX_CHROMA_420 (default) or TYX_CHROMA_444 (adaptive) */
    int grey;              /* nonzero: a colour picture is coded as its luma, one plane */

    /* How the run is carried out; neither changes the file. */
    int threads;         /* worker threads, 0..1024; 0 (default) = every hardware thread */
    uint64_t max_memory; /* bytes the encoder may take; pictures that need more are refused
                            (TYX_ERROR_TOO_LARGE). Default 4 GiB; 0 = no limit. Every
                            value is accepted */
    tyx_progress_function progress; /* may be NULL */
    void* progress_user;            /* handed to `progress` */

    /* The adaptive code: how hard the encoder tries, 1 (quick) to 9 (exhaustive); 0 (default)
     * is the tool's default effort, 5. Files of every effort decode alike. */
    int effort;
    /* The adaptive code: what the encoder's choices aim at, TYX_TUNE_PERCEPTUAL (default: what
     * eyes see) or TYX_TUNE_PSNR (the squared error alone). Files of either decode alike. */
    int tune;

    /* Whole pictures (since 1.3; tyx_encode_picture, and tyx_encode of 8-bit pixels). Each 0 is
     * the default. They are options of the adaptive code but for `strip`. */
    int depth;         /* bits a sample of the code: 8, 10 or 12; 0 the source's (8 for 8-bit
                          pixels, at most 12 for deeper ones; a lossless code keeps up to 16) */
    int lossless;      /* nonzero: an exact code of every sample, alpha included; no target */
    int alpha_quality; /* the alpha plane: 0 or 100 lossless (the default), 1..99 the adaptive
                          code at that quality */
    int strip;         /* nonzero: keep no metadata (colour profile, EXIF, XMP) */

    int reserved[10]; /* zero (init clears it) */
} tyx_encode_options;

/* Fills the options with the defaults for the struct layout `abi_version` (pass
 * TYX_ABI_VERSION; tyx_encode_options_init below does). TYX_ERROR_INVALID_ARGUMENT, with the
 * reason in tyx_last_error, for NULL or a program built for a layout this library does not
 * have; the options are then left cleared with format -1, which every call refuses. */
TYX_API tyx_status tyx_encode_options_init_abi(tyx_encode_options* options, int abi_version);

/* The library also exports tyx_encode_options_init(tyx_encode_options*) for programs built
 * against version 1.1 of this header, with that version's defaults (the fixed grid). */
#ifndef TYX_BUILDING_LIBRARY
static inline tyx_status tyx_encode_options_init(tyx_encode_options* options)
{
    return tyx_encode_options_init_abi(options, TYX_ABI_VERSION);
}
#endif

/* Checks every field against its range and the rules between fields: TYX_OK, or
 * TYX_ERROR_INVALID_ARGUMENT with the first fault in tyx_last_error, e.g. "quality must lie
 * between 0 and 100 (got 120)", "quality is an option of the adaptive code, not of the fixed
 * grid (format fixed)", "quality and bits_per_pixel exclude each other: give at most one of
 * quality, bits_per_pixel, psnr", "reserved[2] must be 0 (got 5)". The rules, in the words of
 * the field names:
 *   - format, method, contrast_bits, brightness_bits, mc_percent, quality, bits_per_pixel,
 *     psnr, chroma, threads, effort within the ranges above (-1 leaves a target unset; effort 0
 *     is the default effort; other negatives are refused);
 *   - with the fixed grid no target set, chroma 420 and effort 0; with the adaptive code
 *     method, contrast_bits, brightness_bits, mc_percent, seeded and seed at their defaults;
 *   - depth 0, 8, 10 or 12, alpha_quality 0..100 ("depth must be 0, 8, 10 or 12 (got 9)"); with
 *     the fixed grid depth, lossless and alpha_quality 0; with lossless no target set and
 *     alpha_quality 0 or 100;
 *   - at most one of quality, bits_per_pixel, psnr set; reserved all zero.
 * tyx_encode checks the same, so a program can check the user's choices before it has the
 * pixels. NULL stands for the defaults, as in tyx_encode. */
TYX_API tyx_status tyx_validate_options(const tyx_encode_options* options);

/* Encodes width x height 8-bit pixels, `channels` 1 (grey) or 3 (R, G, B), rows `stride`
 * bytes apart (at least width * channels), into a TYX file in memory: *data (release with
 * tyx_free) of *size bytes. The fixed grid and `grey` code a colour picture's luma,
 * Y = 0.299 R + 0.587 G + 0.114 B rounded, as the tool does. `options` NULL means the
 * defaults; options that tyx_validate_options refuses are refused alike. The file equals the one
 * `tyx encode` writes for the same pixels and settings but for its encoding-time field. */
TYX_API tyx_status tyx_encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                              int channels, const tyx_encode_options* options, uint8_t** data,
                              size_t* size);

/* What a TYX file holds, read from its head alone. */
typedef struct tyx_info {
    uint32_t width, height; /* the picture's size at scale 1 */
    int channels;           /* 1 grey, 3 colour */
    int format;             /* TYX_FORMAT_FIXED or TYX_FORMAT_ADAPTIVE */
    int version;            /* the file's TYX version: 0 fixed grid, 1 adaptive grey, 2 colour,
                               3 adaptive grey or colour in slices */
    int chroma;             /* colour: TYX_CHROMA_420 or TYX_CHROMA_444; 0 for grey */
    int default_passes;     /* the passes of the picture the encoder measured (of colour, the
                               largest of the planes' records within the bytes given) */
    uint32_t encoding_time; /* the whole seconds the encoder took, as stored */
    /* Since 1.3: */
    int depth;         /* bits a sample of the code: 8 (versions 0..3), 10, 12, or 1..16 lossless */
    int alpha;         /* nonzero: the file has an alpha plane */
    int lossless;      /* nonzero: the picture is coded exactly */
    unsigned metadata; /* bit (1 << TYX_METADATA_ICC), _EXIF, _XMP set when that box is stored */
    int reserved[4];
} tyx_info;

/* The facts of a file from its first bytes: the first 64 bytes of a file of any version are
 * enough, a whole file too; nothing is decoded, so it is quick and takes no memory, whatever
 * the picture's size. A head whose own bytes are wrong (a field out of range, a head cut
 * short, bytes past the last plane of a whole file) is refused; a fault further in (a
 * checksum, a body cut short) is found by tyx_decode, which checks the whole file. */
TYX_API tyx_status tyx_get_info(const uint8_t* data, size_t size, tyx_info* info);

/* Decodes a TYX file held in memory at a scale (0.125, 0.25, 0.5, 1, 2 or 4; the fixed grid
 * has no 0.25 or 0.125) with `passes` passes from the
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

/* ---- Decoding untrusted files (since 1.2) ----
 *
 * A small file may describe a large picture (a few kilobytes can describe 16384 x 16384
 * pixels, whose decode takes gigabytes). The calls below take their settings from
 * tyx_decode_options, whose defaults refuse a decoded picture of more than 64 megapixels with
 * TYX_ERROR_TOO_LARGE, told from the file's head before anything large is allocated or any
 * slice decoded. A program that opens files from anywhere (a viewer, a thumbnailer, a
 * service) keeps that default or sets its own limit; max_pixels 0 lifts it for a program
 * whose user asked for that picture. tyx_decode and tyx_decoder_create keep their behaviour:
 * no limit. Decoding takes up to about 24 bytes a pixel of the decoded picture (at 0.125
 * about 4 times that, as it works at a quarter), so the default limit keeps a decode below
 * about 1.6 GB. A binding to another language (Python, the web) should decode through these
 * calls with the defaults and let its own caller change max_pixels, naming the limit in the
 * refusal's text. */

typedef struct tyx_decode_options {
    double scale;        /* 1 (default); 0.5, 0.25 and 0.125 decode directly at that size
                            (quick thumbnails; the fixed grid has no 0.25 or 0.125), 2 and 4.
                            The decoded side is the file's side times the scale, truncated */
    int passes;          /* < 0 (default -1): the file's default; at most 100000 */
    int threads;         /* threads the read and decode may use: 0 (default) every processor,
                            1..1024 at most that many; the pixels are the same for every count */
    uint64_t max_pixels; /* the most pixels (width x height) of the decoded picture, at the
                            scale asked: default 64 * 2^20 (67108864); 0 = no limit */
    int reserved[16];    /* zero (init clears it); anything else is refused with
                            TYX_ERROR_INVALID_ARGUMENT, so options not made by init are caught */
} tyx_decode_options;

/* Fills the options with the defaults above. */
TYX_API void tyx_decode_options_init(tyx_decode_options* options);

/* The layout of decoded pixels: channels 1 grey, 2 grey and alpha, 3 R, G, B, 4 R, G, B and
 * alpha (straight, not premultiplied), `alpha` nonzero exactly for 2 and 4; bits 8 (uint8_t) or
 * 16 (uint16_t in the machine's byte order, the samples scaled to the full range 0..65535). A
 * file deeper than 8 bits decoded at 8 gives its samples rounded (v * 255 / max), an 8-bit
 * file decoded at 16 its 8-bit samples times 257; a colour file decoded as grey gives its luma
 * (of an 8-bit file its luma plane); a grey file as RGB gives R = G = B; a file without alpha
 * decoded with alpha gives opaque alpha, and alpha is dropped when it is not asked for. Any
 * other format is TYX_ERROR_INVALID_ARGUMENT. (Before 1.3: 1 or 3 channels, 8 bits, no
 * alpha.) */
typedef struct tyx_pixel_format {
    int channels;    /* 1..4 */
    int bits;        /* bits a channel: 8 or 16 */
    int alpha;       /* nonzero: the last channel is alpha (channels 2 and 4) */
    int reserved[5]; /* zero */
} tyx_pixel_format;

/* The size of the picture a decode with these options gives (options NULL: the defaults),
 * from the file's head alone (tyx_get_info's bytes are enough): TYX_ERROR_UNSUPPORTED_SCALE
 * for a scale the file does not offer or one that leaves a side without a pixel,
 * TYX_ERROR_TOO_LARGE beyond max_pixels. */
TYX_API tyx_status tyx_decoded_size(const uint8_t* data, size_t size,
                                    const tyx_decode_options* options, uint32_t* width,
                                    uint32_t* height);

/* tyx_decode with options (NULL: the defaults): the pixels into *pixels (release with
 * tyx_free), laid out as tyx_decode's, in the file's own channels. */
TYX_API tyx_status tyx_decode_ex(const uint8_t* data, size_t size,
                                 const tyx_decode_options* options, uint8_t** pixels,
                                 uint32_t* width, uint32_t* height, int* channels);

/* Decodes into the caller's buffer: rows `stride` bytes apart (at least width x channels x
 * bits / 8), `buffer_size` bytes in all (at least (height - 1) x stride + width x channels x
 * bits / 8, for the size tyx_decoded_size gives), in `format` (NULL: the file's own colour
 * channels, 8 bits, no alpha, as before 1.3). The bytes between rows are left as they are.
 * *width and *height (either may be NULL) receive the picture's size. On a refusal the buffer
 * may have been written. */
TYX_API tyx_status tyx_decode_into(const uint8_t* data, size_t size,
                                   const tyx_decode_options* options,
                                   const tyx_pixel_format* format, uint8_t* buffer,
                                   size_t buffer_size, size_t stride, uint32_t* width,
                                   uint32_t* height);

/* Whether the bytes are a whole TYX file that decodes: what tyx_get_info said before 1.2, the
 * file read and checked as a whole (its checksums and every slice's stream, which takes about
 * the time of reading it; no pixel is decoded and no picture allocated). TYX_OK, or the fault
 * tyx_decode would report (a file cut short: TYX_ERROR_TRUNCATED_FILE). A caller that asks
 * whether a file it wrote is complete uses this rather than tyx_get_info, which reads the head
 * alone. `threads` as in tyx_decode_options. */
TYX_API tyx_status tyx_check_file(const uint8_t* data, size_t size, int threads);

/* tyx_decoder_create with options (NULL: the defaults): their scale, threads and max_pixels
 * (passes is not used: the decoder starts at 0 passes). */
TYX_API tyx_status tyx_decoder_create_ex(const uint8_t* data, size_t size,
                                         const tyx_decode_options* options, tyx_decoder** decoder);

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

/* ---- Whole pictures (since 1.3) ---- */

/* A picture to encode: width x height pixels of `channels` interleaved samples, rows `stride`
 * bytes apart (at least width x channels x bits / 8), and its metadata, each kept byte for byte
 * unless the options strip it (NULL with size 0: none). */
typedef struct tyx_picture {
    const void* pixels;
    uint32_t width, height; /* 1..65535 each */
    size_t stride;
    int channels;       /* 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA (straight alpha) */
    int bits;           /* 8: uint8_t, 16: uint16_t in the machine's byte order */
    int depth;          /* significant bits 1..bits, 0 = bits: every sample lies in 0 .. 2^depth - 1
                           (a sample above is refused), and 2^depth - 1 is opaque alpha */
    const uint8_t* icc; /* an ICC colour profile */
    size_t icc_size;
    const uint8_t* exif; /* EXIF from its TIFF header on ("II*\0" or "MM\0*"), as PNG's eXIf */
    size_t exif_size;
    const uint8_t* xmp; /* an XMP packet (UTF-8 XML) */
    size_t xmp_size;
    int reserved[8]; /* zero */
} tyx_picture;

/* Encodes a whole picture into a TYX file in memory: *data (release with tyx_free) of *size
 * bytes. A picture of 8-bit grey or RGB without alpha and without metadata kept, coded lossy at
 * 8 bits, gives the same file as tyx_encode (TYX version 3); anything else is TYX version 4:
 * the alpha plane at alpha_quality, the samples at `depth`, the metadata as boxes. The fixed
 * grid codes 8-bit grey as `tyx encode --format fixed` reads it from a file: the luma
 * (0.299 R + 0.587 G + 0.114 B), alpha composited over white, rounded once from the samples
 * given; it keeps no alpha, depth or metadata. The options as in tyx_encode (NULL: the
 * defaults). */
TYX_API tyx_status tyx_encode_picture(const tyx_picture* picture, const tyx_encode_options* options,
                                      uint8_t** data, size_t* size);

enum { TYX_METADATA_ICC = 0, TYX_METADATA_EXIF = 1, TYX_METADATA_XMP = 2 };

/* One metadata box of a file (`kind` TYX_METADATA_ICC, _EXIF or _XMP): *box points into `data`
 * (the bytes as stored, valid while `data` is) and *box_size is their count; *box NULL and
 * *box_size 0 with TYX_OK when the file has none (every file before version 4). Reads the head
 * and the boxes alone, so a prefix of the file that holds them is enough; a box that runs past
 * the bytes given is TYX_ERROR_TRUNCATED_FILE. */
TYX_API tyx_status tyx_get_metadata(const uint8_t* data, size_t size, int kind, const uint8_t** box,
                                    size_t* box_size);

/* Releases memory handed out by the library; NULL is allowed. */
TYX_API void tyx_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif /* TYX_TYX_H */
