// JPEG through libjpeg-turbo: baseline and progressive, grey, YCbCr, RGB, CMYK and YCCK, with
// the EXIF orientation applied. libjpeg reports errors by longjmp, so what owns memory lives
// in the context, outside the frame that calls setjmp. A warning about corrupt data is taken
// as an error: the decoder would otherwise fill the rest of the picture with grey.

#include "import/Exif.h"
#include "import/IccProfile.h"
#include "import/ImportFormats.h"

// jpeglib.h needs size_t and FILE declared before it, and comes before jerror.h: the message
// codes of jerror.h depend on the library's version and build, which jpeglib.h sets (read
// before it, JWRN_BOGUS_ICC came out two below the library's own code).
#include <cstddef>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace importer {

namespace {

// Scans of a progressive file; real files have a dozen, a forged one may have thousands
// that each cost a pass over the whole picture.
constexpr int kMaxScans = 1000;

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

struct JpegContext {
    jpeg_decompress_struct cinfo = {};
    JpegError error;
    jpeg_progress_mgr progress = {};
    bool created = false;
    std::vector<uint8_t> row;
    std::vector<uint16_t> rgb;
    ~JpegContext()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    // Warnings that leave every pixel as stored; all others mean lost data.
    switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return;
    default:
        OnError(cinfo);
    }
}

void OnProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<JpegError*>(cinfo->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

// The metadata of the saved APP1 and APP2 markers: the first EXIF (its "Exif\0\0" prefix
// taken off) and XMP, and the ICC profile joined from its chunks, each numbered n of N; chunks
// that are missing, repeated or numbered apart drop the profile, with a note.
void ReadMetadata(j_decompress_ptr cinfo, Decoded& out)
{
    static const char kExif[] = "Exif\0";  // with the string's own NUL, six bytes
    static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    static const char kIcc[] = "ICC_PROFILE";
    std::vector<jpeg_saved_marker_ptr> chunks;
    bool chunksOk = true;
    int total = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        const size_t n = m->data_length;
        const uint8_t* d = m->data;
        if (m->marker == JPEG_APP0 + 1 && n >= sizeof kExif && out.metadata.exif.empty() &&
            std::memcmp(d, kExif, sizeof kExif) == 0) {
            out.metadata.exif.assign(d + sizeof kExif, d + n);
        } else if (m->marker == JPEG_APP0 + 1 && n >= sizeof kXmp && out.metadata.xmp.empty() &&
                   std::memcmp(d, kXmp, sizeof kXmp) == 0) {
            out.metadata.xmp.assign(d + sizeof kXmp, d + n);
        } else if (m->marker == JPEG_APP0 + 2 && n >= sizeof kIcc + 2 &&
                   std::memcmp(d, kIcc, sizeof kIcc) == 0) {
            const int number = d[sizeof kIcc], count = d[sizeof kIcc + 1];
            if (total == 0)
                total = count;
            if (count != total || number < 1 || number > count)
                chunksOk = false;
            chunks.push_back(m);
        }
    }
    if (chunks.empty())
        return;
    std::vector<jpeg_saved_marker_ptr> ordered(static_cast<size_t>(total), nullptr);
    if (chunksOk && chunks.size() == ordered.size())
        for (jpeg_saved_marker_ptr m : chunks) {
            jpeg_saved_marker_ptr& slot = ordered[m->data[sizeof kIcc] - 1u];
            if (slot)
                chunksOk = false;
            slot = m;
        }
    else
        chunksOk = false;
    if (!chunksOk) {
        out.notes.push_back("damaged ICC profile dropped (its chunks are not 1 to " +
                            std::to_string(total) + ")");
        return;
    }
    for (jpeg_saved_marker_ptr m : ordered)
        out.metadata.icc.insert(out.metadata.icc.end(), m->data + sizeof kIcc + 2,
                                m->data + m->data_length);
}

bool Run(JpegContext& c, const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    jpeg_decompress_struct& cinfo = c.cinfo;
    cinfo.err = jpeg_std_error(&c.error.mgr);
    c.error.mgr.error_exit = OnError;
    c.error.mgr.emit_message = OnMessage;
    if (setjmp(c.error.jump)) {
        out.pixels.reset();
        out.error = std::string("not a JPEG file: ") + c.error.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    c.created = true;
    c.progress.progress_monitor = OnProgress;
    cinfo.progress = &c.progress;
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.maxBytes);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // an ICC profile, named in the notice
    jpeg_read_header(&cinfo, TRUE);

    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength)) {
        out.source.SetProfile(IccProfileName(icc, iccLength));
        std::free(icc);
    }

    if (out.wantFull)
        ReadMetadata(&cinfo, out);

    int orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && orientation == 1)
            orientation = JpegExifOrientation(m->data, m->data_length);

    const J_COLOR_SPACE stored = cinfo.jpeg_color_space;
    bool cmyk = false;
    out.source.bits = 8;
    switch (stored) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
        // The Y channel of a JPEG is the luma of the rule, computed by the encoder; in colour
        // the library's own conversion gives R, G and B.
        out.source.model = "YCbCr";
        out.Colour(true);
        cinfo.out_color_space = out.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
        break;
    case JCS_RGB:
        out.source.model = "RGB";
        out.Colour(true);
        cinfo.out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        out.source.model = stored == JCS_CMYK ? "CMYK" : "YCCK";
        out.Colour(true);
        cinfo.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        return out.Fail("not a JPEG file: unknown colour space");
    }
    cinfo.dct_method = JDCT_ISLOW;

    // A progressive file keeps every coefficient (2 bytes a sample) until its last scan.
    uint64_t working = 0;
    if (cinfo.progressive_mode)
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& comp = cinfo.comp_info[i];
            const uint64_t bw = (uint64_t{cinfo.image_width} * comp.h_samp_factor +
                                 8 * cinfo.max_h_samp_factor - 1) /
                                (8 * cinfo.max_h_samp_factor);
            const uint64_t bh = (uint64_t{cinfo.image_height} * comp.v_samp_factor +
                                 8 * cinfo.max_v_samp_factor - 1) /
                                (8 * cinfo.max_v_samp_factor);
            working += (bw + comp.h_samp_factor) * (bh + comp.v_samp_factor) * 128;
        }
    if (orientation != 1)
        working += uint64_t{cinfo.image_width} * cinfo.image_height * out.channels;
    if (!out.Begin(cinfo.image_width, cinfo.image_height, working, limits, "JPEG"))
        return false;

    jpeg_start_decompress(&cinfo);
    const uint32_t width = cinfo.output_width;
    const int comps = cinfo.output_components;
    if (width != out.width || cinfo.output_height != out.height)
        return out.Fail("not a JPEG file: unexpected output size");
    c.row.resize(size_t{width} * comps);
    if (cmyk)
        c.rgb.resize(size_t{width} * 3);
    // Adobe's CMYK files store the inks inverted (255 = no ink).
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* dst = out.Row(cinfo.output_scanline);
        JSAMPROW rows[1] = {comps == out.channels ? dst : c.row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            return out.Fail("not a JPEG file: the file ends early");
        if (comps == 3 && out.channels == 1) {
            ToGrey(c.row.data(), Layout::Rgb, width, FixedMax<255>{}, dst);
        } else if (comps == 4) {
            // Ink to light: R = (255 - C)(255 - K), in units of 1/255^2, rounded once later.
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &c.row[size_t{x} * 4];
                const uint32_t k = inverted ? p[3] : 255 - p[3];
                for (int ch = 0; ch < 3; ++ch)
                    c.rgb[size_t{x} * 3 + ch] =
                        static_cast<uint16_t>((inverted ? p[ch] : 255 - p[ch]) * k);
            }
            ToRaster(c.rgb.data(), Layout::Rgb, width, uint64_t{255 * 255}, dst, out.channels);
        }
    }
    jpeg_finish_decompress(&cinfo);
    if (orientation != 1) {
        out.Orient(orientation);
        out.source.extra = "turned upright (EXIF orientation " + std::to_string(orientation) + ")";
    }
    return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, const ImportLimits& limits, Decoded& out)
{
    JpegContext c;
    return Run(c, data, size, limits, out);
}

}  // namespace importer
