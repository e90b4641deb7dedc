#pragma once
// The rules of an encode's options, in one table that every front end checks against (the tool,
// the C interface and, through it, Python): each option's range, the format it belongs to, and
// the rules between options. A refusal is one sentence that names the option as the front end
// spells it and says what it takes: "--quality must lie between 0 and 100 (got 120)" from the
// tool, "quality must lie between 0 and 100 (got 120)" from the C interface.

#include "codec/CodeFormat.h"
#include "codec/PictureCode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class EncodeOption {
    Format,
    // the fixed grid
    Method,
    ContrastBits,
    BrightnessBits,
    McPercent,
    Seed,
    // the adaptive code
    Quality,
    BitsPerPixel,
    Psnr,
    Effort,
    Chroma,
    Tune,
    // the adaptive code on whole pictures
    Depth,
    Lossless,
    AlphaQuality,
    // either format
    Grey,
    Strip,
    Threads,
    MaxMemory,
};
constexpr size_t kEncodeOptionCount = static_cast<size_t>(EncodeOption::MaxMemory) + 1;

// How a front end names the options: the tool's flags ("--bpp") or the C interface's fields
// ("bits_per_pixel"), whose names Python's keywords follow.
enum class OptionSpelling { Tool, Field };

struct EncodeOptionRule {
    enum class Belongs { Any, Fixed, Adaptive };
    enum class Kind {
        Number,  // a decimal number within [lo, hi]
        Whole,   // a whole number within [lo, hi]
        Either,  // lo or hi
        Named,   // a whole number within [lo, hi] that the tool takes by the name in `names`
        Flag,    // no value
        Bytes,   // a number of bytes, every one allowed
        OneOf,   // one of the whole numbers in `names` ("8|10|12")
    };
    EncodeOption option;
    const char* tool;   // "--bpp"
    const char* field;  // "bits_per_pixel"
    Belongs belongs;
    Kind kind;
    double lo, hi;
    const char* names;  // Named: the names of lo, lo + 1, ..., hi, separated by '|'; OneOf:
                        // the values
    // The C interface's field takes 0 for the default beside the range, which its refusal then
    // names ("depth must be 0, 8, 10 or 12 (got 9)"); the tool has no such value.
    bool zeroIsDefault = false;
};

// The options a front end was given, checked one by one as they come and together when the
// request is made. An option given twice keeps its later value.
class CEncodeOptions {
public:
    explicit CEncodeOptions(OptionSpelling spelling) : m_spelling(spelling) {}

    // Every option's rule, in the order of EncodeOption.
    static const std::vector<EncodeOptionRule>& Rules();
    static const EncodeOptionRule& Rule(EncodeOption option);
    // The rule of a tool flag ("--bpp"), or nullptr.
    static const EncodeOptionRule* RuleOfFlag(const std::string& flag);
    // Named: the value of a name ("mc" -> 2), or -1.
    static int ValueOfName(const EncodeOptionRule& rule, const std::string& name);

    // The option as this front end spells it.
    std::string Name(EncodeOption option) const;
    // What the option takes, as a refusal of `got`: "--effort must be a whole number between 1
    // and 9 (got 12)". Also for a value that is no number at all.
    std::string Refusal(EncodeOption option, const std::string& got) const;

    // Gives an option its value (a Flag any; MaxMemory through GiveBytes): the refusal of a
    // value outside the option's range, else "". `shown` is the value as the user wrote it.
    std::string Give(EncodeOption option, double value, const std::string& shown = "");
    void GiveBytes(uint64_t bytes);
    bool Given(EncodeOption option) const { return Value(option).has_value(); }

    // The request of the options given, every other at its default (the adaptive code,
    // colour kept, quality 75, the default effort), and the worker threads; or the refusal of
    // the first rule between options that they break: an option of one format with the other
    // format, options of both formats without a format (which otherwise they select), or
    // more than one of the adaptive code's targets.
    std::string MakeRequest(EncodeRequest& request, int& threads) const;
    // The same for a whole picture: the request above as `base`, and the depth, lossless, alpha
    // quality and strip given; also refuses a lossless code with a target or a lossy alpha.
    std::string MakeRequest(PictureRequest& request, int& threads) const;

private:
    const std::optional<double>& Value(EncodeOption option) const
    {
        return m_values[static_cast<size_t>(option)];
    }

    OptionSpelling m_spelling;
    std::array<std::optional<double>, kEncodeOptionCount> m_values;
    std::vector<EncodeOption> m_order;  // in the order first given
    std::optional<uint64_t> m_maxMemory;
};

// Why a request holds a value outside the table's ranges (named as the C interface names
// them), or "": what EncodeImage refuses. Only the fields of the request's format count, and
// of the adaptive code only its target's.
std::string RequestRefusal(const EncodeRequest& request);
