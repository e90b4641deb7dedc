// The GdkPixbuf loader for TYX files (libpixbufloader-tyx.so): every GTK program and
// gdk-pixbuf-thumbnailer read them through it. The C library decodes the picture the encoder
// measured, at the smallest of its sizes that covers the size asked for (a thumbnail), in 8
// bits: grey is expanded to RGB, which is what a pixbuf holds, and a file with alpha gives a
// pixbuf with alpha (RGBA, straight). A colour profile is handed on as the "icc-profile" option
// (base64, as gdk-pixbuf's PNG loader sets it); a file with EXIF has "orientation" 1, as the
// encoder stored its picture upright.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "tyx/tyx.h"

#include <cstdio>
#include <initializer_list>

namespace {

// What an incremental load collects until it is stopped.
struct LoadContext {
    // Any of the three callbacks may be null; StopLoad tests each before calling it.
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    GByteArray* bytes;
};

void SetError(GError** error, tyx_status status)
{
    GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    switch (status) {
    case TYX_ERROR_UNSUPPORTED_FILE:
    case TYX_ERROR_UNSUPPORTED_VERSION:
        code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        break;
    case TYX_ERROR_TOO_LARGE:
    case TYX_ERROR_OUT_OF_MEMORY:
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        break;
    case TYX_ERROR_INVALID_ARGUMENT:
    case TYX_ERROR_INTERNAL:
        code = GDK_PIXBUF_ERROR_FAILED;
        break;
    default:
        break;
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, tyx_status_text(status));
}

// The options a pixbuf loader sets from a file's metadata: the profile as the PNG loader
// hands it on, and the orientation of a picture stored upright.
void SetOptions(GdkPixbuf* pixbuf, const uint8_t* data, size_t size, const tyx_info& info)
{
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    if ((info.metadata & (1u << TYX_METADATA_ICC)) &&
        tyx_get_metadata(data, size, TYX_METADATA_ICC, &icc, &iccSize) == TYX_OK && icc) {
        gchar* text = g_base64_encode(icc, iccSize);
        gdk_pixbuf_set_option(pixbuf, "icc-profile", text);
        g_free(text);
    }
    if (info.metadata & (1u << TYX_METADATA_EXIF))
        gdk_pixbuf_set_option(pixbuf, "orientation", "1");
}

// A pixbuf of the decoded picture, or nullptr with the error set. The library's default
// pixel limit holds on the picture itself: a small file of a huge picture is refused from its
// head, before any memory is taken for it. With a size asked for (both sides above 0), the
// picture is decoded at the smallest of the code's own sizes that covers it (a thumbnail of a
// large picture from an eighth of it), and gdk-pixbuf scales the rest of the way.
GdkPixbuf* Decode(const uint8_t* data, size_t size, int wantedWidth, int wantedHeight,
                  GError** error)
{
    tyx_info info;
    tyx_status status = tyx_get_info(data, size, &info);
    if (status != TYX_OK) {
        SetError(error, status);
        return nullptr;
    }
    tyx_decode_options options;
    tyx_decode_options_init(&options);
    uint32_t width = 0, height = 0;
    status = tyx_decoded_size(data, size, &options, &width, &height);
    if (status != TYX_OK) {
        SetError(error, status);
        return nullptr;
    }
    if (wantedWidth > 0 && wantedHeight > 0 &&
        (uint32_t(wantedWidth) < width || uint32_t(wantedHeight) < height)) {
        for (const double scale : {0.125, 0.25, 0.5}) {
            tyx_decode_options smaller = options;
            smaller.scale = scale;
            uint32_t w = 0, h = 0;
            if (tyx_decoded_size(data, size, &smaller, &w, &h) == TYX_OK &&
                w >= uint32_t(wantedWidth) && h >= uint32_t(wantedHeight)) {
                options = smaller;
                width = w;
                height = h;
                break;
            }
        }
    }
    // Sides are at most 65535 (the format's limit), so they fit an int.
    const gboolean alpha = info.alpha ? TRUE : FALSE;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, static_cast<int>(width),
                                       static_cast<int>(height));
    if (!pixbuf) {
        SetError(error, TYX_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Straight into the pixbuf's rows, grey expanded to RGB, 8 bits whatever the file's.
    const tyx_pixel_format format = {alpha ? 4 : 3, 8, alpha ? 1 : 0, {0}};
    status =
        tyx_decode_into(data, size, &options, &format, gdk_pixbuf_get_pixels(pixbuf),
                        gdk_pixbuf_get_byte_length(pixbuf),
                        static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)), nullptr, nullptr);
    if (status != TYX_OK) {
        g_object_unref(pixbuf);
        SetError(error, status);
        return nullptr;
    }
    SetOptions(pixbuf, data, size, info);
    return pixbuf;
}

GdkPixbuf* LoadFile(FILE* file, GError** error)
{
    GByteArray* bytes = g_byte_array_new();
    guint8 buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        g_byte_array_append(bytes, buffer, static_cast<guint>(n));
    GdkPixbuf* pixbuf = nullptr;
    if (std::ferror(file))
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "The file could not be read.");
    else
        pixbuf = Decode(bytes->data, bytes->len, 0, 0, error);
    g_byte_array_unref(bytes);
    return pixbuf;
}

// Starts an incremental load. The returned context comes back as data in LoadIncrement for each
// chunk and last in StopLoad, which frees it.
gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    (void)error;
    auto* context = g_new0(LoadContext, 1);
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    context->bytes = g_byte_array_new();
    return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error)
{
    (void)error;
    auto* context = static_cast<LoadContext*>(data);
    // The chunk is copied, as buffer belongs to the caller; nothing is parsed until StopLoad, so
    // broken data is reported only there.
    g_byte_array_append(context->bytes, buffer, size);
    return TRUE;
}

// The whole file is in: tell the caller the size, and decode unless it wants no pixels.
gboolean StopLoad(gpointer data, GError** error)
{
    auto* context = static_cast<LoadContext*>(data);
    gboolean ok = FALSE;
    tyx_info info;
    const tyx_status status = tyx_get_info(context->bytes->data, context->bytes->len, &info);
    if (status != TYX_OK) {
        SetError(error, status);
    } else {
        int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
        if (context->sizeFunc)
            context->sizeFunc(&width, &height, context->userData);
        if (width <= 0 || height <= 0) {
            ok = TRUE;  // the caller asked for the size only
        } else if (GdkPixbuf* pixbuf =
                       Decode(context->bytes->data, context->bytes->len, width, height, error)) {
            if (context->preparedFunc)
                context->preparedFunc(pixbuf, nullptr, context->userData);
            if (context->updatedFunc)
                context->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                     gdk_pixbuf_get_height(pixbuf), context->userData);
            g_object_unref(pixbuf);
            ok = TRUE;
        }
    }
    g_byte_array_unref(context->bytes);
    g_free(context);
    return ok;
}

}  // namespace

extern "C" {

// gdk-pixbuf looks up this function and fill_info by name in the loaded module, hence the C
// linkage and the export.
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->load = LoadFile;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    // Both code formats begin with "TYX" and their version byte.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar*>("TYX"), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-tyx", nullptr};
    static const gchar* extensions[] = {"tyx", nullptr};
    info->name = const_cast<gchar*>("tyx");
    // The format record keeps pointers to these tables, not copies, so they are static; each list
    // ends at its null entry.
    info->signature = signature;
    info->description = const_cast<gchar*>("TYX fractal image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    // The loader functions here keep their state in locals or in the load's own context; adding
    // shared mutable state would break what this flag promises.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("TYX");
}

}  // extern "C"
