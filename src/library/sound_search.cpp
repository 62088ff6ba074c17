/*
 * Measures how far apart two patch sounds are, ranks the patches of dump files by that distance to
 * a target, and parses and tests text conditions that find patches by parameter value or by name.
 * The distance is a sum of one term per parameter, built once from the patch map, with per-tone
 * terms counted only for tones that either patch plays. RankBySound and FindBySound split the file
 * list into blocks of eight, run them on several threads, and join the per-block or per-worker
 * results so the answer follows file and record order. Each worker keeps its own table keyed by
 * SoundKey, so a sound that recurs is measured or tested only once on that worker.
 * ParseSoundCondition turns text into SoundCondition values, which ConditionHolds and FindBySound
 * then apply to patch bodies.
 */
#include "library/sound_search.h"

#include "library/patch_finder.h"
#include "protocol/sheet_parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace tessaloom::library {

namespace {

using protocol::ParamDef;
using protocol::PatchBody;
using protocol::ShowRule;

// The byte at this offset holds one switch bit per tone, tone 0 in bit 0, and both distance
// functions read it that way.
constexpr int kToneLayerOffset = 24;
// A tone's pan above this is RND / ALT-L / ALT-R; an LFO's delay above it is REL.
constexpr int kLastPlainValue = 100;
// A two-byte value's high byte is 0 or 1.
constexpr int kHighByteValues = 2;

// How a term compares two patches' values: Number as a scaled difference, the others mostly as
// equal or not, each with its own rule for which values count as the same.
enum class TermKind { Number, Choice, TwoTexts, ListEntry, PlainOrText, DelayTap };

// One parameter of one tone (or of the common part) as the distance sees it.
struct Term {
    TermKind kind;
    // Byte offset in the patch body, with the tone's stride already added for per-tone parameters.
    int offset;
    // 1 or 2 bytes; a two-byte value is read as high * 128 + low.
    int size;
    double range;  // Number, PlainOrText, DelayTap: the numbers' span
    int lastEntry; // ListEntry: the list's last index; past it the instrument shows the last
};

bool IsChoice(const ParamDef& def) {
    // The structures are numbered, but each number is another way of joining two tones.
    return std::strcmp(def.section, "Structure Type") == 0;
}

// Builds the term of one parameter for one tone. The range is at least 1, so NumberTerm never
// divides by zero; for example, minRaw 0 and maxRaw 127 give a range of 127. Tone switches and
// names get no term, because the switches are weighed separately in the distance.
std::optional<Term> TermOf(const ParamDef& def, int tone) {
    Term term{TermKind::Number, def.offset + (def.perTone ? tone * def.toneStride : 0), def.size,
              std::max(1.0, static_cast<double>(def.maxRaw - def.minRaw)), 0};
    switch (def.rule) {
    case ShowRule::ToneSwitch: // counted as the tones are compared; "Selected" is only editing
    case ShowRule::Name:
        return std::nullopt;
    case ShowRule::TwoTexts:
        term.kind = TermKind::TwoTexts;
        break;
    case ShowRule::List:
        // A list shown without texts is compared only for equality. A list with texts clamps
        // values past its last text, which suits values the instrument shows as the last entry.
        term.kind = def.texts.empty() ? TermKind::Choice : TermKind::ListEntry;
        term.lastEntry = static_cast<int>(def.texts.size()) - 1;
        break;
    case ShowRule::Waveform:
        term.kind = TermKind::Choice;
        break;
    case ShowRule::TonePan:
    case ShowRule::LfoDelay:
        term.kind = TermKind::PlainOrText;
        // Only the plain span 0..100 is scaled; values above it are compared as texts in
        // TermValue.
        term.range = kLastPlainValue;
        break;
    case ShowRule::DelayTap:
        term.kind = TermKind::DelayTap;
        break;
    default:
        term.kind = IsChoice(def) ? TermKind::Choice : TermKind::Number;
        break;
    }
    return term;
}

// The terms of the distance, grouped the way SoundDistance walks them. `wide` lists the two-byte
// terms in the same order SoundDistanceFrom numbers them (common first, then tone 0, 1, ...), so a
// step's `wide` index finds its term here.
struct Terms {
    std::vector<Term> common;
    std::array<std::vector<Term>, protocol::kToneCount> tones;
    std::vector<Term> wide; // the two-byte terms, each also in common or tones
};

const Terms& DistanceTerms() {
    // A function-local static is built on the first call only, with thread-safe initialization, so
    // the ranking threads can all call this.
    static const Terms terms = [] {
        Terms t;
        for (const ParamDef& def : protocol::PatchMap()) {
            if (!def.perTone) {
                if (const auto term = TermOf(def, 0))
                    t.common.push_back(*term);
                continue;
            }
            for (int tone = 0; tone < protocol::kToneCount; ++tone)
                if (const auto term = TermOf(def, tone))
                    t.tones[static_cast<std::size_t>(tone)].push_back(*term);
        }
        for (const Term& term : t.common)
            if (term.size == 2)
                t.wide.push_back(term);
        for (const auto& tone : t.tones)
            for (const Term& term : tone)
                if (term.size == 2)
                    t.wide.push_back(term);
        return t;
    }();
    return terms;
}

// The difference as a share of the range, capped at 1. For example, 30 and 90 with a range of 50
// give 1.2, which becomes 1.
double NumberTerm(int a, int b, double range) {
    return std::min(1.0, std::abs(a - b) / range);
}

// One term's contribution for patches a and b. With two bytes, high 1 and low 5 give 133.
double TermValue(const Term& term, const PatchBody& a, const PatchBody& b) {
    const auto at = static_cast<std::size_t>(term.offset);
    int x = a[at];
    int y = b[at];
    if (term.size == 2) {
        x = x * 128 + a[at + 1];
        y = y * 128 + b[at + 1];
    }
    switch (term.kind) {
    case TermKind::Number:
        return NumberTerm(x, y, term.range);
    case TermKind::Choice:
        return x == y ? 0.0 : kChoiceWeight;
    case TermKind::TwoTexts:
        // Only whether each value is zero or not matters, so 3 and 7 count as the same.
        return (x == 0) == (y == 0) ? 0.0 : kChoiceWeight;
    case TermKind::ListEntry:
        // With lastEntry 5, the values 7 and 9 both clamp to 5 and cost nothing.
        return std::min(x, term.lastEntry) == std::min(y, term.lastEntry) ? 0.0 : kChoiceWeight;
    case TermKind::PlainOrText:
        if (x <= kLastPlainValue && y <= kLastPlainValue)
            return NumberTerm(x, y, term.range);
        return x == y ? 0.0 : kChoiceWeight;
    case TermKind::DelayTap:
        // A high byte of 0 holds a time; any other a note value.
        if (x < 128 && y < 128)
            return NumberTerm(x, y, term.range);
        return x == y ? 0.0 : kChoiceWeight;
    }
    // Reached only for a kind the switch does not list.
    return 0.0;
}

// Upper-cases byte by byte; every text comparison here goes through this to ignore case.
std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// A whole text as a number, or nothing.
std::optional<double> NumberOf(std::string_view text) {
    // strtod must use up the whole trimmed text, so "12 dB" gives nothing. Infinite or NaN results
    // are refused.
    const std::string s(Trim(text));
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The name is the first kPatchNameSize bytes of the body, copied whole with any padding.
PatchName NameOf(const PatchBody& body) {
    PatchName name{};
    std::copy_n(body.begin(), name.size(), name.begin());
    return name;
}

// The stored name up to its first NUL byte, never longer than kPatchNameSize.
std::string_view StoredNameView(const PatchBody& body) {
    const auto* begin = reinterpret_cast<const char*>(body.data());
    const auto* end = std::find(begin, begin + protocol::kPatchNameSize, '\0');
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A total order: distance first, then file, then record. Equal distances therefore rank by place,
// and the result does not depend on which thread read which file.
bool Nearer(const RankedPatch& x, const RankedPatch& y) {
    if (x.distance != y.distance)
        return x.distance < y.distance;
    if (x.place.file != y.place.file)
        return x.place.file < y.place.file;
    return x.place.record < y.place.record;
}

// The parameter paths of the JSON sheet: "Section > [Group > ]Label" with or without the unit.
std::vector<std::string> LabelsOf(const ParamDef& def) {
    // For example, group "TVF" and label "Cutoff Frequency" give "TVF > Cutoff Frequency", plus a
    // second form with the unit in brackets when the parameter has one.
    std::string path = def.group ? std::string(def.group) + " > " + def.label : def.label;
    std::vector<std::string> labels{path};
    if (def.unit)
        labels.push_back(path + " (" + def.unit + ")");
    return labels;
}

struct Operator {
    const char* text;
    SoundCondition::Op op;
};
// Two-character operators come before their one-character prefixes. This keeps "<=" from being
// read as "<" followed by a value of "= ...", and "==" from being read as "=".
constexpr Operator kOperators[] = {
    {"<=", SoundCondition::Op::LessEqual}, {">=", SoundCondition::Op::GreaterEqual},
    {"!=", SoundCondition::Op::NotEqual},  {"==", SoundCondition::Op::Equal},
    {"=", SoundCondition::Op::Equal},      {"<", SoundCondition::Op::Less},
    {">", SoundCondition::Op::Greater},
};

// Matches the operator at the very start of the text (rfind at position 0). Returns the operator
// and how many characters it spans.
std::optional<std::pair<SoundCondition::Op, std::size_t>> OperatorAt(std::string_view text) {
    for (const Operator& o : kOperators)
        if (text.rfind(o.text, 0) == 0)
            return std::make_pair(o.op, std::strlen(o.text));
    return std::nullopt;
}

// What the user seems to have meant as the parameter: the text before the last operator that
// stands between spaces, for a message about a parameter that is not known.
std::string GivenParameter(std::string_view text) {
    // Only operators with a space on each side count, and the rightmost one wins. For example,
    // "Foo Bar = 3" gives "Foo Bar"; text with no such operator is returned whole, trimmed.
    std::size_t best = std::string_view::npos;
    for (const Operator& o : kOperators) {
        const std::size_t at = text.rfind(std::string(" ") + o.text + " ");
        if (at != std::string_view::npos && (best == std::string_view::npos || at > best))
            best = at;
    }
    return std::string(Trim(best == std::string_view::npos ? text : text.substr(0, best)));
}

bool OrderOp(SoundCondition::Op op) {
    return op != SoundCondition::Op::Equal && op != SoundCondition::Op::NotEqual;
}

// Every way a parameter can show, from its lowest raw value to its highest.
std::vector<protocol::SheetEntry> PossibleEntries(const ParamDef& def) {
    // Writes each raw value into an all-zero body at the parameter's own offset (tone 0's place)
    // and asks the sheet how it shows. Two-byte values take high bytes 0 and 1 with low bytes
    // minRaw..maxRaw. A tone switch takes only 0 and 1.
    std::vector<protocol::SheetEntry> entries;
    std::array<protocol::Byte, protocol::kPatchBodySize> data{};
    const auto at = static_cast<std::size_t>(def.offset);
    const int highs = def.size == 2 ? kHighByteValues : 1;
    for (int high = 0; high < highs; ++high) {
        const int last = def.rule == ShowRule::ToneSwitch ? 1 : def.maxRaw;
        for (int raw = def.rule == ShowRule::ToneSwitch ? 0 : def.minRaw; raw <= last; ++raw) {
            if (def.size == 2) {
                data[at] = static_cast<protocol::Byte>(high);
                data[at + 1] = static_cast<protocol::Byte>(raw);
            } else {
                data[at] = static_cast<protocol::Byte>(raw);
            }
            if (def.rule == ShowRule::ReverbTime) {
                // The time's display follows the reverb type: one long and one short type.
                constexpr std::array<int, 2> kTypes = {0, 6};
                for (const int type : kTypes) {
                    // The reverb type sits four bytes before the time. Each time is shown under
                    // both types, so every raw value yields two entries.
                    data[at - 4] = static_cast<protocol::Byte>(type);
                    entries.push_back(protocol::ShowParameter(def, data, def.offset));
                }
                continue;
            }
            entries.push_back(protocol::ShowParameter(def, data, def.offset));
        }
    }
    return entries;
}

std::string Join(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : ", ") + text;
    return out;
}

// Reads VALUE for `def` into `condition`, or says what is wrong.
std::string CompileValue(const std::string& param, std::string_view value,
                         SoundCondition& condition) {
    const ParamDef& def = *condition.def;
    const std::vector<protocol::SheetEntry> entries = PossibleEntries(def);
    if (!value.empty() && value[0] == '#') {
        // The raw range is taken from the entries, so a two-byte parameter whose low bytes run
        // 0..127 ends at #255 (1 * 128 + 127).
        int low = entries.front().raw;
        int high = low;
        for (const auto& e : entries) {
            low = std::min(low, e.raw);
            high = std::max(high, e.raw);
        }
        const std::optional<double> raw = NumberOf(value.substr(1));
        if (!raw || *raw != std::floor(*raw) || *raw < low || *raw > high)
            return param + ": a raw value is #" + std::to_string(low) + "..#" +
                   std::to_string(high) + ", not " + std::string(value);
        condition.compare = SoundCondition::Compare::Raw;
        condition.number = *raw;
        return {};
    }
    const bool list = def.rule == ShowRule::List || def.rule == ShowRule::TwoTexts ||
                      def.rule == ShowRule::ToneSwitch || def.rule == ShowRule::Waveform;
    if (list && OrderOp(condition.op))
        return param + " is a list of values: compare it with = or != (or its raw value #N)";
    // The unit is stripped only when something comes before it, without regard to case, so "-6 DB"
    // against unit "dB" leaves "-6".
    if (def.unit && value.size() > std::strlen(def.unit) &&
        Upper(value.substr(value.size() - std::strlen(def.unit))) == Upper(def.unit))
        value = Trim(value.substr(0, value.size() - std::strlen(def.unit)));
    if (def.rule == ShowRule::Waveform) {
        // A name first: some waves' names start with digits ("808 K Long").
        const auto names = protocol::InternalWaveNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (Upper(Trim(names[i])) == Upper(value)) {
                condition.compare = SoundCondition::Compare::Wave;
                // Wave numbers start at 1 and names are listed from raw 0, hence i + 1. The text
                // "INT" marks a wave chosen by name, which HoldsForTone checks.
                condition.number = static_cast<double>(i + 1);
                condition.text = "INT";
                return {};
            }
        }
        // A number, or the number and the name in brackets as the sheet shows it.
        const int waves = kHighByteValues * 128;
        const std::optional<double> number =
            NumberOf(value.substr(0, std::min(value.find(' '), value.size())));
        if (!number || *number != std::floor(*number) || *number < 1 || *number > waves)
            return param + " takes a wave number 1.." + std::to_string(waves) +
                   " or an internal wave's name, not \"" + std::string(value) + "\"";
        condition.compare = SoundCondition::Compare::Wave;
        condition.number = *number;
        return {};
    }
    std::vector<std::string> texts;
    std::optional<double> lowest;
    std::optional<double> highest;
    for (const auto& e : entries) {
        // List parameters collect every shown value as a text, even ones that look like numbers.
        const std::optional<double> number = list ? std::nullopt : NumberOf(e.shown);
        if (number) {
            lowest = std::min(lowest.value_or(*number), *number);
            highest = std::max(highest.value_or(*number), *number);
        } else if (std::find(texts.begin(), texts.end(), e.shown) == texts.end()) {
            texts.push_back(e.shown);
        }
    }
    const std::string unit = def.unit ? std::string(" ") + def.unit : "";
    const std::string numbers =
        lowest ? protocol::FormatNumber(*lowest) + ".." + protocol::FormatNumber(*highest) + unit
               : "";
    const std::string values = def.rule == ShowRule::Note
                                   ? "a note " + texts.front() + ".." + texts.back()
                               : lowest && !texts.empty() ? numbers + " or one of " + Join(texts)
                               : lowest                   ? numbers
                                                          : "one of " + Join(texts);
    // A number is accepted only for a non-list parameter that shows at least one number and within
    // the shown span; one that shows only texts refuses every number.
    if (const std::optional<double> number = list ? std::nullopt : NumberOf(value)) {
        if (!lowest || *number < *lowest || *number > *highest)
            return param + " takes " + values + ", not " + std::string(value);
        condition.compare = SoundCondition::Compare::Number;
        condition.number = *number;
        return {};
    }
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& e) { return Upper(e.shown) == Upper(value); });
    if (entry == entries.end())
        return param + " takes " + values + ", not \"" + std::string(value) + "\"";
    // A note found by its name becomes its raw value, so order operators work on notes.
    if (def.rule == ShowRule::Note) {
        // Notes are in order: compared by their numbers.
        condition.compare = SoundCondition::Compare::Raw;
        condition.number = entry->raw;
        return {};
    }
    if (OrderOp(condition.op))
        return param + ": \"" + std::string(value) + "\" is not a number: compare it with = or !=";
    condition.compare = SoundCondition::Compare::Text;
    // Stored upper-cased to match the upper-cased shown text in HoldsForTone.
    condition.text = Upper(entry->shown);
    return {};
}

template <typename T> bool Compare(SoundCondition::Op op, T a, T b) {
    switch (op) {
    case SoundCondition::Op::Equal:
        return a == b;
    case SoundCondition::Op::NotEqual:
        return a != b;
    case SoundCondition::Op::Less:
        return a < b;
    case SoundCondition::Op::LessEqual:
        return a <= b;
    case SoundCondition::Op::Greater:
        return a > b;
    case SoundCondition::Op::GreaterEqual:
        return a >= b;
    // Name conditions are never compared here and give false.
    case SoundCondition::Op::NameContains:
        break;
    }
    return false;
}

// Shows the parameter as the sheet would for that tone and compares the result as CompileValue
// chose.
bool HoldsForTone(const SoundCondition& c, const PatchBody& body, int tone) {
    const ParamDef& def = *c.def;
    const int offset = def.offset + (def.perTone ? tone * def.toneStride : 0);
    const protocol::SheetEntry entry = protocol::ShowParameter(def, body, offset, tone);
    switch (c.compare) {
    case SoundCondition::Compare::Raw:
        return Compare(c.op, static_cast<double>(entry.raw), c.number);
    case SoundCondition::Compare::Number:
        if (const std::optional<double> shown = NumberOf(entry.shown))
            return Compare(c.op, *shown, c.number);
        // A text where a number is asked for (REL, a note value) is no number at all.
        return c.op == SoundCondition::Op::NotEqual;
    case SoundCondition::Compare::Text:
        return Compare(c.op, Upper(entry.shown), c.text);
    case SoundCondition::Compare::Wave: {
        // Raw values start at 0 and wave numbers at 1. A wave named (text set) matches only when
        // the shown entry's `needs` is empty. Every operator other than = inverts the match.
        const bool same =
            entry.raw + 1 == static_cast<int>(c.number) && (c.text.empty() || entry.needs.empty());
        return c.op == SoundCondition::Op::Equal ? same : !same;
    }
    }
    return false;
}

// Parameter conditions read the sound; conditions without a parameter read only the name.
bool NeedsSound(const SoundCondition& c) {
    return c.def != nullptr;
}

// The files are read and measured in blocks, on as many threads as the machine runs at once;
// each block's results are kept apart and joined in file order.
constexpr std::size_t kFilesPerBlock = 8;

// Rounds up: 17 files give 3 blocks and 0 files give 0 blocks.
std::size_t BlockCount(std::size_t files) {
    return (files + kFilesPerBlock - 1) / kFilesPerBlock;
}

std::size_t WorkerCount(std::size_t blocks) {
    // hardware_concurrency may return 0, so at least one core is assumed. There are never more
    // workers than blocks, and always at least one.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(cores, blocks));
}

// Calls work(block, worker) once for each block, the blocks taken in turn by `workers` workers
// (this thread one of them); a worker's calls never overlap.
template <typename Work> void RunBlocks(std::size_t blocks, std::size_t workers, Work work) {
    // The shared atomic counter hands each block to exactly one worker, first come first served,
    // so which worker gets which block varies between runs. Work must therefore write only to
    // per-worker or per-block state.
    std::atomic<std::size_t> next{0};
    const auto run = [&](std::size_t worker) {
        for (std::size_t block = next++; block < blocks; block = next++)
            work(block, worker);
    };
    std::vector<std::thread> threads;
    for (std::size_t worker = 1; worker < workers; ++worker)
        threads.emplace_back(run, worker);
    // This thread works too, then waits for the others before returning.
    run(0);
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

// Adds the common terms, then for each tone that at least one patch plays, kToneSwitchWeight if
// only one plays it plus all of that tone's terms.
double SoundDistance(const PatchBody& a, const PatchBody& b) {
    const Terms& terms = DistanceTerms();
    double sum = 0;
    for (const Term& term : terms.common)
        sum += TermValue(term, a, b);
    for (int tone = 0; tone < protocol::kToneCount; ++tone) {
        const bool onA = ((a[kToneLayerOffset] >> tone) & 1) != 0;
        const bool onB = ((b[kToneLayerOffset] >> tone) & 1) != 0;
        // A tone that neither patch plays makes no sound, whatever it holds.
        if (!onA && !onB)
            continue;
        if (onA != onB)
            sum += kToneSwitchWeight;
        for (const Term& term : terms.tones[static_cast<std::size_t>(tone)])
            sum += TermValue(term, a, b);
    }
    return sum;
}

// For each one-byte term, precomputes the 256 values the term takes against the target for every
// possible byte, so measuring a body is one table lookup per byte. This works because such a term
// reads only its own byte. Two-byte terms, which read two bytes, are computed in full each time.
// For example, the third one-byte term's table starts at index 512.
SoundDistanceFrom::SoundDistanceFrom(const PatchBody& target) : m_target(target) {
    const Terms& terms = DistanceTerms();
    std::size_t wide = 0;
    const auto build = [&](const std::vector<Term>& from, Part& part) {
        for (const Term& term : from) {
            Step step;
            step.offset = static_cast<std::uint16_t>(term.offset);
            if (term.size == 2) {
                step.wide = static_cast<std::int32_t>(wide++);
            } else {
                step.table = static_cast<std::int32_t>(m_tables.size());
                // Every byte a patch can hold, whether or not the instrument would send it.
                PatchBody other = target;
                for (int value = 0; value < 256; ++value) {
                    other[step.offset] = static_cast<protocol::Byte>(value);
                    m_tables.push_back(TermValue(term, target, other));
                }
            }
            part.steps.push_back(step);
        }
    };
    build(terms.common, m_common);
    for (std::size_t tone = 0; tone < m_tones.size(); ++tone)
        build(terms.tones[tone], m_tones[tone]);
}

double SoundDistanceFrom::SumPart(const Part& part, const PatchBody& body, double sum) const {
    const Terms& terms = DistanceTerms();
    const double* tables = m_tables.data();
    for (const Step& step : part.steps) {
        // Steps given a table are the one-byte ones; the others index the two-byte terms.
        if (step.table >= 0)
            sum += tables[step.table + body[step.offset]];
        else
            sum += TermValue(terms.wide[static_cast<std::size_t>(step.wide)], m_target, body);
    }
    return sum;
}

double SoundDistanceFrom::operator()(const PatchBody& body) const {
    return Within(body, std::numeric_limits<double>::infinity());
}

// The same walk as SoundDistance, against the fixed target. The limit is checked before each tone,
// so once the sum passes it the partial sum is returned. That value is already above the limit,
// which is all a caller comparing against the limit needs.
double SoundDistanceFrom::Within(const PatchBody& body, double limit) const {
    double sum = SumPart(m_common, body, 0.0);
    for (int tone = 0; tone < protocol::kToneCount; ++tone) {
        if (sum > limit)
            return sum;
        const bool onA = ((m_target[kToneLayerOffset] >> tone) & 1) != 0;
        const bool onB = ((body[kToneLayerOffset] >> tone) & 1) != 0;
        if (!onA && !onB)
            continue;
        if (onA != onB)
            sum += kToneSwitchWeight;
        sum = SumPart(m_tones[static_cast<std::size_t>(tone)], body, sum);
    }
    return sum;
}

SoundRanker::SoundRanker(const PatchBody& target, std::size_t count)
    : m_distance(target), m_count(count) {}

// m_nearest is a heap ordered by Nearer, so its front is the farthest patch kept. A new patch
// replaces the front only when it is nearer. For example, with count 3 and kept distances 2, 5 and
// 7, a patch at 4 replaces the one at 7. m_measured remembers each sound's distance, possibly a
// partial one past the limit, for later patches of that sound.
void SoundRanker::Add(SoundPlace place, const PatchBody& body) {
    if (m_count == 0)
        return;
    const auto [distance, added] = m_measured.Emplace(SoundKeyOf(body));
    if (added) {
        // Once the list is full, a sound farther than its farthest can stop being measured: it
        // will never be nearer, nor will any later patch of the same sound, as the farthest only
        // comes nearer.
        const double limit = m_nearest.size() == m_count ? m_nearest.front().distance
                                                         : std::numeric_limits<double>::infinity();
        *distance = m_distance.Within(body, limit);
    }
    RankedPatch ranked{*distance, place, NameOf(body)};
    if (m_nearest.size() == m_count) {
        if (!Nearer(ranked, m_nearest.front()))
            return;
        std::pop_heap(m_nearest.begin(), m_nearest.end(), Nearer);
        m_nearest.back() = ranked;
    } else {
        m_nearest.push_back(ranked);
    }
    std::push_heap(m_nearest.begin(), m_nearest.end(), Nearer);
}

std::vector<RankedPatch> SoundRanker::Nearest() const {
    // Sorting a copy leaves the heap intact, so Add can go on after this.
    std::vector<RankedPatch> nearest = m_nearest;
    std::sort(nearest.begin(), nearest.end(), Nearer);
    return nearest;
}

SoundRanking RankBySound(const PatchBody& target, const std::filesystem::path& directory,
                         const std::vector<std::string>& fileNames, std::size_t count) {
    const std::size_t blocks = BlockCount(fileNames.size());
    const std::size_t workers = WorkerCount(blocks);
    // The target's tables are built once and copied into each worker's ranker. Each worker has its
    // own cache of measured sounds, so a sound in files read by several workers is measured by
    // each of them.
    std::vector<SoundRanker> rankers(workers, SoundRanker(target, count));
    // One list per block, so the unread files come out in file order when joined.
    std::vector<std::vector<UnreadDumpFile>> unread(blocks);
    RunBlocks(blocks, workers, [&](std::size_t block, std::size_t worker) {
        const std::size_t end = std::min(fileNames.size(), (block + 1) * kFilesPerBlock);
        for (std::size_t file = block * kFilesPerBlock; file < end; ++file) {
            const FileBodies bodies = ReadFileBodies(directory / fileNames[file]);
            if (!bodies.read) {
                unread[block].push_back({file, bodies.error});
                continue;
            }
            for (std::size_t record = 0; record < bodies.bodies.size(); ++record)
                rankers[worker].Add(
                    {static_cast<std::uint32_t>(file), static_cast<std::uint32_t>(record)},
                    bodies.bodies[record]);
        }
    });
    // Each place is in one file's block only, so the nearest of all are the nearest of the
    // workers' nearest, in the same order whichever worker read which file.
    SoundRanking ranking;
    for (const SoundRanker& ranker : rankers) {
        const std::vector<RankedPatch> nearest = ranker.Nearest();
        ranking.nearest.insert(ranking.nearest.end(), nearest.begin(), nearest.end());
    }
    std::sort(ranking.nearest.begin(), ranking.nearest.end(), Nearer);
    // Each worker keeps at most count patches, so the joined list is cut back to count after
    // sorting.
    if (ranking.nearest.size() > count)
        ranking.nearest.resize(count);
    for (const auto& files : unread)
        ranking.unread.insert(ranking.unread.end(), files.begin(), files.end());
    return ranking;
}

// A condition is either "name ~ TEXT" or a parameter path followed by an operator and a value. ok
// is set only when no error message was produced.
ParsedCondition ParseSoundCondition(std::string_view text) {
    ParsedCondition parsed;
    const std::string_view trimmed = Trim(text);
    // Text that starts with "name" but has neither ~ nor an operator after it falls through to the
    // parameter search.
    if (StartsWithNoCase(trimmed, "name")) {
        const std::string_view rest = Trim(trimmed.substr(4));
        if (!rest.empty() && rest[0] == '~') {
            parsed.condition.op = SoundCondition::Op::NameContains;
            parsed.condition.text = QueryFromUtf8(Trim(rest.substr(1)));
            parsed.ok = true;
            return parsed;
        }
        if (OperatorAt(rest)) {
            parsed.error = "name is matched with ~ TEXT (the names that contain TEXT)";
            return parsed;
        }
    }
    // The longest parameter path the condition starts with, followed by an operator.
    std::size_t best = 0;
    // Per-tone parameters can be named under "Tone *" (any tone switched on) or under a single
    // tone's letter; common ones only under their section. Every label is tried with and without
    // its unit.
    for (const ParamDef& def : protocol::PatchMap()) {
        std::vector<std::pair<std::string, int>> sections; // section and tone (-2: any)
        if (def.perTone) {
            sections.emplace_back("Tone *", -2);
            for (int tone = 0; tone < protocol::kToneCount; ++tone)
                sections.emplace_back(std::string("Tone ") + static_cast<char>('A' + tone), tone);
        } else {
            sections.emplace_back(def.section, -1);
        }
        for (const auto& [section, tone] : sections) {
            for (const std::string& label : LabelsOf(def)) {
                const std::string path = section + " > " + label;
                // A path counts only if an operator follows it after spaces. The longest such path
                // is kept, and among paths of equal length the first one found wins. def points
                // into the list PatchMap() returns.
                if (path.size() <= best || !StartsWithNoCase(trimmed, path) ||
                    !OperatorAt(Trim(trimmed.substr(path.size()))))
                    continue;
                best = path.size();
                parsed.condition.def = &def;
                parsed.condition.anyTone = tone == -2;
                // -1 stands for no single tone, both for common parameters and for "Tone *".
                parsed.condition.tone = tone < 0 ? -1 : tone;
            }
        }
    }
    if (best == 0) {
        parsed.error = "unknown parameter \"" + GivenParameter(trimmed) +
                       "\": name a parameter as `show --json` does, \"SECTION > LABEL\" "
                       "(\"Common > Patch Level\", \"Tone A > TVF > Cutoff Frequency\"; Tone * "
                       "for any tone switched on), followed by = != < <= > >= and a value; or "
                       "name ~ TEXT";
        return parsed;
    }
    const std::string param(Trim(trimmed.substr(0, best)));
    std::string_view rest = Trim(trimmed.substr(best));
    const auto op = OperatorAt(rest);
    // OperatorAt cannot fail here: the same text passed it when best was set.
    parsed.condition.op = op->first;
    const std::string_view value = Trim(rest.substr(op->second));
    if (value.empty()) {
        parsed.error = param + " needs a value after its operator";
        return parsed;
    }
    parsed.error = CompileValue(param, value, parsed.condition);
    parsed.ok = parsed.error.empty();
    return parsed;
}

// Name conditions search the stored name up to its NUL. Common parameters are read without a tone
// stride. A named tone is tested whether or not it is switched on. "Tone *" holds when any
// switched-on tone satisfies it, and never when no tone is on.
bool ConditionHolds(const SoundCondition& condition, const PatchBody& body) {
    if (!condition.def)
        return NameContains(StoredNameView(body), condition.text);
    if (!condition.def->perTone)
        return HoldsForTone(condition, body, 0);
    if (!condition.anyTone)
        return HoldsForTone(condition, body, condition.tone);
    for (int tone = 0; tone < protocol::kToneCount; ++tone)
        if (protocol::ToneEnabled(body, tone) && HoldsForTone(condition, body, tone))
            return true;
    return false;
}

// An empty list holds for every patch.
bool AllConditionsHold(const std::vector<SoundCondition>& conditions, const PatchBody& body) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const SoundCondition& c) { return ConditionHolds(c, body); });
}

// Returns the patches meeting every condition, in file and record order, and the files that could
// not be read. The cheap name conditions are tested first. The sound conditions' answer is cached
// per worker by SoundKey, relying on it depending only on the fingerprinted sound.
SoundSearch FindBySound(const std::vector<SoundCondition>& conditions,
                        const std::filesystem::path& directory,
                        const std::vector<std::string>& fileNames) {
    std::vector<SoundCondition> onSound;
    std::vector<SoundCondition> onName;
    for (const SoundCondition& c : conditions)
        (NeedsSound(c) ? onSound : onName).push_back(c);
    const std::size_t blocks = BlockCount(fileNames.size());
    const std::size_t workers = WorkerCount(blocks);
    // One table per worker, never shared, so no locking is needed: a worker's calls never overlap.
    std::vector<SoundTable<bool>> tried(workers);
    // One result per block, so joining them in block order keeps file order.
    std::vector<SoundSearch> found(blocks);
    RunBlocks(blocks, workers, [&](std::size_t block, std::size_t worker) {
        SoundSearch& search = found[block];
        const std::size_t end = std::min(fileNames.size(), (block + 1) * kFilesPerBlock);
        for (std::size_t file = block * kFilesPerBlock; file < end; ++file) {
            const FileBodies bodies = ReadFileBodies(directory / fileNames[file]);
            if (!bodies.read) {
                search.unread.push_back({file, bodies.error});
                continue;
            }
            for (std::size_t record = 0; record < bodies.bodies.size(); ++record) {
                const PatchBody& body = bodies.bodies[record];
                if (!AllConditionsHold(onName, body))
                    continue;
                if (!onSound.empty()) {
                    const auto [holds, added] = tried[worker].Emplace(SoundKeyOf(body));
                    if (added)
                        *holds = AllConditionsHold(onSound, body);
                    if (!*holds)
                        continue;
                }
                search.found.push_back(
                    {{static_cast<std::uint32_t>(file), static_cast<std::uint32_t>(record)},
                     NameOf(body)});
            }
        }
    });
    // The blocks in file order give the patches in file and record order.
    SoundSearch search;
    for (const SoundSearch& block : found) {
        search.found.insert(search.found.end(), block.found.begin(), block.found.end());
        search.unread.insert(search.unread.end(), block.unread.begin(), block.unread.end());
    }
    return search;
}

} // namespace tessaloom::library
