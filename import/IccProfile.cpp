/*
 * Finds the description tag in an ICC profile's tag table and turns its text into a short UTF-8
 * name. IccProfileName checks the head and the table, then hands FromDesc or FromMluc the tag's
 * own bytes and length, against which they bound their reads. Both build their text through
 * Append, which filters and encodes one character at a time, and Tidy trims and shortens the
 * result. A table or tag that fails a check gives an empty name, not an error.
 */
#include "import/IccProfile.h"

#include <algorithm>
#include <cstring>

namespace importer {

namespace {

constexpr size_t kMaxName = 80;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t Be16(const uint8_t* p)
{
    return uint32_t{p[0]} << 8 | p[1];
}

// Encodes in one to three UTF-8 bytes, so code must stay below 0x10000; the callers pass single
// bytes or 16-bit units. 0xE9 becomes C3 A9.
void Append(std::string& text, uint32_t code)
{
    if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code < 0xE000))
        return;  // control characters and lone surrogate halves
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Tidy(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const size_t start = text.find_first_not_of(' ');
    text.erase(0, start == std::string::npos ? text.size() : start);
    if (text.size() > kMaxName) {
        // A continuation byte at the cut means a character straddles it; stepping back to its lead
        // byte drops the character whole.
        size_t cut = kMaxName;
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        text.resize(cut);
    }
    return text;
}

// textDescriptionType: 'desc', 4 reserved bytes, the ASCII length with its NUL, the ASCII.
std::string FromDesc(const uint8_t* tag, size_t length)
{
    if (length < 12)
        return {};
    // The stored count is not relied on beyond the tag's end; the check above keeps length - 12
    // from wrapping.
    const size_t count = std::min<size_t>(Be32(tag + 8), length - 12);
    std::string text;
    for (size_t i = 0; i < count && tag[12 + i] != 0; ++i)
        if (tag[12 + i] < 0x80)
            Append(text, tag[12 + i]);
    return text;
}

// multiLocalizedUnicodeType: records of language, country, length and offset of UTF-16BE
// strings; the English one if there is one, else the first.
std::string FromMluc(const uint8_t* tag, size_t length)
{
    if (length < 16)
        return {};
    const uint32_t records = Be32(tag + 8), recordSize = Be32(tag + 12);
    if (recordSize < 12 || records == 0)
        return {};
    const uint8_t* chosen = nullptr;
    for (uint64_t i = 0; i < records; ++i) {
        // In 64 bits this cannot overflow, and the bounds check below ends the loop however many
        // records are claimed.
        const uint64_t at = 16 + i * recordSize;
        if (at + 12 > length)
            break;
        // The first record is kept as the fallback until an English one, of whichever country,
        // replaces it.
        if (!chosen || std::memcmp(tag + at, "en", 2) == 0)
            chosen = tag + at;
        if (std::memcmp(tag + at, "en", 2) == 0)
            break;
    }
    if (!chosen)
        return {};
    const uint64_t bytes = Be32(chosen + 4), offset = Be32(chosen + 8);
    // The offset counts from the start of the tag. Comparing by subtraction avoids a sum, and the
    // first test keeps it from wrapping.
    if (offset > length || bytes > length - offset)
        return {};
    std::string text;
    // An odd last byte is ignored, and the size test stops long strings early, since Tidy cuts
    // them anyway.
    for (uint64_t i = 0; i + 1 < bytes && text.size() <= kMaxName + 3; i += 2) {
        uint32_t code = Be16(tag + offset + i);
        // The pair D83D DE00 gives one FFFD and skips its second unit; an unpaired half goes on to
        // Append, which drops it.
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes) {
            const uint32_t low = Be16(tag + offset + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0xFFFD;  // beyond the basic plane: shown as the replacement mark
                i += 2;
            }
        }
        if (code == 0)
            break;
        Append(text, code);
    }
    return text;
}

}  // namespace

std::string IccProfileName(const uint8_t* data, size_t size)
{
    // A 128-byte head with the 'acsp' signature, then the tag count and table.
    if (!data || size < 132 || std::memcmp(data + 36, "acsp", 4) != 0)
        return {};
    const uint64_t count = Be32(data + 128);
    // An entry takes 12 bytes and is read only if it fits whole: 156 bytes hold two, as 132 + 24 =
    // 156.
    for (uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= size; ++i) {
        const uint8_t* entry = data + 132 + 12 * i;
        if (std::memcmp(entry, "desc", 4) != 0)
            continue;
        const uint64_t offset = Be32(entry + 4), length = Be32(entry + 8);
        if (offset > size || length > size - offset || length < 8)
            return {};
        const uint8_t* tag = data + offset;
        if (std::memcmp(tag, "desc", 4) == 0)
            return Tidy(FromDesc(tag, length));
        if (std::memcmp(tag, "mluc", 4) == 0)
            return Tidy(FromMluc(tag, length));
        return {};
    }
    return {};
}

}  // namespace importer
