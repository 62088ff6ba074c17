/*
 * Turns a performance's bytes into a sheet of labelled entries, using two constexpr tables in the
 * patch map's ParamDef form: one for the common area, and one for part 1 that is shifted by one
 * part's size for each later part. PerformanceSheet walks the common table, then every part,
 * reading each parameter through ShowParameter and giving it the part's section title. Each part's
 * program entry is then renamed from its bank byte, which is the byte just before it, and from the
 * ProgramNames the caller gives. Parts 1..7 use NamePatchProgram; part 8 uses NameRhythmProgram
 * and also skips the part rows it has no use for.
 */
#include "protocol/performance_map.h"

#include "protocol/sheet_parts.h"

namespace tessaloom::protocol {

namespace {

constexpr const char* kOffOn[] = {"OFF", "ON"};
// Index 0 means no part is synced, and Sync Part's maxRaw of 7 reaches the last entry.
constexpr const char* kSyncPart[] = {"None",   "Part 1", "Part 2", "Part 3",
                                     "Part 4", "Part 5", "Part 6", "Part 7"};
// Indexed by a part's bank byte: 0 for internal or card patches, 1 for the presets.
constexpr const char* kPartBank[] = {"Int/Card", "Preset A/B"};
constexpr const char* kOutAssign[] = {"Mix", "Dir-1", "Dir-2", "Dir-3"};
constexpr const char* kPartFxMode[] = {"Dry", "Rev", "C+R", "D+R"};
// Indexed by the rhythm part's program when its bank byte is 1, so only raw 0 and 1 name a drum
// set.
constexpr const char* kPresetRhythm[] = {"Drum Set A", "Drum Set B"};

// The editor these tables come from draws its time curves without the repeated values at the
// seams that the patch listings have.
constexpr PiecewiseSegment kChorusTime[] = {{0, 0.1, 0.1}, {50, 5.5, 0.5}, {59, 10, 1}};
// Rows are in ascending order of their first raw value (0, 50, 60, 90, 105), each starting a new
// stretch of the curve.
constexpr PiecewiseSegment kDelayTime[] = {
    {0, 0.1, 0.1}, {50, 5.5, 0.5}, {60, 11, 1}, {90, 50, 10}, {105, 200, 20}};
constexpr PiecewiseSegment kReverbTime[] = {{0, 0.1, 0.1}, {80, 8.5, 0.5}, {96, 17, 1}};
// A delay tap is one value of two bytes: times up to 245, then the ten note values.
constexpr int kLastTapValue = 255;

constexpr const char* kPresetPatch[] = {
    "Killer Pad",       "Pulse Pad",
    "Lovely Vox Pad",   "Tempest",
    "Deep Breath Pad",  "Pure Glass",
    "Cherish",          "GlassVoices",
    "Ac.Piano 2",       "Ac.Piano Hybrid",
    "Crystal Rhodes 2", "E.Piano 1",
    "E.Piano 2",        "Agogo Rhodes",
    "Seq E.Piano",      "Whispery Piano",
    "Pipe Organ",       "Choir Organ",
    "CLS 222 (Mod) 1",  "Ring Organ",
    "CLS 222 (Mod) 2",  "Jazz Organ",
    "Dist.Organ",       "French New Organ",
    "Authentic Harp",   "Harmo Harpo",
    "Authentic Clav",   "Digital Clav",
    "Nylon Guitar",     "String Guitar",
    "Electric Guitar",  "Velo Harmonics",
    "12 String Guitar", "Clang Guitar",
    "Stratomaster PJ",  "That's Funky",
    "ChinaGuitar",      "Reso Strat",
    "Big Country",      "Velo-Crunch",
    "Fretless Bass",    "Woody Bass",
    "Velo-Switch Bass", "Slap Bass",
    "Pick Bass",        "Fingered Bass",
    "Flubber Bass",     "House Bass",
    "Rubber Bass",      "Stick Bass",
    "Wiry Sync Bass",   "A Funk Bass 1",
    "A Funk Bass 2",    "Techno Bass",
    "Structure Bass",   "Mega Mono Bass",
    "Warm Vibe",        "Marimba",
    "Night Kalimba",    "Perc Stab",
    "Harlequin 990",    "Cow Vibes",
    "Ethnic",           "AfricaMetals",
    "JD-T.Chimes",      "Wave Bells",
    "Tria Bells",       "Lite Delay",
    "Like Dee",         "Reincarnate",
    "Fantasy Bell",     "Ring Chimes",
    "Brass Section",    "Brass Mix",
    "French Horn",      "Bad Wolf Horn",
    "Wagner Chorale",   "Analog Brass 2",
    "Brass Vel.Fall",   "Sax Tpt Tbn",
    "Trumpet Solo",     "Harmon Mute",
    "Trombone Solo",    "Alto Sax",
    "Tenor Sax",        "Intimate Flute",
    "Mellowtron Flute", "Panhandler",
    "Fusion Solo",      "Tap Sequence",
    "Wavy Flutone",     "KoreanTongPoo",
    "Lyric Flute Solo", "BendSaxVoice",
    "Saw Lead",         "Bubbly Lead",
    "990 Strings",      "Pizzicato",
    "Soaring Strings",  "Silky Strings",
    "Carry on it",      "B-V's Oooze",
    "Dreaming Time",    "Waveola Vox Rize",
    "Tangerine",        "Twinkling String",
    "Strat'O'Dreams",   "Euro E.Piano",
    "Betazoid Harp",    "Glory",
    "Orgatoron",        "Oasis",
    "WinterVox",        "From Far East",
    "Macho Swell",      "R-Mod Brass Pad",
    "The Pad",          "Story Pad",
    "Hybrid Poly Syn",  "JX Sweepee",
    "Let's Dance !!",   "GreatExpectation",
    "Letting Go",       "Aqueous Strings",
    "CyberneticEmpire", "Kalahari",
    "Passing Asteroid", "Pink Bomb",
};
// Keeps the table as long as the largest program number, 127, that NamePatchProgram uses as an
// index into it.
static_assert(std::size(kPresetPatch) == 2 * kBankSlots);

// Part rows sit after the common area, so part 1's offsets are this plus their place within a
// part.
constexpr int kPartStart = static_cast<int>(kPerformanceCommonSize);
// The stride between parts: part n (0-based) reads its rows at part 1's offset plus n times this.
constexpr int kPartSize = static_cast<int>(kPerformancePartSize);

// A one-byte common-area row with an absolute offset, not per tone, and with a stride of 0.
constexpr ParamDef Common(const char* section, const char* label, int offset, int maxRaw,
                          ShowRule rule = ShowRule::Number, int add = 0, int scale = 1,
                          std::span<const char* const> texts = {},
                          std::span<const PiecewiseSegment> segments = {},
                          const char* unit = nullptr) {
    return {section, nullptr, label, false, offset, 0,        1,
            maxRaw,  rule,    add,   scale, texts,  segments, unit};
}

// A tap spans two bytes, so each level row sits at its tap's offset plus two (31 and 33, 34 and
// 36, 37 and 39). Its value shows either as a time from kDelayTime or as a note from kDelayNote.
constexpr ParamDef Tap(const char* label, int offset) {
    return {"Effects",
            nullptr,
            label,
            false,
            offset,
            0,
            2,
            kLastTapValue,
            ShowRule::TwoByteTap,
            0,
            1,
            kDelayNote,
            kDelayTime,
            "ms"};
}

// A one-byte part row at kPartStart plus rel. It is marked per tone with kPartSize as its stride,
// so PerformanceSheet can step it to each later part.
constexpr ParamDef Part(const char* label, int rel, int maxRaw, ShowRule rule = ShowRule::Number,
                        int add = 0, std::span<const char* const> texts = {},
                        const char* unit = nullptr) {
    return {"Part", nullptr, label, true, kPartStart + rel, kPartSize, 1, maxRaw, rule, add,
            1,      texts,   {},    unit};
}

// Offsets begin at 16, so the bytes before them stay out of the sheet; the rows follow the area's
// byte order.
constexpr ParamDef kCommonMap[] = {
    Common("Common", "Sync Part", 16, 7, ShowRule::List, 0, 1, kSyncPart),
    Common("Voice Reserve", "Part 1", 17, 24),
    Common("Voice Reserve", "Part 2", 18, 24),
    Common("Voice Reserve", "Part 3", 19, 24),
    Common("Voice Reserve", "Part 4", 20, 24),
    Common("Voice Reserve", "Part 5", 21, 24),
    Common("Voice Reserve", "Part 6", 22, 24),
    Common("Voice Reserve", "Part 7", 23, 24),
    Common("Voice Reserve", "Rhythm Part", 24, 24),
    Common("Effects", "Chorus Rate", 25, 99, ShowRule::Piecewise, 0, 1, {}, kRateHz, "Hz"),
    Common("Effects", "Chorus Depth", 26, 100),
    Common("Effects", "Chorus Delay Time", 27, 99, ShowRule::Piecewise, 0, 1, {}, kChorusTime,
           "ms"),
    Common("Effects", "Chorus Feedback", 28, 98, ShowRule::Number, -49, 2, {}, {}, "%"),
    Common("Effects", "Chorus Level", 29, 100),
    Common("Effects", "Delay Mode", 30, 2, ShowRule::List, 0, 1, kDelayMode),
    Tap("Delay Center Tap", 31),
    Common("Effects", "Delay Center Level", 33, 100),
    Tap("Delay Left Tap", 34),
    Common("Effects", "Delay Left Level", 36, 100),
    Tap("Delay Right Tap", 37),
    Common("Effects", "Delay Right Level", 39, 100),
    Common("Effects", "Delay Feedback", 40, 98, ShowRule::Number, -49, 2, {}, {}, "%"),
    Common("Effects", "Reverb Type", 41, 9, ShowRule::List, 0, 1, kRevType),
    Common("Effects", "Reverb Pre-Delay", 42, 120, ShowRule::Number, 0, 1, {}, {}, "ms"),
    Common("Effects", "Reverb Early Reflections Level", 43, 100),
    Common("Effects", "Reverb HF Damp", 44, 16, ShowRule::List, 0, 1, kHfDamp),
    Common("Effects", "Reverb Time", 45, 99, ShowRule::Piecewise, 0, 1, {}, kReverbTime, "s"),
    Common("Effects", "Reverb Level", 46, 100),
};

// The bank byte comes just before the program number.
constexpr int kBankRel = 2;
constexpr int kProgramRel = 3;
// PerformanceSheet reaches the bank byte by stepping from the program byte's offset by kBankRel -
// kProgramRel, so these two rows must stay adjacent.
static_assert(kProgramRel == kBankRel + 1);
// What the rhythm part has no use for: it takes its outputs and effects from the rhythm setup's
// keys, and the instrument's editors leave these out for it.
constexpr int kFirstRelNotForRhythm = 8;

// Rows are in byte order, rel 0..10. MIDI Channel adds 1 to raw 0..15 to show 1..16. Pan and Fine
// Tune centre raw 0..100 on zero with -50, and Coarse Tune centres raw 0..96 with -48.
constexpr ParamDef kPartMap[] = {
    Part("Part Switch", 0, 1, ShowRule::TwoTexts, 0, kOffOn),
    Part("MIDI Channel", 1, 15, ShowRule::Number, 1),
    Part("Bank", kBankRel, 1, ShowRule::List, 0, kPartBank),
    Part("Program", kProgramRel, 127, ShowRule::Program),
    Part("Part Level", 4, 100),
    Part("Part Pan", 5, 100, ShowRule::Number, -50),
    Part("Coarse Tune", 6, 96, ShowRule::Number, -48, {}, "semitones"),
    Part("Fine Tune", 7, 100, ShowRule::Number, -50),
    Part("Output Assign", kFirstRelNotForRhythm, 3, ShowRule::List, 0, kOutAssign),
    Part("Effect Mode", 9, 3, ShowRule::List, 0, kPartFxMode),
    Part("Effect Level", 10, 100),
};

// Trims trailing spaces from the stored name and puts it in parentheses: "I14" with "Warm Pad
// " gives "I14 (Warm Pad)". No name gives the label alone, and a name of only spaces gives "I14
// ()".
std::string Named(const std::string& label, const std::optional<std::string>& name) {
    if (!name)
        return label;
    const std::size_t end = name->find_last_not_of(' ');
    return label + " (" + (end == std::string::npos ? std::string() : name->substr(0, end + 1)) +
           ")";
}

// A program of parts 1..7: the bank byte picks internal/card or the presets, the number's
// upper half the card or the B presets.
void NamePatchProgram(SheetEntry& entry, int bank, const ProgramNames& names) {
    // A bank byte above 1 gets no name here, so the entry keeps what ShowParameter gave it.
    if (bank > 1)
        return;
    // Raw 0..127 splits into a slot 0..63 and a half. Raw 77 gives number 13 and upper true, so
    // the slot label is "26" (13 / 8 + 1, 13 % 8 + 1). Bank 0 then shows "C26 (...)" from
    // cardPatches[13], and bank 1 shows "B26" with kPresetPatch[77].
    const int number = entry.raw % kBankSlots;
    const bool upper = entry.raw >= kBankSlots;
    const std::string slot = SlotIndex{number}.Label();
    const auto at = static_cast<std::size_t>(number);
    // Internal and card names are indexed by the slot, while preset names are indexed by the raw
    // number, because the preset table holds both halves.
    if (bank == 0)
        entry.shown = upper ? Named("C" + slot, names.cardPatches[at])
                            : Named("I" + slot, names.internalPatches[at]);
    else
        entry.shown = std::string(upper ? "B" : "A") + slot + " (" +
                      kPresetPatch[static_cast<std::size_t>(entry.raw)] + ")";
}

// The rhythm part's program: internal (0) or card (64) setup, or a preset drum set.
void NameRhythmProgram(SheetEntry& entry, int bank, const ProgramNames& names) {
    // Only four cases are named: bank 0 with raw 0 or 64, and bank 1 with raw 0 or 1. Any other
    // raw under bank 0 or 1 marks the entry out of range, and a bank above 1 leaves it as
    // ShowParameter made it.
    if (bank == 0 && entry.raw == 0)
        entry.shown = Named("Internal rhythm setup", names.internalRhythm);
    else if (bank == 0 && entry.raw == kBankSlots)
        entry.shown = Named("Card rhythm setup", names.cardRhythm);
    else if (bank == 1 && entry.raw < static_cast<int>(std::size(kPresetRhythm)))
        entry.shown = kPresetRhythm[entry.raw];
    else if (bank <= 1)
        entry.outOfRange = true;
}

} // namespace

// Each accessor returns a span over a namespace-scope array, so the span stays valid for the whole
// run.
std::span<const ParamDef> PerformanceCommonMap() {
    return kCommonMap;
}

std::span<const ParamDef> PerformancePartMap() {
    return kPartMap;
}

std::span<const char* const> PresetPatchNames() {
    return kPresetPatch;
}

// Common entries come first in table order, then the parts in order. The rhythm part gets only the
// rows before kFirstRelNotForRhythm, eight instead of eleven.
std::vector<SheetEntry> PerformanceSheet(std::span<const Byte> data, const ProgramNames& names) {
    std::vector<SheetEntry> entries;
    for (const ParamDef& def : kCommonMap)
        entries.push_back(ShowParameter(def, data, def.offset));
    for (int part = 0; part < static_cast<int>(kPerformancePartCount); ++part) {
        // kRhythmPart is the 0-based 7, so the titles run "Part 1" to "Part 7" and then "Part 8
        // (Rhythm)".
        const std::string section = part == kRhythmPart ? std::string("Part 8 (Rhythm)")
                                                        : "Part " + std::to_string(part + 1);
        for (const ParamDef& def : kPartMap) {
            // Recovers the row's place inside a part from its part-1 offset, since the table holds
            // only absolute offsets.
            const int rel = def.offset - kPartStart;
            if (part == kRhythmPart && rel >= kFirstRelNotForRhythm)
                continue;
            // For example, part index 2 reads Part Level at kPartStart + 4 + 2 * kPartSize.
            SheetEntry entry = ShowParameter(def, data, def.offset + part * def.toneStride);
            // Replaces the table's section "Part" with this part's title.
            entry.section = section;
            if (def.rule == ShowRule::Program) {
                // The bank is read as a raw byte of data, the one before this part's program byte,
                // rather than through its own entry.
                const int bank =
                    data[static_cast<std::size_t>(entry.offset - kProgramRel + kBankRel)];
                if (part == kRhythmPart)
                    NameRhythmProgram(entry, bank, names);
                else
                    NamePatchProgram(entry, bank, names);
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace tessaloom::protocol
