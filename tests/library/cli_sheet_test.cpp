// tessaloom-cli show and diff with the other blocks of the instrument's memory: a performance whose
// parts name the file's own patches, the rhythm setup key by key, the system block and a card's
// patch, and what the tool says of a block a file does not hold whole.

#include "cli_run.h"
#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using protocol::Byte;
using protocol::Bytes;
using protocol::MemoryBlock;

// A block of zeros but for its name and the bytes given.
Bytes BlockData(const std::string& label, const std::string& name,
                const std::vector<std::pair<std::size_t, Byte>>& bytes = {}) {
    const MemoryBlock& block = BlockNamed(label);
    Bytes data(block.Size(), 0);
    for (std::size_t i = 0; i < block.Form().nameLength; ++i)
        data[i] = static_cast<Byte>(i < name.size() ? name[i] : ' ');
    for (const auto& [at, value] : bytes)
        data.at(at) = value;
    return data;
}

// The block as the instrument sends it.
Bytes Messages(const std::string& label, const Bytes& data) {
    return protocol::BuildBlockMessages(protocol::kFactoryDeviceByte, BlockNamed(label), data);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// A performance whose parts play each kind of program: part 1 internal patch 14 (held by the
// file), part 2 internal 21 (not held), part 3 card patch 14, parts 4 and 5 presets A23 and B88,
// the rhythm part the internal rhythm setup.
Bytes Performance(const std::string& name) {
    constexpr std::size_t kPart = 48;
    constexpr std::size_t kSize = 12;
    return BlockData("P01", name,
                     {{kPart + 3, 3},
                      {kPart + kSize + 3, 8},
                      {kPart + 2 * kSize + 3, 64 + 3},
                      {kPart + 3 * kSize + 2, 1},
                      {kPart + 3 * kSize + 3, 10},
                      {kPart + 4 * kSize + 2, 1},
                      {kPart + 4 * kSize + 3, 127},
                      {kPart + 7 * kSize + 3, 0},
                      {16, 9}}); // a sync part past its list
}

// What a backup of some blocks holds: P01, P03, patch 14, the rhythm setup and the system.
Bytes Backup() {
    return Join({Messages("SYSTEM", BlockData("SYSTEM", "", {{15, 16}})),
                 Messages("P01", Performance("Layers")),
                 Messages("P03", BlockData("P03", "Other", {{48 + 4, 100}})),
                 Messages("14", BlockData("14", "Warm Pad")),
                 Messages("C11", BlockData("C11", "Card Brass")),
                 Messages("RHYTHM",
                          BlockData("RHYTHM", "Studio Kit",
                                    {{58, 'K'}, {59, 'i'}, {60, 'c'}, {61, 'k'}, {58 + 11, 27}}))});
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CliSheet, ShowsAPerformanceWithItsPartsProgramsNamedAsTheFileKnowsThem) {
    TempDir dir;
    WriteBytes(dir / "set.syx", Backup());
    const CliRun run = RunCli("show set.syx p01", dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "P01- Layers          ");
    for (const char* line : {
             "\nCommon\n\tSync Part: Part 7 (raw 9, out of range)\n",
             "\nPart 1\n\tPart Switch: OFF\n\tMIDI Channel: 1\n\tBank: Int/Card\n"
             "\tProgram: I14 (Warm Pad)\n",
             "\tProgram: I21\n",
             "\tProgram: C14\n",
             "\tProgram: A23 (Crystal Rhodes 2)\n",
             "\tProgram: B88 (Pink Bomb)\n",
             "\nPart 8 (Rhythm)\n",
             "\tProgram: Internal rhythm setup (Studio Kit)\n",
         })
        EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(run.errors.empty()) << run.errors;
}

TEST(CliSheet, ShowsTheRhythmSetupKeyByKeyTheSystemAndACardsPatch) {
    TempDir dir;
    WriteBytes(dir / "set.syx", Backup());
    const CliRun rhythm = RunCli("show set.syx RHYTHM", dir);
    ASSERT_EQ(rhythm.status, 0) << rhythm.errors;
    EXPECT_EQ(rhythm.out.substr(0, rhythm.out.find('\n')), "RHYTHM- Studio Kit      ");
    EXPECT_TRUE(Has(rhythm.out, "\nC2 Kick\n\tName: Kick\\000\\000\\000\\000\\000\\000\n"))
        << rhythm.out.substr(0, 3000);
    EXPECT_TRUE(Has(rhythm.out, "\tMute Group: 27 (raw 27, out of range)\n"));
    EXPECT_TRUE(Has(rhythm.out, "\nC7\n"));
    EXPECT_TRUE(Has(rhythm.out, "\nC#2\n\tName: "));

    const CliRun system = RunCli("show set.syx SYSTEM --json", dir);
    ASSERT_EQ(system.status, 0) << system.errors;
    EXPECT_TRUE(Has(system.out, "{\"block\": \"SYSTEM\", \"kind\": \"system block\", \"name\": "
                                "null, \"parameters\": ["));
    EXPECT_TRUE(Has(system.out, "\"label\": \"Patch Channel\", \"offset\": 15, \"raw\": 16, "
                                "\"shown\": \"Part\", \"outOfRange\": false}"));

    const CliRun card = RunCli("show set.syx C11", dir);
    ASSERT_EQ(card.status, 0) << card.errors;
    EXPECT_EQ(card.out.substr(0, card.out.find('\n')), "C11- Card Brass      ");
    EXPECT_TRUE(Has(card.out, "\nTone D\n"));
    const CliRun cardJson = RunCli("show set.syx C11 --json", dir);
    EXPECT_TRUE(Has(cardJson.out, "{\"patch\": \"C11\", \"name\": \"Card Brass      \""));
}

TEST(CliSheet, DiffComparesTwoBlocksOfOneKind) {
    TempDir dir;
    WriteBytes(dir / "set.syx", Backup());
    WriteBytes(dir / "copy.syx", Join({Messages("P02", Performance("Renamed"))}));

    // The same performance in another slot of another file, renamed: the same settings. Its
    // part 1 plays I14, which the copy does not hold, so that it is named without a name.
    const CliRun same = RunCli("diff set.syx:P01 copy.syx:P02", dir);
    EXPECT_EQ(same.status, 0) << same.errors;
    EXPECT_EQ(same.out, "Common > Name: Layers           -> Renamed         \n");

    const CliRun other = RunCli("diff set.syx:P01 set.syx:P03", dir);
    EXPECT_EQ(other.status, 1) << other.errors;
    EXPECT_TRUE(Has(other.out, "Common > Sync Part: Part 7 -> None\n")) << other.out;
    EXPECT_TRUE(Has(other.out, "Part 1 > Program: I14 (Warm Pad) -> I11\n")) << other.out;
    EXPECT_TRUE(Has(other.out, "Part 1 > Part Level: 0 -> 100\n")) << other.out;
}

TEST(CliSheet, ABlockThatCannotBeShownIsNamedWithTheFile) {
    TempDir dir;
    WriteBytes(dir / "set.syx", Backup());
    // Only the common part of P05: its parts are missing.
    const Bytes p05 = Messages("P05", BlockData("P05", "Half"));
    WriteBytes(dir / "half.syx", Bytes(p05.begin(), p05.begin() + 48 + 11));
    WriteBytes(dir / "none.syx", Bytes{0xF0, 0x43, 0x10, 0xF7});
    WriteBytes(dir / "bank.syx", MakeNamedDump(64));
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"show set.syx P02", 1,
         "set.syx holds no performance P02 (it holds SYSTEM, P01, P03, 14, RHYTHM, C11)"},
        {"show bank.syx P01", 1,
         "bank.syx holds no performance P01 (see its blocks with `tessaloom-cli contents`)"},
        {"show set.syx CRHYTHM", 1, "set.syx holds no rhythm setup CRHYTHM"},
        {"show half.syx P05", 1,
         "half.syx holds only 48 of the 144 bytes of performance P05: a sheet needs the whole "
         "block"},
        {"show half.syx P04", 1, "half.syx holds no performance P04 (it holds no block whole)"},
        {"show none.syx SYSTEM", 1, "none.syx holds no JD-990 data"},
        {"show missing.syx P01", 1, "cannot read missing.syx: "},
        {"show set.syx P17", 2, "unknown block \"P17\": a patch is numbered"},
        {"show set.syx RHYTHMS", 2, "unknown block \"RHYTHMS\""},
        {"diff set.syx:P01 set.syx:RHYTHM", 2,
         "diff compares two blocks of one kind: P01 is a performance, RHYTHM a rhythm setup"},
        {"diff set.syx:SYSTEM set.syx:11", 2,
         "diff compares two blocks of one kind: SYSTEM is a system block, 11 a patch"},
        {"diff set.syx:P01 set.syx:P02", 2, "set.syx holds no performance P02"},
        {"diff set.syx:P01 missing.syx:P01", 2, "cannot read missing.syx: "},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_TRUE(Has(run.errors, c.says)) << c.arguments << ": " << run.errors;
        EXPECT_TRUE(run.out.empty()) << c.arguments << ": " << run.out;
    }
}

} // namespace
} // namespace tessaloom::test
