// The patch map as a table: every byte of a patch belongs to a parameter, and the sheet lists each
// parameter once per place.

#include "protocol/patch_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tessaloom::protocol {
namespace {

PatchBody Tweaked(PatchBody body, std::size_t offset, Byte value) {
    body[offset] = value;
    return body;
}

TEST(PatchMapTest, EverySoundByteBelongsToExactlyOneParameterOfTheSheet) {
    // Counts, per byte, the parameters reading it; the tone switches share bytes 24 and 25, one
    // bit each.
    std::array<int, kPatchBodySize> readers{};
    const PatchBody body{};
    std::set<std::string> keys;
    for (const SheetEntry& entry : Sheet(body)) {
        EXPECT_TRUE(keys.insert(entry.Path() + " > " + entry.label).second)
            << "listed twice: " << entry.Path() << " > " << entry.label;
        for (int k = 0; k < entry.size; ++k)
            ++readers[static_cast<std::size_t>(entry.offset + k)];
    }
    for (std::size_t at = 0; at < kPatchBodySize; ++at) {
        const int expected = at < kPatchNameSize ? 0 : (at == 24 || at == 25) ? kToneCount : 1;
        EXPECT_EQ(readers[at], expected) << "body offset " << at;
    }
}

TEST(PatchMapTest, TheInternalWavesAreTheInstrumentsOneHundredNinetyFive) {
    const auto names = InternalWaveNames();
    ASSERT_EQ(names.size(), 195u);
    EXPECT_STREQ(names[0], "Syn Saw 1");
    EXPECT_STREQ(names[108], "Ac Piano 1"); // the first of the JD-990's own waves
    EXPECT_STREQ(names[194], "Loop 4");
}

TEST(PatchMapTest, ACardOrExpansionWaveSaysWhatItNeeds) {
    PatchBody body{};
    body[kToneBlockStart] = 0;                      // tone A: internal
    body[kToneBlockStart + kToneBlockSize] = 1;     // tone B: card
    body[kToneBlockStart + 2 * kToneBlockSize] = 2; // tone C: expansion
    std::map<std::string, std::string> needs;
    for (const SheetEntry& e : Sheet(body))
        if (e.label == "Waveform" && e.group == "WG")
            needs[e.section] = e.needs;
    EXPECT_EQ(needs, (std::map<std::string, std::string>{
                         {"Tone A", ""}, {"Tone B", "CARD"}, {"Tone C", "EXP"}, {"Tone D", ""}}));
}

const SheetEntry* Find(const std::vector<SheetEntry>& sheet, const std::string& path,
                       const std::string& label) {
    for (const SheetEntry& entry : sheet)
        if (entry.Path() == path && entry.label == label)
            return &entry;
    return nullptr;
}

TEST(PatchMapTest, AValueCarriesItsUnitAndAListingNamesIt) {
    PatchBody body{};
    body[104] = 1; // the left delay tap holds a note value, the centre tap a time
    const struct {
        const char* path;
        const char* label;
        const char* unit;
        const char* listed;
    } cases[] = {
        {"Tone C > WG", "Pitch Coarse", "semitones", "Pitch Coarse (semitones)"},
        {"Tone A > WG", "Pitch Fine", "cents", "Pitch Fine (cents)"},
        {"Tone D > WG", "Tone Delay Time", "ms", "Tone Delay Time (ms)"},
        {"EQ", "Low Gain", "dB", "Low Gain (dB)"},
        {"Effects", "Phaser Manual", "Hz", "Phaser Manual (Hz)"},
        {"Effects", "Delay Center Tap", "ms", "Delay Center Tap (ms)"},
        {"Effects", "Delay Left Tap", "", "Delay Left Tap"},
        {"Effects", "Reverb HF Damp", "", "Reverb HF Damp"}, // its texts say "kHz" themselves
        {"Tone B > TVA Envelope", "Time 1", "", "Time 1"},
        {"Common", "Patch Level", "", "Patch Level"},
    };
    const std::vector<SheetEntry> sheet = Sheet(body);
    for (const auto& c : cases) {
        const SheetEntry* entry = Find(sheet, c.path, c.label);
        ASSERT_NE(entry, nullptr) << c.path << " > " << c.label;
        EXPECT_EQ(entry->unit, c.unit) << c.label;
        EXPECT_EQ(entry->ListedLabel(), c.listed);
    }

    // A tap that turned from a time into a note value is named without the unit it lost.
    PatchBody time = body;
    time[104] = 0;
    const auto differences = CompareSheets(time, body);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(DifferenceLine(differences[0]), "Effects > Delay Left Tap: 0.1 -> 16th");
    EXPECT_EQ(DifferenceLine(CompareSheets(Tweaked(body, 126, 60), body).at(0)),
              "Tone A > WG > Pitch Coarse (semitones): 12 -> -48");
}

TEST(PatchMapTest, AStrayBitNoParameterUsesIsStillADifference) {
    PatchBody a{};
    PatchBody b{};
    b[24] = 0x10; // above the four tone switches
    const auto differences = CompareSheets(a, b);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(DifferenceLine(differences[0]), "Body > Byte 24: 0 -> 16");
    EXPECT_FALSE(SameSound(a, b));
}

} // namespace
} // namespace tessaloom::protocol
