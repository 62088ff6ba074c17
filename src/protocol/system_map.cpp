/*
 * Describes the system block's bytes as a constant table of ParamDef rows, each giving a section,
 * a label, a byte offset, a raw range and a rule for showing the value. Row fills every field a
 * system row shares, and Switch builds a one-byte OFF/ON row on top of it. SystemMap hands out the
 * table itself, and SystemSheet walks it in order, showing each row from the caller's bytes. Rows
 * follow the sheet's sections, so offsets are not ascending: Mode's 5 and 6 come before Tune's 1.
 */
#include "protocol/system_map.h"

#include "protocol/sheet_parts.h"

namespace tessaloom::protocol {

namespace {

// Each text array is indexed by raw value, so raw 1 of a switch shows kOffOn[1].
constexpr const char* kOffOn[] = {"OFF", "ON"};
constexpr const char* kSysMode[] = {"Patch", "Performance", "Rhythm"};
constexpr const char* kTextStyle[] = {"Type 1", "Type 2"};
constexpr const char* kRhythmOut[] = {"Key Out", "All Mix"};
constexpr const char* kStartMode[] = {"Last Set", "Default"};
constexpr const char* kPreviewMode[] = {"Single", "Chord"};
// What a channel setting may name beyond channels 1..16.
constexpr const char* kPatchChannelX[] = {"Part", "Off"};
// Each extra list's length matches its row's maxRaw: 16 channels plus two gives Patch Channel's
// 17, plus three gives Rhythm Channel's 18, and plus one gives Control Channel's 16.
constexpr const char* kRhythmChannelX[] = {"Patch", "Part 8", "Off"};
constexpr const char* kControlChannelX[] = {"Off"};
// Preview notes 1..88 are the piano's keys, A0 (note 21) up.
constexpr int kPreviewNoteAdd = 20;

// Builds the ParamDef positionally, so a change to ParamDef's field order must be made here too;
// minRaw defaults to 0, and only the velocities raise it to 1.
constexpr ParamDef Row(const char* section, const char* label, int offset, int maxRaw,
                       ShowRule rule = ShowRule::Number, int add = 0,
                       std::span<const char* const> texts = {}, int minRaw = 0) {
    return {section, nullptr, label, false, offset, 0,       1,     maxRaw,
            rule,    add,     1,     texts, {},     nullptr, minRaw};
}

constexpr ParamDef Switch(const char* section, const char* label, int offset) {
    return Row(section, label, offset, 1, ShowRule::TwoTexts, 0, kOffOn);
}

// The offsets 0 to 37 each appear exactly once across the 38 rows. The preview notes run raw 1 to
// 88, which with the add of 20 covers notes 21 to 108.
constexpr ParamDef kSystemMap[] = {
    Row("Mode", "Mode", 0, 2, ShowRule::List, 0, kSysMode),
    Switch("Mode", "Patch Remain", 5),
    Row("Mode", "Start Mode", 6, 1, ShowRule::List, 0, kStartMode),
    Row("Tune", "Master Tune", 1, 100, ShowRule::Number, -50),
    Row("Display", "LCD Contrast", 2, 7, ShowRule::Number, 1),
    Row("Display", "Text Style", 3, 1, ShowRule::List, 0, kTextStyle),
    Row("Output", "Rhythm Output", 4, 1, ShowRule::List, 0, kRhythmOut),
    Switch("Switches", "Tone Control 1", 7),
    Switch("Switches", "Tone Control 2", 8),
    Switch("Switches", "Effect Control 1", 9),
    Switch("Switches", "Effect Control 2", 10),
    Switch("Switches", "Chorus", 11),
    Switch("Switches", "Delay", 12),
    Switch("Switches", "Reverb", 13),
    Switch("Switches", "Effect Group A", 14),
    Row("MIDI", "Patch Channel", 15, 17, ShowRule::Channel, 0, kPatchChannelX),
    Row("MIDI", "Rhythm Channel", 16, 18, ShowRule::Channel, 0, kRhythmChannelX),
    Row("MIDI", "Control Channel", 17, 16, ShowRule::Channel, 0, kControlChannelX),
    Switch("Receive", "Program Change", 18),
    Switch("Receive", "Volume", 19),
    Switch("Receive", "Bender", 20),
    Switch("Receive", "Aftertouch", 21),
    Switch("Receive", "Modulation", 22),
    Switch("Receive", "Breath", 23),
    Switch("Receive", "Expression", 24),
    Switch("Receive", "Foot", 25),
    // The instrument keeps them high, mid, low; its panel shows them low first.
    Row("EQ", "Low", 28, 10, ShowRule::Number, -5),
    Row("EQ", "Mid", 27, 10, ShowRule::Number, -5),
    Row("EQ", "High", 26, 10, ShowRule::Number, -5),
    Row("Preview", "Preview Mode", 29, 1, ShowRule::List, 0, kPreviewMode),
    Row("Preview", "Note 1", 30, 88, ShowRule::NoteOrOff, kPreviewNoteAdd),
    Row("Preview", "Note 2", 31, 88, ShowRule::NoteOrOff, kPreviewNoteAdd),
    Row("Preview", "Note 3", 32, 88, ShowRule::NoteOrOff, kPreviewNoteAdd),
    Row("Preview", "Note 4", 33, 88, ShowRule::NoteOrOff, kPreviewNoteAdd),
    Row("Preview", "Velocity 1", 34, 127, ShowRule::Number, 0, {}, 1),
    Row("Preview", "Velocity 2", 35, 127, ShowRule::Number, 0, {}, 1),
    Row("Preview", "Velocity 3", 36, 127, ShowRule::Number, 0, {}, 1),
    Row("Preview", "Velocity 4", 37, 127, ShowRule::Number, 0, {}, 1),
};

} // namespace

// The span views a static table, so it stays valid for the whole program.
std::span<const ParamDef> SystemMap() {
    return kSystemMap;
}

std::vector<SheetEntry> SystemSheet(std::span<const Byte> data) {
    std::vector<SheetEntry> entries;
    // Each row reads from the caller's bytes at its own offset, so the entries come out in table
    // order, not in byte order.
    for (const ParamDef& def : kSystemMap)
        entries.push_back(ShowParameter(def, data, def.offset));
    return entries;
}

} // namespace tessaloom::protocol
