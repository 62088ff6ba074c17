// tessaloom-cli show, diff and duplicates as a script runs them: the printed sheet and its JSON at
// the edges of every display rule, the differences of two patches, and the library's groups of
// patches sharing a sound, also after a file changed.

#include "cli_run.h"
#include "protocol/patch_file_reader.h"
#include "protocol/patch_map.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;
using protocol::PatchBody;

// A body of plain in-range values: every parameter at 0, which every rule can show.
PatchBody QuietBody(const std::string& name) {
    // Copies the name into the name bytes, padded with spaces; a name longer than kPatchNameSize
    // is cut off.
    PatchBody body{};
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

// The printed sheet as "Section > Group > Label" -> value; also checks the tab levels.
std::map<std::string, std::string> ParseSheet(const std::string& text) {
    // The first line, the patch header, is skipped. A line with no tabs starts a section and
    // clears the group. A line with one tab and no ": " starts a group. Any other line is a value,
    // keyed by section, group if any, and label, and a later line with the same key overwrites the
    // earlier one.
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // "NN- NAME"
    std::string section;
    std::string group;
    while (std::getline(in, line)) {
        const std::size_t tabs = line.find_first_not_of('\t');
        const std::string rest = line.substr(tabs);
        const std::size_t colon = rest.find(": ");
        if (tabs == 0) {
            section = rest;
            group.clear();
        } else if (tabs == 1 && colon == std::string::npos) {
            group = rest;
        } else {
            // A value sits at one tab directly under a section and at two tabs under a group.
            EXPECT_EQ(tabs, group.empty() ? 1u : 2u) << line;
            const std::string path = group.empty() ? section : section + " > " + group;
            values[path + " > " + rest.substr(0, colon)] = rest.substr(colon + 2);
        }
    }
    return values;
}

// The "shown" value of the JSON entry with the given section and label.
std::string JsonShown(const std::string& json, const std::string& path, const std::string& label) {
    // The key copies the exact spacing of the JSON output, so a change in that spacing makes every
    // lookup return "<missing>".
    const std::string key = "{\"section\": \"" + path + "\", \"label\": \"" + label + "\", ";
    const std::size_t at = json.find(key);
    if (at == std::string::npos)
        return "<missing>";
    const std::size_t shown = json.find("\"shown\": \"", at);
    const std::size_t end = json.find("\"}", shown);
    // The value starts 10 characters after "shown": " begins, the length of that prefix, and runs
    // to the next "} with no unescaping, so it compares with the text printed on the sheet.
    return json.substr(shown + 10, end - shown - 10);
}

// what names the case and also becomes the patch name, cut to the name size. path and label pick
// the sheet line to check, and shown is the text expected there.
struct RuleCase {
    const char* what;
    std::vector<std::pair<int, int>> bytes; // body offset, value
    const char* path;
    const char* label;
    const char* shown;
};

// Each case sets a few bytes of a quiet body; the sheet must show the value given.
const RuleCase kRuleCases[] = {
    {"level minimum", {{16, 0}}, "Common", "Patch Level", "0"},
    {"level maximum", {{16, 100}}, "Common", "Patch Level", "100"},
    {"centred minimum", {{17, 0}}, "Common", "Patch Pan", "-50"},
    {"centred maximum", {{17, 100}}, "Common", "Patch Pan", "50"},
    {"doubled centre", {{98, 0}}, "Effects", "Chorus Feedback", "-98"},
    {"doubled maximum", {{98, 98}}, "Effects", "Chorus Feedback", "98"},
    {"switch any non-zero", {{26, 2}}, "Key Effects", "Portamento Switch", "ON"},
    {"two texts any non-zero", {{19, 5}}, "Common", "Voice Priority", "LOUDEST"},
    {"list first", {{111, 0}}, "Effects", "Reverb Type", "ROOM1"},
    {"list last entry", {{114, 16}}, "Effects", "Reverb HF Damp", "BYPASS"},
    {"list above its end", {{114, 20}}, "Effects", "Reverb HF Damp", "BYPASS"},
    {"misprinted list entry", {{69, 4}}, "Effects", "Group A Sequence", "DS-EN-PH-EN"},
    {"LFO wave above its end", {{118 + 58, 9}}, "Tone A > LFO 1", "Waveform", "CHS"},
    {"piecewise start", {{78, 0}}, "Effects", "Phaser Rate (Hz)", "0.1"},
    {"piecewise end", {{78, 99}}, "Effects", "Phaser Rate (Hz)", "10"},
    {"phaser seam below", {{77, 25}}, "Effects", "Phaser Manual (Hz)", "300"},
    {"phaser seam", {{77, 26}}, "Effects", "Phaser Manual (Hz)", "320"},
    {"phaser seam above", {{77, 27}}, "Effects", "Phaser Manual (Hz)", "350"},
    {"phaser maximum", {{77, 99}}, "Effects", "Phaser Manual (Hz)", "15000"},
    {"chorus time seam 49", {{97, 49}}, "Effects", "Chorus Delay Time (ms)", "5"},
    {"chorus time seam 50", {{97, 50}}, "Effects", "Chorus Delay Time (ms)", "5"},
    {"chorus time seam 59", {{97, 59}}, "Effects", "Chorus Delay Time (ms)", "9.5"},
    {"chorus time seam 60", {{97, 60}}, "Effects", "Chorus Delay Time (ms)", "10"},
    {"piecewise beyond its range", {{97, 120}}, "Effects", "Chorus Delay Time (ms)", "70"},
    {"delay time seam 99", {{102, 99}}, "Effects", "Delay Center Tap (ms)", "49"},
    {"delay time seam 100", {{102, 100}}, "Effects", "Delay Center Tap (ms)", "40"},
    {"delay time maximum", {{108, 125}}, "Effects", "Delay Right Tap (ms)", "380"},
    {"tempo-synced tap", {{104, 1}, {105, 9}}, "Effects", "Delay Left Tap", "Whole"},
    {"tempo-synced tap above its list",
     {{101, 1}, {102, 12}},
     "Effects",
     "Delay Center Tap",
     "Whole"},
    {"reverb time long types", {{111, 5}, {115, 99}}, "Effects", "Reverb Time (ms)", "20000"},
    {"reverb time short types", {{111, 6}, {115, 99}}, "Effects", "Reverb Time (ms)", "500"},
    {"reverb time long seam", {{115, 80}}, "Effects", "Reverb Time (ms)", "8000"},
    {"tone delay 100", {{118 + 7, 100}}, "Tone A > WG", "Tone Delay Time (ms)", "1000"},
    {"tone delay 101", {{118 + 7, 101}}, "Tone A > WG", "Tone Delay Time (ms)", "100"},
    {"tone delay 127", {{118 + 7, 127}}, "Tone A > WG", "Tone Delay Time (ms)", "5000"},
    {"cutoff key follow minimum", {{118 + 27, 0}}, "Tone A > TVF", "Key Follow", "-100"},
    {"cutoff key follow seam", {{118 + 27, 11}}, "Tone A > TVF", "Key Follow", "5"},
    {"cutoff key follow maximum", {{118 + 27, 50}}, "Tone A > TVF", "Key Follow", "200"},
    {"wave high byte 0 first",
     {{118 + 1, 0}, {118 + 2, 0}},
     "Tone A > WG",
     "Waveform",
     "1 (Syn Saw 1)"},
    {"wave high byte 0 last",
     {{210 + 1, 0}, {210 + 2, 127}},
     "Tone B > WG",
     "Waveform",
     "128 (Fretless 1)"},
    {"wave high byte 1 first",
     {{302 + 1, 1}, {302 + 2, 0}},
     "Tone C > WG",
     "Waveform",
     "129 (Upright BS)"},
    {"wave high byte 1 last",
     {{394 + 1, 1}, {394 + 2, 66}},
     "Tone D > WG",
     "Waveform",
     "195 (Loop 4)"},
    {"wave past the internal ones",
     {{118 + 1, 1}, {118 + 2, 67}},
     "Tone A > WG",
     "Waveform",
     "196"},
    {"card wave", {{118, 1}, {118 + 2, 5}}, "Tone A > WG", "Waveform", "6"},
    {"pan centre", {{118 + 44, 50}}, "Tone A > TVA", "Pan", "0"},
    {"pan 100", {{118 + 44, 100}}, "Tone A > TVA", "Pan", "50"},
    {"pan 101", {{118 + 44, 101}}, "Tone A > TVA", "Pan", "RND"},
    {"pan 102", {{118 + 44, 102}}, "Tone A > TVA", "Pan", "ALT-L"},
    {"pan 103", {{118 + 44, 103}}, "Tone A > TVA", "Pan", "ALT-R"},
    {"pan above its range", {{118 + 44, 120}}, "Tone A > TVA", "Pan", "ALT-R"},
    {"LFO delay release", {{118 + 69, 101}}, "Tone A > LFO 2", "Delay", "REL"},
    {"LFO delay above", {{118 + 69, 110}}, "Tone A > LFO 2", "Delay", "110"},
    {"note lowest", {{42, 0}}, "Tone A", "Key Range Low", "C-1"},
    {"note middle C", {{47, 60}}, "Tone B", "Key Range High", "C4"},
    {"note highest", {{49, 127}}, "Tone D", "Key Range High", "G9"},
    {"one-based curve", {{118 + 56, 3}}, "Tone A > Common", "Velocity Curve", "4"},
    {"tone switched on", {{24, 0b0101}}, "Tone C", "Enabled", "ON"},
    {"tone switched off", {{24, 0b0101}}, "Tone D", "Enabled", "OFF"},
    {"pitch sustain level", {{210 + 21, 100}}, "Tone B > Pitch Envelope", "Sustain Level", "50"},
    {"raw value above its range", {{16, 127}}, "Common", "Patch Level", "127"},
    {"pitch in semitones", {{118 + 8, 36}}, "Tone A > WG", "Pitch Coarse (semitones)", "-12"},
    {"gain in dB", {{37, 0}}, "EQ", "Mid Gain (dB)", "-15"},
};

TEST(CliSheetTest, ShowAndJsonGiveEveryRuleItsValueAtTheEdges) {
    TempDir dir;
    std::vector<PatchBody> bodies;
    // Each case becomes one patch of a single dump, in the order of the table.
    for (const RuleCase& c : kRuleCases) {
        PatchBody body = QuietBody(c.what);
        for (const auto& [offset, value] : c.bytes)
            body[static_cast<std::size_t>(offset)] = static_cast<protocol::Byte>(value);
        bodies.push_back(body);
    }
    // The table must fit within 64 patches, since every case gets a patch of its own in one dump.
    ASSERT_LE(bodies.size(), 64u);
    WriteBytes(dir / "edges.syx", MakeDump(bodies));

    for (std::size_t i = 0; i < std::size(kRuleCases); ++i) {
        const RuleCase& c = kRuleCases[i];
        // The table position becomes the patch number used on the command line; position 0 is
        // patch 11.
        const std::string patch = protocol::SlotIndex{static_cast<int>(i)}.Label();
        const CliRun text = RunCli("show edges.syx " + patch, dir);
        ASSERT_EQ(text.status, 0) << text.errors;
        // The sheet's first line is the patch number, "- " and the stored name.
        EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
                  patch + "- " + protocol::StoredName(bodies[i]));
        const auto values = ParseSheet(text.out);
        const auto it = values.find(std::string(c.path) + " > " + c.label);
        ASSERT_NE(it, values.end()) << c.what;
        EXPECT_EQ(it->second, c.shown) << c.what;

        const CliRun json = RunCli("show edges.syx " + patch + " --json", dir);
        ASSERT_EQ(json.status, 0) << json.errors;
        EXPECT_EQ(JsonShown(json.out, c.path, c.label), c.shown) << c.what;
        // Every printed line is one JSON entry, with the same value.
        for (const auto& [key, value] : values) {
            const std::size_t cut = key.rfind(" > ");
            EXPECT_EQ(JsonShown(json.out, key.substr(0, cut), key.substr(cut + 3)), value)
                << c.what << ": " << key;
        }
    }
}

TEST(CliSheetTest, ShowPrintsSectionsInTheMapsOrderAndRefusesWhatItCannotShow) {
    TempDir dir;
    // A single patch, so 11 exists and 12 does not.
    WriteBytes(dir / "one.syx", MakeDump({MakeBody("Warm Pad", 3)}));
    const CliRun run = RunCli("show one.syx 11", dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> sections;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '\t')
            sections.push_back(line);
    // Sections come out in a fixed order, and within a tone each group's values are indented one
    // tab further than the group.
    EXPECT_EQ(sections, (std::vector<std::string>{"11- Warm Pad        ", "Common", "Key Effects",
                                                  "EQ", "Structure Type", "Effects", "Tone A",
                                                  "Tone B", "Tone C", "Tone D"}));
    EXPECT_NE(run.out.find("\tWG\n\t\tWave Source: "), std::string::npos);

    // 12 is a valid number missing from a one-patch file, so status 1. 19 is no valid number at
    // all, so status 2. A missing file is 1, and a missing patch argument is 2.
    EXPECT_EQ(RunCli("show one.syx 12", dir).status, 1);
    EXPECT_NE(RunCli("show one.syx 12", dir).errors.find("has no patch 12"), std::string::npos);
    EXPECT_EQ(RunCli("show one.syx 19", dir).status, 2); // no such number: a wrong command line
    EXPECT_EQ(RunCli("show missing.syx 11", dir).status, 1);
    EXPECT_EQ(RunCli("show one.syx", dir).status, 2);
}

// show and diff copy out only the patches they show: a dump of nearly 64 MiB is shown within
// 48 MiB of address space, which a copy of its every patch (twice the file) would exceed.
TEST(CliSheetTest, ShowAndDiffOfALargeDumpKeepOnlyThePatchesShown) {
    // Under a sanitizer, the address-space limit below would fail for reasons that have nothing to
    // do with the command.
    if (kSanitizerSlowdown > 1)
        GTEST_SKIP() << "a sanitizer reserves address space of its own";
    TempDir dir;
    std::vector<PatchBody> bodies;
    for (int i = 0; i < protocol::kBankSlots; ++i)
        bodies.push_back(MakeBody("Patch " + std::to_string(i), i));
    const protocol::Bytes bank = MakeDump(bodies);
    protocol::Bytes big;
    // Appends whole banks while the next one still fits, so the file is the largest whole number
    // of banks within kMaxDumpFileSize.
    while (big.size() + bank.size() <= protocol::kMaxDumpFileSize)
        big.insert(big.end(), bank.begin(), bank.end());
    WriteBytes(dir / "big.syx", big);
    for (const std::string arguments : {"show big.syx 88", "diff big.syx:11 big.syx:88"}) {
        // ulimit -v counts KiB, so 49152 limits the process to 48 MiB. Output goes to files
        // because the shell runs the command, and each run overwrites them.
        const std::string command = "cd '" + dir.Path().string() + "' && ulimit -v 49152 && '" +
                                    TESSALOOM_CLI_PATH + "' " + arguments +
                                    " >out.txt 2>errors.txt";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << arguments << "\n" << Text(dir / "errors.txt");
        // Patches 11 and 88 hold different sounds, so diff exits 1, while show exits 0.
        EXPECT_EQ(WEXITSTATUS(raw), arguments.starts_with("diff") ? 1 : 0)
            << arguments << "\n"
            << Text(dir / "errors.txt");
    }
    // The last run, diff: the patches of the bank's first copy.
    EXPECT_EQ(Text(dir / "out.txt").rfind("Common > Name: Patch 0", 0), 0u)
        << Text(dir / "out.txt");
}

// Identical patches give status 0 and no output. A new name alone is still status 0 but prints the
// Name line. A changed sound gives status 1 and one line for each changed parameter.
TEST(CliDiffTest, NamesOnlyTheParametersThatDiffer) {
    TempDir dir;
    const PatchBody base = MakeBody("Warm Pad", 7);
    PatchBody renamed = base;
    const std::string otherName = "Other Pad       ";
    // Writes a full name of 16 characters over the start of the body, where the name bytes are.
    std::copy(otherName.begin(), otherName.end(), renamed.begin());
    PatchBody changed = base;
    changed[16] = 100;       // Patch Level
    changed[111] = 6;        // Reverb Type: GATE (the reverb time is shown otherwise, not changed)
    changed[302 + 44] = 101; // Tone C pan: RND
    // If base already held a planted value, that parameter would not differ and its expected diff
    // line would be wrong, so the test is skipped.
    if (base[16] == 100 || base[111] == 6 || base[302 + 44] == 101)
        GTEST_SKIP() << "the seed already holds a planted value";
    WriteBytes(dir / "a.syx", MakeDump({base, renamed}));
    WriteBytes(dir / "b.syx", MakeDump({MakeBody("x", 1), changed}));

    const CliRun same = RunCli("diff a.syx:11 a.syx:11", dir);
    EXPECT_EQ(same.status, 0) << same.errors;
    EXPECT_EQ(same.out, "");

    const CliRun name = RunCli("diff a.syx:11 a.syx:12", dir);
    EXPECT_EQ(name.status, 0) << "a new name is the same sound";
    EXPECT_EQ(name.out, "Common > Name: Warm Pad         -> Other Pad       \n");

    // The old values are taken from base's own sheet, whatever the seed made them; "?" marks a
    // label not found.
    const auto sheet = protocol::Sheet(base);
    auto shown = [&](const std::string& label, const std::string& section) {
        for (const auto& e : sheet)
            if (e.label == label && e.Path() == section)
                return e.shown;
        return std::string("?");
    };
    const CliRun three = RunCli("diff a.syx:11 b.syx:12", dir);
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.out, "Common > Patch Level: " + shown("Patch Level", "Common") +
                             " -> 100\n"
                             "Effects > Reverb Type: " +
                             shown("Reverb Type", "Effects") +
                             " -> GATE\n"
                             "Tone C > TVA > Pan: " +
                             shown("Pan", "Tone C > TVA") + " -> RND\n");

    // A missing file, a missing second patch and a patch number that cannot exist all exit 2.
    EXPECT_EQ(RunCli("diff a.syx:11 missing.syx:11", dir).status, 2);
    EXPECT_EQ(RunCli("diff a.syx:11", dir).status, 2);
    EXPECT_EQ(RunCli("diff a.syx:11 a.syx:99", dir).status, 2);
}

// When two bytes show the same text, diff adds the raw values so the difference is still visible.
TEST(CliDiffTest, BytesThatShowAlikeStillDiffer) {
    TempDir dir;
    PatchBody a = QuietBody("Switch");
    PatchBody b = a;
    a[26] = 1; // portamento switch: any non-zero value is ON
    b[26] = 2;
    WriteBytes(dir / "a.syx", MakeDump({a, b}));
    const CliRun run = RunCli("diff a.syx:11 a.syx:12", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Key Effects > Portamento Switch: ON (raw 1) -> ON (raw 2)\n");
}

class CliDuplicatesTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir / "lib"); }

    // Same name writing as QuietBody, but on a copy of any body, so the sound is kept and only the
    // name changes.
    static PatchBody Renamed(PatchBody body, const std::string& name) {
        for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
            body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
        return body;
    }

    // The index of sounds is kept in prog as sounds.idx, which later runs read back.
    CliRun Duplicates() { return RunCli("duplicates lib --program-dir prog", dir); }

    TempDir dir;
};

// The pad shares its sound under three names in three files; the bass shares its sound under two
// names. Groups are separated by a blank line, and a sound found once is not printed.
TEST_F(CliDuplicatesTest, GroupsTheSameSoundUnderOtherNamesFilesAndSlots) {
    std::filesystem::create_directories(dir / "prog");
    const PatchBody pad = MakeBody("Warm Pad", 11);
    const PatchBody bass = MakeBody("Bass", 12);
    PatchBody nearPad = Renamed(pad, "Warm Pad 2");
    // One byte apart makes another sound, so nearPad joins no group.
    nearPad[300] ^= 1; // one byte apart: another sound
    WriteBytes(dir / "lib" / "b.syx", MakeDump({MakeBody("x", 1), Renamed(pad, "Pad Copy"), bass}));
    WriteBytes(dir / "lib" / "A.syx", MakeDump({pad, nearPad, MakeBody("y", 2)}));
    WriteBytes(dir / "lib" / "c.syx",
               MakeDump({MakeBody("z", 3), MakeBody("w", 4), Renamed(bass, "Low End"),
                         Renamed(pad, "Third Pad")}));
    // A dump in a file not ending in .syx is not part of the library, so its pad copy is not
    // listed.
    WriteBytes(dir / "lib" / "notes.txt", MakeDump({pad}));

    const CliRun run = Duplicates();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "A.syx\t11- Warm Pad        \n"
                       "b.syx\t12- Pad Copy        \n"
                       "c.syx\t14- Third Pad       \n"
                       "\n"
                       "b.syx\t13- Bass            \n"
                       "c.syx\t13- Low End         \n");
    EXPECT_TRUE(std::filesystem::exists(dir / "prog" / "sounds.idx"));

    // The index read back gives the same groups.
    EXPECT_EQ(Duplicates().out, run.out);
}

TEST_F(CliDuplicatesTest, AFileThatChangesBetweenTwoRunsIsReadAgain) {
    std::filesystem::create_directories(dir / "prog");
    const PatchBody pad = MakeBody("Warm Pad", 21);
    WriteBytes(dir / "lib" / "a.syx", MakeDump({pad}));
    WriteBytes(dir / "lib" / "b.syx", MakeDump({Renamed(pad, "Copy")}));
    // Two files, same sound, under different names: one group.
    EXPECT_EQ(Duplicates().out, "a.syx\t11- Warm Pad        \nb.syx\t11- Copy            \n");

    // The same size, another sound, a later time stamp.
    PatchBody other = Renamed(pad, "Copy");
    other[200] ^= 1;
    WriteBytes(dir / "lib" / "b.syx", MakeDump({other}));
    // The stamp is set 5 seconds after a.syx, so the change is seen even when both writes fall
    // within the same clock tick.
    std::filesystem::last_write_time(dir / "lib" / "b.syx",
                                     std::filesystem::last_write_time(dir / "lib" / "a.syx") +
                                         std::chrono::seconds(5));
    // b.syx now holds another sound, so no group remains and nothing is printed.
    EXPECT_EQ(Duplicates().out, "");

    // A new file joins; a damaged index is rebuilt from the files.
    WriteBytes(dir / "lib" / "c.syx", MakeDump({Renamed(other, "Third")}));
    // These bytes are not a valid index, so the run must rebuild it from the files and give the
    // same groups as a fresh scan.
    WriteBytes(dir / "prog" / "sounds.idx", Bytes{'T', 'L', 'S', 'N', 'D', 'I', 'X', '2', 9});
    EXPECT_EQ(Duplicates().out, "b.syx\t11- Copy            \nc.syx\t11- Third           \n");
}

} // namespace
} // namespace tessaloom::test
