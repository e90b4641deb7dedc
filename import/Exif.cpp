#include "import/Exif.h"

#include <cstring>

namespace importer {

namespace {

constexpr uint16_t kOrientation = 0x0112;
constexpr uint16_t kExifPointer = 34665, kGpsPointer = 34853, kInteropPointer = 40965;
// Directories of more entries, or EXIF larger than this, are taken as damaged.
constexpr uint32_t kMaxEntries = 4096;
constexpr size_t kMaxExif = size_t{16} << 20;

uint16_t Get16(const uint8_t* p, bool big)
{
    return static_cast<uint16_t>(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}
uint32_t Get32(const uint8_t* p, bool big)
{
    return big ? uint32_t{Get16(p, true)} << 16 | Get16(p + 2, true)
               : uint32_t{Get16(p + 2, false)} << 16 | Get16(p, false);
}
void Put16(uint8_t* p, uint32_t v, bool big)
{
    p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[big ? 1 : 0] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v, bool big)
{
    Put16(p + (big ? 0 : 2), v >> 16, big);
    Put16(p + (big ? 2 : 0), v & 0xFFFF, big);
}

// Bytes of one value of a TIFF field type; 0 for types unknown here.
uint32_t TypeSize(uint16_t type)
{
    static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kSizes ? kSizes[type] : 0;
}

// The byte of IFD0's Orientation value, or 0 when it has none. With `markOnly` the header's
// byte order mark is enough, the 42 after it not asked for.
size_t OrientationAt(const uint8_t* p, size_t n, bool markOnly = false)
{
    const bool header =
        markOnly ? n >= 8 && (std::memcmp(p, "II", 2) == 0 || std::memcmp(p, "MM", 2) == 0)
                 : IsExif(p, n);
    if (!header)
        return 0;
    const bool big = p[0] == 'M';
    const uint32_t ifd = Get32(p + 4, big);
    if (ifd > n - 2)
        return 0;
    const uint32_t count = Get16(p + ifd, big);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{ifd} + 2 + 12 * uint64_t{i};
        if (at + 12 > n)
            return 0;
        if (Get16(p + at, big) == kOrientation && Get16(p + at + 2, big) == 3)
            return static_cast<size_t>(at + 8);
    }
    return 0;
}

// The IFD0 tags of a TIFF file that describe the photograph rather than the raster, kept in
// its EXIF beside the pointers: ImageDescription, Make, Model, XResolution, YResolution,
// ResolutionUnit, Software, DateTime, Artist, Copyright.
bool KeptFromTiff(uint16_t tag)
{
    static const uint16_t kTags[] = {270, 271, 272, 282, 283, 296, 305, 306, 315, 33432};
    for (const uint16_t t : kTags)
        if (t == tag)
            return true;
    return tag == kExifPointer || tag == kGpsPointer;
}

struct Copier {
    const uint8_t* file;
    size_t size;
    bool big;
    std::vector<uint8_t>& out;
    std::string& why;
    int depth = 0;

    bool Fail(const std::string& reason)
    {
        why = reason;
        return false;
    }

    // The 12-byte entries of the directory at `offset` of the file, those `keep` takes.
    bool Entries(uint64_t offset, bool (*keep)(uint16_t), std::vector<const uint8_t*>& entries)
    {
        if (offset < 8 || offset > size - 2)
            return Fail("a directory lies outside the file");
        const uint32_t count = Get16(file + offset, big);
        if (count > kMaxEntries || offset + 2 + 12 * uint64_t{count} > size)
            return Fail("a directory runs past the end of the file");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = file + offset + 2 + 12 * i;
            if (!keep || keep(Get16(entry, big)))
                entries.push_back(entry);
        }
        return true;
    }

    // Writes a directory of `entries` at the end of `out` (`where` its offset there), then
    // the values beyond four bytes and the directories its pointers lead to.
    bool Write(const std::vector<const uint8_t*>& entries, uint32_t& where)
    {
        if (++depth > 3)
            return Fail("directories nested too deep");
        if (out.size() & 1)
            out.push_back(0);  // directories start on a word boundary
        where = static_cast<uint32_t>(out.size());
        out.resize(out.size() + 2 + 12 * entries.size() + 4, 0);
        Put16(&out[where], static_cast<uint32_t>(entries.size()), big);
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint8_t* entry = entries[i];
            const size_t at = where + 2 + 12 * i;
            std::memcpy(&out[at], entry, 12);
            const uint16_t tag = Get16(entry, big), type = Get16(entry + 2, big);
            const uint64_t bytes = uint64_t{TypeSize(type)} * Get32(entry + 4, big);
            const bool pointer =
                tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer;
            if (pointer && (type == 4 || type == 13)) {
                std::vector<const uint8_t*> inner;
                uint32_t child = 0;
                if (!Entries(Get32(entry + 8, big), nullptr, inner) || !Write(inner, child))
                    return false;
                Put32(&out[at + 8], child, big);
            } else if (bytes > 4) {
                const uint64_t from = Get32(entry + 8, big);
                if (from > size || bytes > size - from)
                    return Fail("a value lies outside the file");
                if (out.size() + bytes + 1 > kMaxExif)
                    return Fail("larger than 16 MiB");
                if (out.size() & 1)
                    out.push_back(0);  // values start on a word boundary
                Put32(&out[at + 8], static_cast<uint32_t>(out.size()), big);
                out.insert(out.end(), file + from, file + from + bytes);
            }
        }
        --depth;
        return true;
    }
};

}  // namespace

bool IsExif(const uint8_t* data, size_t size)
{
    return size >= 8 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0);
}

namespace {

int OrientationValue(const uint8_t* data, size_t at)
{
    if (at == 0)
        return 1;
    const int value = Get16(data + at, data[0] == 'M');
    return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size)
{
    return OrientationValue(data, OrientationAt(data, size));
}

int JpegExifOrientation(const uint8_t* app1, size_t size)
{
    if (size < 14 || std::memcmp(app1, "Exif\0\0", 6) != 0)
        return 1;
    return OrientationValue(app1 + 6, OrientationAt(app1 + 6, size - 6, true));
}

void ResetExifOrientation(std::vector<uint8_t>& exif)
{
    const size_t at = OrientationAt(exif.data(), exif.size());
    if (at != 0)
        Put16(&exif[at], 1, exif[0] == 'M');
}

bool ExifFromTiff(const uint8_t* file, size_t size, std::vector<uint8_t>& exif, std::string& why)
{
    exif.clear();
    why.clear();
    if (!IsExif(file, size))
        return false;
    const bool big = file[0] == 'M';
    std::vector<uint8_t> out(8, 0);
    std::memcpy(out.data(), file, 4);
    Put32(&out[4], 8, big);
    Copier copier{file, size, big, out, why};
    std::vector<const uint8_t*> entries;
    if (!copier.Entries(Get32(file + 4, big), KeptFromTiff, entries))
        return false;
    bool pointers = false;
    for (const uint8_t* entry : entries)
        pointers =
            pointers || Get16(entry, big) == kExifPointer || Get16(entry, big) == kGpsPointer;
    uint32_t where = 0;
    if (!pointers || !copier.Write(entries, where))
        return false;
    exif = std::move(out);
    return true;
}

}  // namespace importer
