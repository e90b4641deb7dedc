// The one table of encode options and the rules between them.

#include "codec/EncodeOptions.h"

#include <cmath>
#include <cstdio>

namespace {

using Belongs = EncodeOptionRule::Belongs;
using Kind = EncodeOptionRule::Kind;

// In the order of EncodeOption. The ranges are the tool's, which the C interface and the core
// share: a request outside them is refused wherever it comes from.
const std::vector<EncodeOptionRule> kRules = {
    {EncodeOption::Format, "--format", "format", Belongs::Any, Kind::Named, 0, 1, "fixed|adaptive"},
    {EncodeOption::Method, "--method", "method", Belongs::Fixed, Kind::Named, 0, 2, "full|fast|mc"},
    {EncodeOption::ContrastBits, "--contrast-bits", "contrast_bits", Belongs::Fixed, Kind::Either,
     5, 6, nullptr},
    {EncodeOption::BrightnessBits, "--brightness-bits", "brightness_bits", Belongs::Fixed,
     Kind::Either, 7, 8, nullptr},
    {EncodeOption::McPercent, "--mc-percent", "mc_percent", Belongs::Fixed, Kind::Whole, 10, 100,
     nullptr},
    {EncodeOption::Seed, "--seed", "seed", Belongs::Fixed, Kind::Whole, 0, 4294967295.0, nullptr},
    {EncodeOption::Quality, "--quality", "quality", Belongs::Adaptive, Kind::Number, 0, 100,
     nullptr},
    {EncodeOption::BitsPerPixel, "--bpp", "bits_per_pixel", Belongs::Adaptive, Kind::Number, 0.01,
     8, nullptr},
    {EncodeOption::Psnr, "--psnr", "psnr", Belongs::Adaptive, Kind::Number, 10, 99, nullptr},
    {EncodeOption::Effort, "--effort", "effort", Belongs::Adaptive, Kind::Whole, 1, 9, nullptr},
    {EncodeOption::Chroma, "--chroma", "chroma", Belongs::Adaptive, Kind::Either, 420, 444,
     nullptr},
    {EncodeOption::Tune, "--tune", "tune", Belongs::Adaptive, Kind::Named, 0, 1, "perceptual|psnr"},
    {EncodeOption::Depth, "--depth", "depth", Belongs::Adaptive, Kind::OneOf, 8, 12, "8|10|12",
     true},
    {EncodeOption::Lossless, "--lossless", "lossless", Belongs::Adaptive, Kind::Flag, 0, 1,
     nullptr},
    {EncodeOption::AlphaQuality, "--alpha-quality", "alpha_quality", Belongs::Adaptive, Kind::Whole,
     1, 100, nullptr, true},
    {EncodeOption::Grey, "--grey", "grey", Belongs::Any, Kind::Flag, 0, 1, nullptr},
    {EncodeOption::Strip, "--strip", "strip", Belongs::Any, Kind::Flag, 0, 1, nullptr},
    {EncodeOption::Threads, "--threads", "threads", Belongs::Any, Kind::Whole, 0, 1024, nullptr},
    {EncodeOption::MaxMemory, "--max-memory", "max_memory", Belongs::Any, Kind::Bytes, 0, 0,
     nullptr},
};

// Up to ten digits, no exponent for the table's numbers (4294967295, 0.01).
std::string NumberText(double value)
{
    // Ten significant digits print 4294967295 in full and 0.01 without padding; the longest such
    // text, sign and exponent included, fits well within 40 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Splits at each bar, so "8|10|12" gives three entries. The list starts with one empty entry,
// which is all that a rule with null names returns.
std::vector<std::string> NamesOf(const EncodeOptionRule& rule)
{
    std::vector<std::string> names(1);
    for (const char* c = rule.names; c && *c; ++c) {
        if (*c == '|')
            names.emplace_back();
        else
            names.back() += *c;
    }
    return names;
}

// "a, b or c"
std::string Alternatives(const std::vector<std::string>& items)
{
    std::string text;
    // The first item is tested before the last, so a list of one gets no " or " in front of it.
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

bool InRange(const EncodeOptionRule& rule, double value)
{
    switch (rule.kind) {
    case Kind::Number:
        return value >= rule.lo && value <= rule.hi;  // false for NaN
    case Kind::Whole:
    case Kind::Named:
        // The floor test turns away fractions inside the range: 2.5 becomes 2 and differs. A NaN
        // already fails the comparisons.
        return value >= rule.lo && value <= rule.hi && std::floor(value) == value;
    case Kind::Either:
        // Only the two ends count, so a chroma of 430 is refused although it lies between 420 and
        // 444.
        return value == rule.lo || value == rule.hi;
    case Kind::OneOf:
        // Compares printed forms: 10 prints as "10" and matches an entry of the depth rule, while
        // 9 matches none.
        for (const std::string& name : NamesOf(rule))
            if (NumberText(value) == name)
                return true;
        return false;
    case Kind::Flag:
    case Kind::Bytes:
        return true;
    }
    return false;
}

// Callers pass Fixed or Adaptive only; Any would come out as the adaptive code.
const char* FormatWords(Belongs belongs)
{
    return belongs == Belongs::Fixed ? "the fixed grid" : "the adaptive code";
}

}  // namespace

const std::vector<EncodeOptionRule>& CEncodeOptions::Rules()
{
    return kRules;
}

const EncodeOptionRule& CEncodeOptions::Rule(EncodeOption option)
{
    // The enum value is the index into the table, with no search and no check. A row added out of
    // enum order would hand the options after it their neighbours' rules.
    return kRules[static_cast<size_t>(option)];
}

// Matches the whole flag, dashes included. The pointer leads into the static table, so the caller
// must not free it.
const EncodeOptionRule* CEncodeOptions::RuleOfFlag(const std::string& flag)
{
    for (const EncodeOptionRule& rule : kRules)
        if (flag == rule.tool)
            return &rule;
    return nullptr;
}

// Counts up from lo by the position of the name, which suits Named rules only: on the depth rule
// "10" sits at position 1 and would give 8 + 1 = 9.
int CEncodeOptions::ValueOfName(const EncodeOptionRule& rule, const std::string& name)
{
    const std::vector<std::string> names = NamesOf(rule);
    // Without the check of rule.names, an empty name would match the single empty entry that
    // NamesOf returns for a rule without names.
    for (size_t i = 0; i < names.size(); ++i)
        if (rule.names && name == names[i])
            return static_cast<int>(rule.lo) + static_cast<int>(i);
    return -1;
}

std::string CEncodeOptions::Name(EncodeOption option) const
{
    const EncodeOptionRule& rule = Rule(option);
    return m_spelling == OptionSpelling::Tool ? rule.tool : rule.field;
}

std::string CEncodeOptions::Refusal(EncodeOption option, const std::string& got) const
{
    const EncodeOptionRule& rule = Rule(option);
    const std::string name = Name(option);
    const std::string tail = " (got " + got + ")";
    // The zero only widens the wording here. InRange still turns 0 away for these rules, so a 0
    // that means the default has to be left ungiven, not passed to Give.
    const bool zero = rule.zeroIsDefault && m_spelling == OptionSpelling::Field;
    switch (rule.kind) {
    case Kind::OneOf: {
        std::vector<std::string> values = NamesOf(rule);
        if (zero)
            values.insert(values.begin(), "0");
        return name + " must be " + Alternatives(values) + tail;
    }
    case Kind::Number:
        return name + " must lie between " + NumberText(rule.lo) + " and " + NumberText(rule.hi) +
               tail;
    case Kind::Whole:
        // For alpha quality the field's message therefore says between 0 and 100, the tool's
        // between 1 and 100.
        return name + " must be a whole number between " + NumberText(zero ? 0 : rule.lo) +
               " and " + NumberText(rule.hi) + tail;
    case Kind::Either:
        return name + " must be " + NumberText(rule.lo) + " or " + NumberText(rule.hi) + tail;
    case Kind::Named: {
        std::vector<std::string> names = NamesOf(rule);
        // Fields take the number and the tool takes the name: "method must be 0 (full), 1 (fast)
        // or 2 (mc)" against "--method must be full, fast or mc".
        if (m_spelling == OptionSpelling::Field)
            for (size_t i = 0; i < names.size(); ++i)
                names[i] = NumberText(rule.lo + static_cast<double>(i)) + " (" + names[i] + ")";
        return name + " must be " + Alternatives(names) + tail;
    }
    case Kind::Flag:
        return name + " takes no value" + tail;
    case Kind::Bytes:
        return name +
               " must be a number of bytes, with K, M or G for 1024, 1024^2 or 1024^3 of "
               "them (0: no limit)" +
               tail;
    }
    // Reached only by a kind that is none of the enumerators, since each case above returns.
    return name + " is out of range" + tail;
}

std::string CEncodeOptions::Give(EncodeOption option, double value, const std::string& shown)
{
    // A refused value changes nothing: an earlier value of the same option and its place in the
    // order both stay.
    if (!InRange(Rule(option), value))
        return Refusal(option, shown.empty() ? NumberText(value) : shown);
    // This must come before the value is stored, or the option would already count as given and
    // never enter the order. Listing it once also matters to MakeRequest, which would otherwise
    // take a repeated quality for two targets.
    if (!Given(option))
        m_order.push_back(option);
    m_values[static_cast<size_t>(option)] = value;
    return std::string();
}

void CEncodeOptions::GiveBytes(uint64_t bytes)
{
    if (!Given(EncodeOption::MaxMemory))
        m_order.push_back(EncodeOption::MaxMemory);
    // The 0 only marks the option as given. The count itself is kept as a 64-bit integer, because
    // a double holds whole numbers exactly only up to 2^53.
    m_values[static_cast<size_t>(EncodeOption::MaxMemory)] = 0;
    m_maxMemory = bytes;
}

// Checks the rules between options first and writes afterwards, so a refusal leaves both request
// and threads as they were. Ranges are not checked again, since Give has let in only values that
// fit.
std::string CEncodeOptions::MakeRequest(EncodeRequest& request, int& threads) const
{
    // These point at the first option of each format in the order given, so a refusal names what
    // the user gave first. They stay valid because nothing here changes m_order.
    const EncodeOption* fixedOne = nullptr;
    const EncodeOption* adaptiveOne = nullptr;
    std::vector<EncodeOption> targets;
    for (const EncodeOption& option : m_order) {
        const Belongs belongs = Rule(option).belongs;
        if (belongs == Belongs::Fixed && !fixedOne)
            fixedOne = &option;
        if (belongs == Belongs::Adaptive && !adaptiveOne)
            adaptiveOne = &option;
        if (option == EncodeOption::Quality || option == EncodeOption::BitsPerPixel ||
            option == EncodeOption::Psnr)
            targets.push_back(option);
    }
    using Format = EncodeRequest::Format;
    Format format = Format::Adaptive;
    const std::string formatName = Name(EncodeOption::Format);
    if (const auto& given = Value(EncodeOption::Format)) {
        format = *given == 0 ? Format::Fixed : Format::Adaptive;
        // The first option given that belongs to the format not chosen, if there is one. With
        // --format fixed and --effort 5 the refusal reads "--effort is an option of the adaptive
        // code, not of the fixed grid (--format fixed)".
        const EncodeOption* other = format == Format::Fixed ? adaptiveOne : fixedOne;
        if (other) {
            const Belongs belongs = format == Format::Fixed ? Belongs::Adaptive : Belongs::Fixed;
            const Belongs chosen = format == Format::Fixed ? Belongs::Fixed : Belongs::Adaptive;
            return Name(*other) + " is an option of " + FormatWords(belongs) + ", not of " +
                   FormatWords(chosen) + " (" + formatName +
                   (format == Format::Fixed ? " fixed)" : " adaptive)");
        }
    } else if (fixedOne && adaptiveOne) {
        return Name(*fixedOne) + " is an option of the fixed grid and " + Name(*adaptiveOne) +
               " of the adaptive code: give the options of one format";
    } else if (fixedOne) {
        format = Format::Fixed;  // an option of the fixed grid alone chooses it
    }
    // Targets belong to the adaptive code, so beside a fixed format they have already been refused
    // above. With all three given, the message opens with the first two in the order given.
    if (targets.size() > 1)
        return Name(targets[0]) + " and " + Name(targets[1]) +
               " exclude each other: give at most one of " + Name(EncodeOption::Quality) + ", " +
               Name(EncodeOption::BitsPerPixel) + ", " + Name(EncodeOption::Psnr);

    // Starting from a fresh request keeps values of an earlier use from showing through where an
    // option was not given.
    request = EncodeRequest{};
    request.format = format;
    const auto value = [this](EncodeOption option, double otherwise) {
        return Value(option).value_or(otherwise);
    };
    // The cast relies on Method numbering its values as the table orders the names. The fields of
    // the fixed grid are filled for an adaptive request too, with the defaults here, as no such
    // option can have been given.
    request.method = static_cast<Method>(static_cast<int>(value(EncodeOption::Method, 0)));
    request.contrastBits = static_cast<int>(value(EncodeOption::ContrastBits, 5));
    request.brightnessBits = static_cast<int>(value(EncodeOption::BrightnessBits, 7));
    request.mcPercent = static_cast<int>(value(EncodeOption::McPercent, 10));
    // The separate mark tells a given seed of 0 from no seed at all.
    if (Given(EncodeOption::Seed)) {
        request.seeded = true;
        request.seed = static_cast<uint32_t>(*Value(EncodeOption::Seed));
    }
    // At most one target is given by now, so the order of these tests decides nothing. With none
    // given, the target is quality at the request's own default.
    if (Given(EncodeOption::BitsPerPixel)) {
        request.target = EncodeRequest::Target::BitsPerPixel;
        request.bitsPerPixel = *Value(EncodeOption::BitsPerPixel);
    } else if (Given(EncodeOption::Psnr)) {
        request.target = EncodeRequest::Target::Psnr;
        request.psnr = *Value(EncodeOption::Psnr);
    } else {
        request.target = EncodeRequest::Target::Quality;
        request.quality = value(EncodeOption::Quality, request.quality);
    }
    // 0 lies outside the table's 1 to 9 and stands for the default effort; RequestRefusal lets it
    // pass for that reason.
    request.effort = static_cast<int>(value(EncodeOption::Effort, 0));
    // Give admits only 420 and 444, so whatever is not 444 here is 420, given or by default.
    request.chroma = value(EncodeOption::Chroma, 420) == 444 ? EncodeRequest::Chroma::Full
                                                             : EncodeRequest::Chroma::Half;
    request.tune = value(EncodeOption::Tune, 0) == 1 ? EncodeRequest::Tune::Psnr
                                                     : EncodeRequest::Tune::Perceptual;
    // A flag accepts any value, so being given is not enough: one given as 0 is off.
    request.grey = Given(EncodeOption::Grey) && *Value(EncodeOption::Grey) != 0;
    // When no limit was given, the request keeps its own default, which is not the same as a given
    // 0, meaning no limit.
    if (m_maxMemory)
        request.maxMemory = *m_maxMemory;
    threads = static_cast<int>(value(EncodeOption::Threads, 0));
    return std::string();
}

// Adds the rules of lossless coding to those of the base request. They run after the base is
// filled, so on a refusal the request and threads may already be partly written, and the caller
// should use them only when the result is empty.
std::string CEncodeOptions::MakeRequest(PictureRequest& request, int& threads) const
{
    request = PictureRequest{};
    if (std::string refusal = MakeRequest(request.base, threads); !refusal.empty())
        return refusal;
    const bool lossless = Given(EncodeOption::Lossless) && *Value(EncodeOption::Lossless) != 0;
    if (lossless) {
        // The base request has passed, so no more than one of these can be given, and the loop
        // finds which one to name.
        for (EncodeOption target :
             {EncodeOption::Quality, EncodeOption::BitsPerPixel, EncodeOption::Psnr})
            if (Given(target))
                return Name(EncodeOption::Lossless) + " codes every sample exactly: it takes no " +
                       Name(target);
        // An alpha quality of 100 given outright agrees with lossless and passes; 99 is refused.
        if (Value(EncodeOption::AlphaQuality).value_or(100) != 100)
            return Name(EncodeOption::Lossless) + " codes alpha exactly too: it takes no " +
                   Name(EncodeOption::AlphaQuality) + " below 100";
    }
    // 0 means that no depth was given, as the table itself admits only 8, 10 and 12.
    request.depth = static_cast<int>(Value(EncodeOption::Depth).value_or(0));
    request.lossless = lossless;
    request.alphaQuality = Value(EncodeOption::AlphaQuality).value_or(100);
    request.strip = Given(EncodeOption::Strip) && *Value(EncodeOption::Strip) != 0;
    return std::string();
}

// Feeds the request's fields through Give under the field spelling, so a request filled in
// directly meets the same ranges as one made from options. MakeRequest is not called, so the rules
// between options play no part.
std::string RequestRefusal(const EncodeRequest& r)
{
    CEncodeOptions options(OptionSpelling::Field);
    std::string refusal;
    // Once one field is refused the later ones are skipped, so the caller hears of the first in
    // the order below.
    const auto give = [&](EncodeOption option, double value) {
        if (refusal.empty())
            refusal = options.Give(option, value);
    };
    if (r.format == EncodeRequest::Format::Fixed) {
        give(EncodeOption::Method, static_cast<double>(static_cast<int>(r.method)));
        give(EncodeOption::ContrastBits, r.contrastBits);
        give(EncodeOption::BrightnessBits, r.brightnessBits);
        give(EncodeOption::McPercent, r.mcPercent);
        return refusal;
    }
    switch (r.target) {
    case EncodeRequest::Target::Quality:
        give(EncodeOption::Quality, r.quality);
        break;
    case EncodeRequest::Target::BitsPerPixel:
        give(EncodeOption::BitsPerPixel, r.bitsPerPixel);
        break;
    case EncodeRequest::Target::Psnr:
        give(EncodeOption::Psnr, r.psnr);
        break;
    }
    if (r.effort != 0)  // the default effort
        give(EncodeOption::Effort, r.effort);
    give(EncodeOption::Tune, static_cast<double>(static_cast<int>(r.tune)));
    // Compares the enumerators directly, because the request holds no 420 or 444 for the table to
    // check. An earlier refusal keeps precedence.
    if (r.chroma != EncodeRequest::Chroma::Half && r.chroma != EncodeRequest::Chroma::Full)
        refusal = refusal.empty() ? "chroma must be 420 or 444" : refusal;
    return refusal;
}
