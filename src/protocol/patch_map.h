#pragma once

// What the 486 bytes of a patch mean, as one table: every parameter's place in the body, its
// section and label, its range and how the instrument's value is shown. The sheet (the CLI's
// `show` and `diff`, the Patch Sheet window) is derived from this table alone.

#include "protocol/sysex_layout.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::protocol {

inline constexpr int kToneCount = 4;
inline constexpr int kToneBlockStart = 118; // tone A; tones B..D follow every kToneBlockSize
inline constexpr int kToneBlockSize = 92;
// Waveform numbers of the instrument's own waves (wave source INT) are 1..kInternalWaveCount.
inline constexpr int kInternalWaveCount = 195;
// The sound of a patch: the body without its name.
inline constexpr std::size_t kSoundSize = kPatchBodySize - kPatchNameSize;

// How a parameter's raw value becomes the text shown.
enum class ShowRule {
    Number,     // the raw value, plus `add` (raw - 50 for a centred value), times `scale`
    TwoTexts,   // 0 gives the list's first text, any other value the second
    List,       // the list's entry at raw; past its end the last entry
    Piecewise,  // a formula per range of raw values; the last one continues beyond the range
    Note,       // a note number: C-1 .. G9
    ToneSwitch, // one bit of a byte: bit n for tone n, ON or OFF
    DelayTap,   // two bytes: a time (high byte 0) or a note value (high byte not 0)
    Waveform,   // two bytes: high * 128 + low + 1, named for the internal waves
    TonePan,    // 0..100 centred, 101..103 RND / ALT-L / ALT-R
    LfoDelay,   // the raw value; 101 is REL (until release)
    ReverbTime, // piecewise by the reverb type, the byte four before the time
    // The rules of the other blocks' sheets:
    TwoByteTap, // two bytes as one value high * 128 + low: a time (the segments) up to the
                // first note value, then the note values of the list, which end at maxRaw
    Program,    // a performance part's program number, named with its bank byte (the byte before)
    Channel,    // 0..15 as MIDI channels 1..16; from 16 on the list's texts
    NoteOrOff,  // 0 is OFF; any other value the note raw + add
    MuteGroup,  // 0 is OFF; 1..26 the groups A..Z
    Name,       // `size` bytes of text
};

struct PiecewiseSegment {
    int first;    // first raw value of the segment
    double start; // value at `first`
    double step;  // added per raw step beyond `first`
};

struct ParamDef {
    const char* section; // "Common" .. "Effects"; "Tone" for a tone's parameters
    const char* group;   // a tone's subsection ("WG", "TVF" ..), or nullptr
    const char* label;
    bool perTone;
    int offset;     // body offset; for a tone's parameter that of tone A
    int toneStride; // added per tone: kToneBlockSize, or 1 for the tone rows of the common part
    int size;       // bytes taken: 1, or 2 for a delay tap or a waveform (high byte first)
    int maxRaw;     // the highest value the instrument uses (of the low byte for two bytes)
    ShowRule rule;
    int add = 0;   // Number: raw + add
    int scale = 1; // Number: shown as (raw + add) * scale
    std::span<const char* const> texts{};
    std::span<const PiecewiseSegment> segments{};
    // What the shown value counts in ("Hz", "ms", "dB", "semitones", "cents"), where the
    // instrument's value has one; nullptr for a plain number or a text.
    const char* unit = nullptr;
    // The lowest value the instrument uses.
    int minRaw = 0;
};

// Every parameter in the order of the sheet: Common, Key Effects, EQ, Structure Type, Effects,
// then one block for a tone (expanded to tones A..D by Sheet).
std::span<const ParamDef> PatchMap();

// The names of the internal waves, waveform number 1 at index 0.
std::span<const char* const> InternalWaveNames();

// One line of a patch's sheet.
struct SheetEntry {
    std::string section; // "Common", "Effects", "Tone B"
    std::string group;   // "", or a tone's subsection: "WG", "LFO 1"
    std::string label;
    // The unit of `shown`: "ms", "Hz"...; empty for a plain number, a text, or a delay tap that
    // holds a note value.
    std::string unit;
    int offset = 0; // body offset of the (first) byte
    int size = 1;
    int raw = 0; // the byte; high * 128 + low for two bytes; the bit for a tone switch
    std::string shown;
    int tone = -1;           // 0..3 for a tone's parameter
    bool outOfRange = false; // a raw value outside what the instrument uses
    // "CARD" or "EXP": a waveform that needs a wave card or an expansion board.
    std::string needs;
    bool isName = false; // `shown` holds stored text (a rhythm key's name), not a value
    // "Tone B > WG", or the section alone.
    std::string Path() const { return group.empty() ? section : section + " > " + group; }
    // The label of a listing, whose values stand without their unit: "Pitch Coarse (semitones)".
    std::string ListedLabel() const { return unit.empty() ? label : label + " (" + unit + ")"; }
};

// The sheet of a body: every parameter in the map's order, the name not included.
std::vector<SheetEntry> Sheet(const PatchBody& body);

// Whether tone n (0..3) is switched on (byte 24, bit n).
bool ToneEnabled(const PatchBody& body, int tone);

// The name as stored: 16 characters, trailing spaces kept.
std::string StoredName(const PatchBody& body);

// The printed sheet: "NN- NAME", then each section and subsection on its own line and one
// "Label: value" line per parameter, indented by one tab per level.
std::string SheetText(const PatchBody& body, int slotIndex);
// The same as a JSON object: {"patch": "NN", "name": ..., "parameters": [{"section", "label",
// "offset", "raw", "shown"}, ...]}.
std::string SheetJson(const PatchBody& body, int slotIndex);
// The same under another label ("C14" for a card's patch).
std::string SheetJson(const PatchBody& body, std::string_view label);

// `text` as a JSON string, quotes included: every byte outside printable ASCII as its \u code, so
// that the output is valid JSON and UTF-8 for any name.
void AppendJsonString(std::string& out, std::string_view text);
// `, "parameters": [...]` of a sheet's JSON: one object per entry (section, label, offset, raw,
// shown, and with `withOutOfRange` whether the value lies outside the instrument's range).
void AppendParametersJson(std::string& out, std::span<const SheetEntry> entries,
                          bool withOutOfRange);

struct SheetDifference {
    std::string path; // "Common", "Tone A > TVF"
    std::string label;
    std::string before;
    std::string after;
    int offset = 0;
};
// The parameters whose bytes differ between two bodies, the name first ("Common > Name"), in the
// sheet's order. Values that show alike though their bytes differ carry their raw values; a byte
// that no parameter uses (a stray bit) is named by its offset.
std::vector<SheetDifference> CompareSheets(const PatchBody& before, const PatchBody& after);
// "Section > Label: before -> after"
std::string DifferenceLine(const SheetDifference& difference);

// True when two bodies hold the same sound: the same bytes after the name.
bool SameSound(const PatchBody& a, const PatchBody& b);

} // namespace tessaloom::protocol
