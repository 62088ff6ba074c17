// The sheets of a performance, the rhythm setup and the system block: every byte read by the
// parameter the instrument keeps there, the values at the edges of their rules, what a
// performance's parts are named after, and the differences between two blocks.

#include "protocol/block_sheet.h"
#include "protocol/performance_map.h"
#include "protocol/rhythm_map.h"
#include "protocol/system_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tessaloom::protocol {
namespace {

// Returns the first entry whose path equals the section and whose label matches, or null when
// there is none; the pointer points into the sheet, so the sheet must outlive it. Callers assert
// it is non-null before reading it.
const SheetEntry* Find(const std::vector<SheetEntry>& sheet, const std::string& section,
                       const std::string& label) {
    for (const SheetEntry& entry : sheet)
        if (entry.Path() == section && entry.label == label)
            return &entry;
    return nullptr;
}

// An all-zero block of the size its kind's form gives. Most tests start from this and set only the
// bytes they check, so a parameter left untouched reads its lowest raw value, zero.
Bytes Blank(BlockKind kind) {
    return Bytes(FormOf(kind).size, 0);
}

// How many parameters read each byte of a block's sheet.
std::vector<int> Readers(BlockKind kind, const std::vector<SheetEntry>& sheet) {
    // One counter per byte of the block. `at` throws when an entry reaches past the block, so an
    // entry with a wrong offset or size fails the test instead of writing out of bounds.
    std::vector<int> readers(FormOf(kind).size, 0);
    for (const SheetEntry& entry : sheet)
        for (int k = 0; k < entry.size; ++k)
            ++readers.at(static_cast<std::size_t>(entry.offset + k));
    return readers;
}

// Any byte outside the listed exceptions must be read by exactly one entry: a byte read by none is
// a missing parameter, and a byte read by two is an overlap.
TEST(BlockSheetTest, EveryByteOfAPerformanceBelongsToOneParameterExceptTheUnusedOnes) {
    const Bytes data = Blank(BlockKind::Performance);
    const std::vector<SheetEntry> sheet = PerformanceSheet(data, {});
    const std::vector<int> readers = Readers(BlockKind::Performance, sheet);
    for (std::size_t at = 0; at < readers.size(); ++at) {
        const bool name = at < kPerformanceNameSize;
        // Part records start at byte 48 and are 12 bytes long, and the last byte of each is
        // unused. For example, 59 gives (59 - 48) % 12 = 11, and so does 143 for part 8; byte 47
        // is unused as well.
        const bool unused = at == 47 || (at >= 48 && (at - 48) % 12 == 11);
        // The rhythm part takes its outputs and effects from the rhythm setup's keys.
        const bool rhythmOnly = at >= 132 + 8 && at <= 132 + 10;
        // The name bytes must count no reader in this sheet, just like the unused and rhythm-only
        // bytes.
        EXPECT_EQ(readers[at], name || unused || rhythmOnly ? 0 : 1) << "offset " << at;
    }
    // Every section path and label pair must be unique, because Find returns only the first match
    // and a duplicate would hide the second entry.
    std::set<std::string> keys;
    for (const SheetEntry& entry : sheet)
        EXPECT_TRUE(keys.insert(entry.Path() + " > " + entry.label).second) << entry.label;
}

// In the rhythm setup, only the name bytes go unread; every later byte, the keys included, is read
// exactly once.
TEST(BlockSheetTest, EveryByteOfTheRhythmSetupBelongsToOneParameter) {
    const Bytes data = Blank(BlockKind::RhythmSetup);
    const std::vector<int> readers = Readers(BlockKind::RhythmSetup, RhythmSheet(data));
    for (std::size_t at = 0; at < readers.size(); ++at) {
        // The pitch envelope's sustain level is listed, as in a patch's tone.
        EXPECT_EQ(readers[at], at < kRhythmNameSize ? 0 : 1) << "offset " << at;
    }
}

// The system block has no name bytes and no unused bytes, so every offset must count exactly one
// reader.
TEST(BlockSheetTest, EveryByteOfTheSystemBlockBelongsToOneParameter) {
    const Bytes data = Blank(BlockKind::System);
    const std::vector<int> readers = Readers(BlockKind::System, SystemSheet(data));
    for (std::size_t at = 0; at < readers.size(); ++at)
        EXPECT_EQ(readers[at], 1) << "offset " << at;
}

// One edge case. The bytes are offset and value pairs written over a blank block of the given
// kind. The section and label pick the entry, and shown and outOfRange are what that entry must
// report.
struct ValueCase {
    const char* what;
    BlockKind kind;
    std::vector<std::pair<std::size_t, Byte>> bytes;
    const char* section;
    const char* label;
    const char* shown;
    bool outOfRange;
};

class BlockValueTest : public ::testing::TestWithParam<ValueCase> {};

// Builds the block, lists its sheet through the kind-dispatching BlockSheet, and checks one
// entry's text and range flag.
TEST_P(BlockValueTest, ShowsTheValueAsTheInstrumentDoes) {
    const ValueCase& c = GetParam();
    Bytes data = Blank(c.kind);
    for (const auto& [at, value] : c.bytes)
        data.at(at) = value;
    // The same entry point serves all three kinds, so these cases also cover the dispatch on
    // `c.kind`.
    const std::vector<SheetEntry> sheet = BlockSheet(c.kind, data);
    const SheetEntry* entry = Find(sheet, c.section, c.label);
    ASSERT_NE(entry, nullptr) << c.section << " > " << c.label;
    EXPECT_EQ(entry->shown, c.shown);
    EXPECT_EQ(entry->outOfRange, c.outOfRange);
}

constexpr BlockKind kPerf = BlockKind::Performance;
constexpr BlockKind kRhythm = BlockKind::RhythmSetup;
constexpr BlockKind kSystem = BlockKind::System;
// Key 5's first byte and its tone's.
constexpr std::size_t kKey5 = 58 + 5 * 106;
constexpr std::size_t kKey5Tone = kKey5 + 14;

// Most parameters are tried at zero (a blank block), at their highest value and one past it. Past
// the top, some show the last value of their list (sync part 8 shows "Part 7") and others show the
// raw value (reverb time 100 shows "21"), but every such case must set outOfRange.
INSTANTIATE_TEST_SUITE_P(
    Edges, BlockValueTest,
    ::testing::Values(
        ValueCase{"sync part lowest", kPerf, {}, "Common", "Sync Part", "None", false},
        ValueCase{"sync part highest", kPerf, {{16, 7}}, "Common", "Sync Part", "Part 7", false},
        ValueCase{
            "sync part past its list", kPerf, {{16, 8}}, "Common", "Sync Part", "Part 7", true},
        ValueCase{"voice reserve highest",
                  kPerf,
                  {{24, 24}},
                  "Voice Reserve",
                  "Rhythm Part",
                  "24",
                  false},
        ValueCase{
            "voice reserve above", kPerf, {{24, 25}}, "Voice Reserve", "Rhythm Part", "25", true},
        ValueCase{"chorus rate lowest", kPerf, {}, "Effects", "Chorus Rate", "0.1", false},
        ValueCase{"chorus rate highest", kPerf, {{25, 99}}, "Effects", "Chorus Rate", "10", false},
        ValueCase{"chorus delay at the seam",
                  kPerf,
                  {{27, 59}},
                  "Effects",
                  "Chorus Delay Time",
                  "10",
                  false},
        ValueCase{
            "chorus delay highest", kPerf, {{27, 99}}, "Effects", "Chorus Delay Time", "50", false},
        ValueCase{"chorus feedback lowest", kPerf, {}, "Effects", "Chorus Feedback", "-98", false},
        ValueCase{"chorus feedback highest",
                  kPerf,
                  {{28, 98}},
                  "Effects",
                  "Chorus Feedback",
                  "98",
                  false},
        ValueCase{"longest delay time",
                  kPerf,
                  {{31, 1}, {32, 117}},
                  "Effects",
                  "Delay Center Tap",
                  "3000",
                  false},
        ValueCase{"first note value",
                  kPerf,
                  {{31, 1}, {32, 118}},
                  "Effects",
                  "Delay Center Tap",
                  "16th",
                  false},
        ValueCase{"last note value",
                  kPerf,
                  {{34, 1}, {35, 127}},
                  "Effects",
                  "Delay Left Tap",
                  "Whole",
                  false},
        ValueCase{"tap above its range",
                  kPerf,
                  {{37, 2}, {38, 0}},
                  "Effects",
                  "Delay Right Tap",
                  "Whole",
                  true},
        ValueCase{
            "reverb time at the seam", kPerf, {{45, 80}}, "Effects", "Reverb Time", "8.5", false},
        ValueCase{"reverb time highest", kPerf, {{45, 99}}, "Effects", "Reverb Time", "20", false},
        ValueCase{"reverb time above", kPerf, {{45, 100}}, "Effects", "Reverb Time", "21", true},
        ValueCase{"midi channel lowest", kPerf, {}, "Part 1", "MIDI Channel", "1", false},
        ValueCase{"midi channel highest", kPerf, {{61, 15}}, "Part 2", "MIDI Channel", "16", false},
        ValueCase{"midi channel above", kPerf, {{61, 16}}, "Part 2", "MIDI Channel", "17", true},
        ValueCase{"coarse tune lowest", kPerf, {}, "Part 3", "Coarse Tune", "-48", false},
        ValueCase{"coarse tune highest", kPerf, {{78, 96}}, "Part 3", "Coarse Tune", "48", false},
        ValueCase{"effect mode highest", kPerf, {{117, 3}}, "Part 6", "Effect Mode", "D+R", false},
        ValueCase{"bank above", kPerf, {{122, 2}}, "Part 7", "Bank", "Preset A/B", true},
        ValueCase{
            "rhythm part pan", kPerf, {{137, 100}}, "Part 8 (Rhythm)", "Part Pan", "50", false},
        ValueCase{"setup level", kRhythm, {{16, 80}}, "Common", "Level", "80", false},
        ValueCase{"setup EQ low gain", kRhythm, {{24, 30}}, "EQ", "Low Gain", "15", false},
        ValueCase{
            "setup delay feedback", kRhythm, {{51, 98}}, "Effects", "Delay Feedback", "98", false},
        ValueCase{"setup reverb time of a long type",
                  kRhythm,
                  {{52, 5}, {56, 80}},
                  "Effects",
                  "Reverb Time",
                  "8000",
                  false},
        ValueCase{"setup reverb time of a gate",
                  kRhythm,
                  {{52, 6}, {56, 10}},
                  "Effects",
                  "Reverb Time",
                  "55",
                  false},
        ValueCase{"setup reverb level highest",
                  kRhythm,
                  {{57, 100}},
                  "Effects",
                  "Reverb Level",
                  "100",
                  false},
        ValueCase{"envelope mode",
                  kRhythm,
                  {{kKey5 + 10, 1}},
                  "F2",
                  "Envelope Mode",
                  "NO SUSTAIN",
                  false},
        ValueCase{"no mute group", kRhythm, {}, "F2", "Mute Group", "OFF", false},
        ValueCase{"first mute group", kRhythm, {{kKey5 + 11, 1}}, "F2", "Mute Group", "A", false},
        ValueCase{"last mute group", kRhythm, {{kKey5 + 11, 26}}, "F2", "Mute Group", "Z", false},
        ValueCase{"mute group above", kRhythm, {{kKey5 + 11, 27}}, "F2", "Mute Group", "27", true},
        ValueCase{"key effect mode highest",
                  kRhythm,
                  {{kKey5 + 12, 6}},
                  "F2",
                  "Effect Mode",
                  "DIR3",
                  false},
        ValueCase{
            "key effect mode above", kRhythm, {{kKey5 + 12, 7}}, "F2", "Effect Mode", "DIR3", true},
        ValueCase{"key waveform",
                  kRhythm,
                  {{kKey5Tone + 1, 1}, {kKey5Tone + 2, 66}},
                  "F2 > WG",
                  "Waveform",
                  "195 (Loop 4)",
                  false},
        ValueCase{
            "key tone pan", kRhythm, {{kKey5Tone + 44, 103}}, "F2 > TVA", "Pan", "ALT-R", false},
        ValueCase{"key control depth",
                  kRhythm,
                  {{kKey5Tone + 91, 100}},
                  "F2 > Control Source 2",
                  "Depth 4",
                  "50",
                  false},
        ValueCase{"patch channel", kSystem, {{15, 16}}, "MIDI", "Patch Channel", "Part", false},
        ValueCase{"patch channel off", kSystem, {{15, 17}}, "MIDI", "Patch Channel", "Off", false},
        ValueCase{"patch channel above", kSystem, {{15, 18}}, "MIDI", "Patch Channel", "Off", true},
        ValueCase{"rhythm channel part 8",
                  kSystem,
                  {{16, 17}},
                  "MIDI",
                  "Rhythm Channel",
                  "Part 8",
                  false},
        ValueCase{
            "control channel 16", kSystem, {{17, 15}}, "MIDI", "Control Channel", "16", false},
        ValueCase{"contrast highest", kSystem, {{2, 7}}, "Display", "LCD Contrast", "8", false},
        ValueCase{"system EQ lowest", kSystem, {{28, 0}}, "EQ", "Low", "-5", false},
        ValueCase{"system EQ highest", kSystem, {{26, 10}}, "EQ", "High", "5", false},
        ValueCase{"preview note off", kSystem, {}, "Preview", "Note 1", "OFF", false},
        ValueCase{"lowest preview note", kSystem, {{30, 1}}, "Preview", "Note 1", "A0", false},
        ValueCase{"highest preview note", kSystem, {{33, 88}}, "Preview", "Note 4", "C8", false},
        ValueCase{"preview note above", kSystem, {{33, 89}}, "Preview", "Note 4", "C#8", true},
        ValueCase{"preview velocity 0", kSystem, {}, "Preview", "Velocity 1", "0", true},
        ValueCase{
            "preview velocity lowest", kSystem, {{34, 1}}, "Preview", "Velocity 1", "1", false},
        ValueCase{"preview velocity highest",
                  kSystem,
                  {{37, 127}},
                  "Preview",
                  "Velocity 4",
                  "127",
                  false}),
    [](const ::testing::TestParamInfo<ValueCase>& param) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // `what` becomes '_': "sync part lowest" gives "sync_part_lowest". Different `what` texts
        // must not collapse to the same name.
        std::string name;
        for (const char* c = param.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// The same patterned bytes fill the tone of key 37 and tone A of a patch, so any difference in how
// the shared parameters show is caught.
TEST(BlockSheetTest, ARhythmKeysToneReadsAsAPatchsToneWithTheSameBytes) {
    // Bytes of every value in the tone of key 37 and in tone A of a patch: the same parameters
    // show alike, which the reuse of the patch's tone rows promises.
    Bytes setup = Blank(kRhythm);
    PatchBody patch{};
    // 58 + 37 * 106 + 14 = 3994, the first tone byte of key 37.
    const std::size_t keyTone = 58 + 37 * 106 + 14;
    for (std::size_t rel = 0; rel < kToneBlockSize; ++rel) {
        // The values run from 0 to 100 and vary from byte to byte: byte 0 gets 3, byte 1 gets 10
        // and byte 14 gets 4. This puts some parameters in range and some out of it, and the range
        // flag is not compared.
        const auto value = static_cast<Byte>((rel * 7 + 3) % 101);
        setup[keyTone + rel] = value;
        patch[kToneBlockStart + rel] = value;
    }
    std::map<std::string, std::string> fromPatch;
    // Only tone A's rows from the tone block start on are kept, keyed by group and label, to match
    // the key's grouped rows.
    for (const SheetEntry& entry : Sheet(patch))
        if (entry.section == "Tone A" && entry.offset >= kToneBlockStart)
            fromPatch[entry.group + " > " + entry.label] = entry.shown;
    std::map<std::string, std::string> fromKey;
    const std::string title = RhythmKeyTitle(setup, 37);
    // The key's own rows, such as its mute group, have an empty group and are dropped; only the
    // tone's rows remain for the comparison.
    for (const SheetEntry& entry : RhythmSheet(setup))
        if (entry.section == title && !entry.group.empty())
            fromKey[entry.group + " > " + entry.label] = entry.shown;
    // Key 0 is C2, so key 36 is C5 and key 37 is C#5; with a blank name, the title is just the
    // note.
    EXPECT_EQ(title, "C#5");
    EXPECT_EQ(fromKey.size(), 91u); // 92 bytes, the waveform taking two
    EXPECT_EQ(fromKey, fromPatch);
}

// A key's name is the first ten bytes of its 106-byte record. Trailing spaces are trimmed, a name
// of only spaces or only zero bytes gives the bare note, and punctuation such as '!' is kept.
TEST(BlockSheetTest, AKeyIsTitledByItsNoteAndName) {
    Bytes setup = Blank(kRhythm);
    const std::string kick = "Kick 1    ";
    std::copy(kick.begin(), kick.end(), setup.begin() + 58);
    const std::string top = "Crash Cym!";
    std::copy(top.begin(), top.end(), setup.begin() + 58 + 60 * 106);
    const std::string spaces(10, ' ');
    std::copy(spaces.begin(), spaces.end(), setup.begin() + 58 + 106);
    EXPECT_EQ(RhythmKeyTitle(setup, 0), "C2 Kick 1");
    EXPECT_EQ(RhythmKeyTitle(setup, 1), "C#2");
    EXPECT_EQ(RhythmKeyTitle(setup, 2), "D2"); // zero bytes: no name
    EXPECT_EQ(RhythmKeyTitle(setup, 60), "C7 Crash Cym!");
}

// In each 12-byte part record, the bank is at byte 2 and the program at byte 3. The names
// deliberately carry trailing spaces, which must not appear in the shown text.
TEST(BlockSheetTest, APartsProgramIsNamedAsTheFileKnowsIt) {
    ProgramNames names;
    names.internalPatches[3] = "Warm Pad        ";
    names.cardPatches[63] = "Card Last       ";
    names.internalRhythm = "Studio Kit      ";
    struct Case {
        const char* what;
        int part;
        Byte bank;
        Byte program;
        const char* shown;
        bool outOfRange;
    };
    // Programs count in groups of eight from 11. Program 3 gives 3 / 8 + 1 = 1 and 3 % 8 + 1 = 4,
    // so "I14", and 10 gives "A23". Card patches start at program 64, so 127 gives 63, which is
    // "C88". Presets are named even though `names` holds none of them. Part index 7 is the rhythm
    // part, whose program values that fit no setup show as value + 1 and are flagged.
    const Case cases[] = {
        {"internal patch the file holds", 0, 0, 3, "I14 (Warm Pad)", false},
        {"internal patch it does not hold", 1, 0, 0, "I11", false},
        {"card patch it holds", 2, 0, 127, "C88 (Card Last)", false},
        {"card patch it does not hold", 3, 0, 64, "C11", false},
        {"first preset", 4, 1, 0, "A11 (Killer Pad)", false},
        {"a preset of A", 5, 1, 10, "A23 (Crystal Rhodes 2)", false},
        {"last preset", 6, 1, 127, "B88 (Pink Bomb)", false},
        {"internal rhythm setup", 7, 0, 0, "Internal rhythm setup (Studio Kit)", false},
        {"card rhythm setup, not held", 7, 0, 64, "Card rhythm setup", false},
        {"preset drum set A", 7, 1, 0, "Drum Set A", false},
        {"preset drum set B", 7, 1, 1, "Drum Set B", false},
        {"no rhythm setup of that number", 7, 0, 5, "6", true},
        {"no preset drum set of that number", 7, 1, 2, "3", true},
    };
    for (const Case& c : cases) {
        Bytes data = Blank(kPerf);
        const std::size_t part = 48 + static_cast<std::size_t>(c.part) * 12;
        data[part + 2] = c.bank;
        data[part + 3] = c.program;
        const std::vector<SheetEntry> sheet = PerformanceSheet(data, names);
        const std::string section =
            c.part == 7 ? std::string("Part 8 (Rhythm)") : "Part " + std::to_string(c.part + 1);
        const SheetEntry* entry = Find(sheet, section, "Program");
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_EQ(entry->shown, c.shown) << c.what;
        EXPECT_EQ(entry->outOfRange, c.outOfRange) << c.what;
    }
}

TEST(BlockSheetTest, TheNamesOfAFilesPatchesAndSetupsComeFromItsBlocks) {
    FileContents contents;
    // Adds a held block for each memory block whose label matches. An empty name marks the block
    // as held without a name given, so it adds no name to the result.
    const auto held = [&contents](const std::string& label, const std::string& name) {
        for (const MemoryBlock& block : MemoryBlocks())
            if (block.Label() == label) {
                HeldBlock h;
                h.block = &block;
                h.nameGiven = !name.empty();
                h.name = name;
                contents.blocks.push_back(h);
            }
    };
    // Label "14" maps to internal patch index (1 - 1) * 8 + (4 - 1) = 3, and "C88" maps to card
    // index 63, the same numbering the performance sheet shows.
    held("14", "Warm Pad");
    held("C88", "Card Last");
    held("TEMP", "Edit Buffer");
    held("CRHYTHM", "Card Kit");
    // "21" is internal index 8, which the check below expects to stay unnamed.
    held("21", ""); // its name is not in the file
    const ProgramNames names = ProgramNamesOf(contents);
    EXPECT_EQ(names.internalPatches[3], "Warm Pad");
    EXPECT_EQ(names.cardPatches[63], "Card Last");
    EXPECT_EQ(names.cardRhythm, "Card Kit");
    // No internal rhythm block is held here, so that name stays empty while the card kit's name is
    // set.
    EXPECT_FALSE(names.internalRhythm);
    EXPECT_FALSE(names.internalPatches[8]);
    // The temporary patch is no program a part can name.
    EXPECT_EQ(std::count_if(names.internalPatches.begin(), names.internalPatches.end(),
                            [](const auto& name) { return name.has_value(); }),
              1);
}

// Writes the name into the first nameLength bytes, padding with spaces and cutting off any excess,
// so two names of different lengths fill the same bytes.
Bytes Named(BlockKind kind, const std::string& name) {
    Bytes data = Blank(kind);
    for (std::size_t i = 0; i < FormOf(kind).nameLength; ++i)
        data[i] = static_cast<Byte>(i < name.size() ? name[i] : ' ');
    return data;
}

// Differences in parameters come first, in sheet order, and the changed bytes that no parameter
// reads follow as raw "Block > Byte" lines, which is why offset 63 is listed before 59.
TEST(BlockSheetTest, TwoPerformancesDifferInTheirParametersAndUnusedBytes) {
    Bytes before = Named(kPerf, "Strings");
    Bytes after = Named(kPerf, "Strings 2");
    // Part 2's record starts at 48 + 12 = 60.
    after[60 + 3] = 3;  // part 2's program
    after[31] = 1;      // a delay tap's high byte: a time becomes a note value
    after[59] = 9;      // no parameter
    after[132 + 9] = 2; // the rhythm part's effect mode, which it has no use for
    // Part 1 plays I11 in both, which the two files name differently: the same bytes.
    ProgramNames namesBefore;
    // Part 1's program is I11 in both blocks, and only its name changes between the two name sets,
    // so no line may report it; part 2's names come from each side's own set.
    namesBefore.internalPatches[0] = "Old Name        ";
    ProgramNames namesAfter;
    namesAfter.internalPatches[0] = "New Name        ";
    namesAfter.internalPatches[3] = "Warm Pad        ";
    std::vector<std::string> lines;
    for (const SheetDifference& d : CompareBlocks(kPerf, before, after, namesBefore, namesAfter))
        lines.push_back(DifferenceLine(d));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Common > Name: Strings          -> Strings 2       ",
                         "Effects > Delay Center Tap (ms): 0.1 -> 660",
                         "Part 2 > Program: I11 (Old Name) -> I14 (Warm Pad)",
                         "Block > Byte 59: 0 -> 9",
                         "Block > Byte 141: 0 -> 2",
                     }));
    EXPECT_FALSE(SameBlockContent(kPerf, before, after));
    // A block that differs only in its name counts as the same content, while the parameter and
    // unused-byte changes above do not.
    EXPECT_TRUE(SameBlockContent(kPerf, Named(kPerf, "A"), Named(kPerf, "B")));
}

// 17 and 20 both show as "Off", yet the bytes differ. The line must still be reported, with the
// raw values added to tell the two apart.
TEST(BlockSheetTest, ValuesThatShowAlikeCarryTheirRawValues) {
    Bytes before = Blank(kSystem);
    Bytes after = Blank(kSystem);
    before[15] = 17; // Off
    after[15] = 20;  // past the list: Off as well
    std::vector<std::string> lines;
    for (const SheetDifference& d : CompareBlocks(kSystem, before, after))
        lines.push_back(DifferenceLine(d));
    EXPECT_EQ(lines,
              std::vector<std::string>{"MIDI > Patch Channel: Off (raw 17) -> Off (raw 20)"});
}

TEST(BlockSheetTest, TheTextMarksAValueOutOfRangeAndNamesTheBlock) {
    // The control character in the name checks that the supplied renderer is used for names: it
    // turns anything below a space into '?'.
    Bytes setup = Named(kRhythm, "Kit\x01");
    // Byte 11 of key 0's record (58 + 11 = 69) is its mute group. 40 lies above the last group,
    // 26, so it is shown raw and marked.
    setup[58 + 11] = 40;
    const std::string text =
        BlockSheetText(kRhythm, "RHYTHM", setup, {}, [](std::string_view name) {
            std::string out;
            for (const char c : name)
                out += c < ' ' ? std::string("?") : std::string(1, c);
            return out;
        });
    EXPECT_EQ(text.substr(0, text.find('\n')), "RHYTHM- Kit?            ");
    // Key 0's name bytes are zeros, and the renderer shows each of them as '?'. So the same
    // renderer must also apply to key names, not only to the block's title line.
    EXPECT_NE(text.find("\nC2\n\tName: ??????????\n"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("\tMute Group: 40 (raw 40, out of range)\n"), std::string::npos);
    EXPECT_NE(text.find("\nC7\n"), std::string::npos);
    // The system block has no name, so its text opens with the bare block label, followed at once
    // by its first section.
    EXPECT_EQ(BlockSheetText(kSystem, "SYSTEM", Blank(kSystem)).substr(0, 12), "SYSTEM\nMode\n");
}

TEST(BlockSheetTest, TheJsonNamesTheBlockAndMarksEachValue) {
    // The quote in the name must come out escaped in the JSON, and the padding spaces are kept.
    Bytes data = Named(kPerf, "Q\"uote");
    // 9 is past the sync part's list, so the entry shows the last part and carries outOfRange
    // true, as in the edge cases above.
    data[16] = 9;
    const std::string json = BlockSheetJson(kPerf, "P07", data);
    EXPECT_EQ(json.substr(0, json.find('[')),
              "{\"block\": \"P07\", \"kind\": \"performance\", \"name\": \"Q\\\"uote          \", "
              "\"parameters\": ");
    EXPECT_NE(json.find("{\"section\": \"Common\", \"label\": \"Sync Part\", \"offset\": 16, "
                        "\"raw\": 9, \"shown\": \"Part 7\", \"outOfRange\": true}"),
              std::string::npos);
    // A block kind without a name gives a JSON null for the name rather than an empty string.
    EXPECT_EQ(BlockSheetJson(kSystem, "SYSTEM", Blank(kSystem))
                  .rfind("{\"block\": \"SYSTEM\", \"kind\": \"system block\", \"name\": null, ", 0),
              0u);
}

} // namespace
} // namespace tessaloom::protocol
