// tessaloom-cli similar and find as a script runs them: the library's patches ranked by how near
// their sound is to one patch, and the patches whose parameters meet the conditions given.

#include "cli_run.h"
#include "protocol/patch_file_reader.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using protocol::PatchBody;

// Splits the output on newlines; getline drops each newline, so text ending in '\n' gives no empty
// last line and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Shifts each listed parameter by 20 towards the middle: a value below 50 goes up and any other
// goes down, so 30 becomes 50 and 70 becomes 50. A path listed twice would be shifted twice.
PatchBody Moved(PatchBody body, const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        Set(body, path, Get(body, path) < 50 ? Get(body, path) + 20 : Get(body, path) - 20);
    return body;
}

class CliSimilarTest : public ::testing::Test {
protected:
    // a.syx holds base, far and three as patches 11, 12 and 13; b.syx holds wave, one and renamed;
    // c.syx holds silent alone. lead.syx holds base as the patch to compare against.
    void SetUp() override {
        std::filesystem::create_directories(dir / "prog");
        std::filesystem::create_directories(dir / "lib");
        base = RandomSound("Lead", 21, 0x07); // tone D off
        PatchBody renamed = base;
        Rename(renamed, "Lead Copy");
        // Only a parameter of tone D changes, and base has tone D off, so the ranking expects this
        // patch at distance 0.000, the same as base.
        PatchBody silent = base;
        Set(silent, "Tone D > TVF > Cutoff Frequency",
            (Get(base, "Tone D > TVF > Cutoff Frequency") + 40) % 100);
        PatchBody wave = base;
        // Flips the low bit of the byte after the Waveform offset and leaves every other byte as
        // base has it. The ranking expects this change at distance 3.000.
        wave[static_cast<std::size_t>(OffsetOf("Tone A > WG > Waveform") + 1)] ^= 1;
        Rename(wave, "Other Wave");
        // One moved parameter ranks at 0.200 and three at 0.600, which is 0.2 for each parameter
        // moved here.
        const PatchBody one = Moved(base, {"Tone A > TVA > Level"});
        const PatchBody three =
            Moved(base, {"Tone A > TVA > Level", "Tone B > TVA > Level", "Common > Patch Level"});
        PatchBody far = RandomSound("Far Away", 99, 0x0F);
        WriteBytes(dir / "lib" / "a.syx", MakeDump({base, far, three}));
        WriteBytes(dir / "lib" / "b.syx", MakeDump({wave, one, renamed}));
        WriteBytes(dir / "lib" / "c.syx", MakeDump({silent}));
        WriteBytes(dir / "lead.syx", MakeDump({base}));
    }

    // Every run gets the test's own prog folder, so no settings or index from outside the
    // temporary directory are read.
    CliRun Run(const std::string& arguments) {
        return RunCli(arguments + " --program-dir prog", dir);
    }

    TempDir dir;
    PatchBody base{};
};

// Equal distances are ordered by file name and then by patch: the three 0.000 lines run a.syx,
// b.syx, c.syx. A new name alone leaves the distance at 0.000.
TEST_F(CliSimilarTest, RanksTheLibraryNearestFirst) {
    const CliRun run = Run("similar lead.syx 11 lib");
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[0], "0.000\ta.syx\t11- Lead            ");
    EXPECT_EQ(lines[1], "0.000\tb.syx\t13- Lead Copy       ");
    EXPECT_EQ(lines[2], "0.000\tc.syx\t11- Lead            ");
    EXPECT_EQ(lines[3], "0.200\tb.syx\t12- Lead            ");
    // The first five characters are the distance, which is checked on its own below.
    EXPECT_EQ(lines[4].substr(5), "\ta.syx\t13- Lead            ");
    EXPECT_EQ(lines[5].substr(5), "\tb.syx\t11- Other Wave      ");
    // The far patch's distance may be wider than five characters, so the check starts at the first
    // tab.
    EXPECT_EQ(lines[6].substr(lines[6].find('\t')), "\ta.syx\t12- Far Away        ");
    EXPECT_EQ(lines[4].substr(0, 5), "0.600");
    EXPECT_EQ(lines[5].substr(0, 5), "3.000");
}

TEST_F(CliSimilarTest, CountLimitsTheLinesAndWrongCommandLinesAreUsageErrors) {
    const CliRun two = Run("similar lead.syx 11 lib --count 2");
    EXPECT_EQ(two.status, 0) << two.errors;
    EXPECT_EQ(Lines(two.out).size(), 2u);

    struct Wrong {
        const char* arguments;
        const char* said;
    };
    // Each of these exits with status 2, names the fault, prints the usage line and writes nothing
    // to standard output. Patch 99 is not a number a patch can have, so it counts as a
    // command-line error.
    const Wrong kWrong[] = {
        {"similar lead.syx 11 lib --count 0", "--count"},
        {"similar lead.syx 11 lib --count x", "--count"},
        {"similar lead.syx 11 lib --count", "--count"},
        {"similar lead.syx", "FILE and PATCH"},
        {"similar lead.syx 11 lib more", "FILE and PATCH"},
        {"similar lead.syx 99 lib", "unknown patch"},
        {"similar lead.syx 11 lib --fast", "unknown option"},
    };
    for (const Wrong& w : kWrong) {
        const CliRun run = Run(w.arguments);
        EXPECT_EQ(run.status, 2) << w.arguments;
        EXPECT_NE(run.errors.find(w.said), std::string::npos) << w.arguments << ": " << run.errors;
        EXPECT_NE(run.errors.find("usage: tessaloom-cli similar"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // 12 is a valid number, but lead.syx holds one patch, so this is a failure with status 1, not
    // a usage error.
    const CliRun missing = Run("similar lead.syx 12 lib");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("has no patch 12"), std::string::npos) << missing.errors;
}

TEST_F(CliSimilarTest, AnUnreadableFileIsNamedAndFailsAfterTheRanking) {
    // The link points to gone.syx, which is never written, so the file cannot be read.
    std::filesystem::create_symlink(dir / "lib" / "gone.syx", dir / "lib" / "dangling.syx");
    const CliRun run = Run("similar lead.syx 11 lib --count 1");
    // The ranking of the readable files is still printed in full; only the exit status reports the
    // failure.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "0.000\ta.syx\t11- Lead            \n");
    EXPECT_NE(run.errors.find("dangling.syx"), std::string::npos) << run.errors;
}

// Warm Pad has LF on tone B, Quiet Pad is the same with a lower level, and Off LF has LF only on
// tone C. The cases expect a wildcard tone to skip a tone that is off, while a tone named outright
// is matched even when it is off.
TEST_F(CliSimilarTest, FindListsThePatchesMeetingEveryCondition) {
    PatchBody pad = RandomSound("Warm Pad", 3, 0x03);
    Set(pad, "Tone A > TVF > Filter Mode", 0);
    Set(pad, "Tone B > TVF > Filter Mode", 2);
    Set(pad, "Common > Patch Level", 90);
    PatchBody quietPad = pad;
    Rename(quietPad, "Quiet Pad");
    Set(quietPad, "Common > Patch Level", 40);
    PatchBody offLf = pad; // LF only on tone C, which is off
    Rename(offLf, "Off LF");
    Set(offLf, "Tone B > TVF > Filter Mode", 1);
    Set(offLf, "Tone C > TVF > Filter Mode", 2);
    std::filesystem::create_directories(dir / "pads");
    WriteBytes(dir / "pads" / "p.syx", MakeDump({pad, quietPad, offLf}));

    struct Case {
        std::vector<std::string> conditions;
        std::string out;
    };
    // "lf" and "LF" match alike. A condition no patch meets still exits 0 and prints nothing.
    const Case kCases[] = {
        {{"Tone * > TVF > Filter Mode = lf"},
         "p.syx\t11- Warm Pad        \np.syx\t12- Quiet Pad       \n"},
        {{"Tone * > TVF > Filter Mode = LF", "Common > Patch Level >= 50"},
         "p.syx\t11- Warm Pad        \n"},
        {{"name ~ pad", "Common > Patch Level < #50"}, "p.syx\t12- Quiet Pad       \n"},
        {{"Tone C > TVF > Filter Mode = LF"}, "p.syx\t13- Off LF          \n"},
        {{"Common > Patch Level > 100"}, ""},
    };
    for (const Case& c : kCases) {
        std::string arguments = "find pads";
        // Single quotes keep each condition, spaces and all, as one argument.
        for (const std::string& condition : c.conditions)
            arguments += " '" + condition + "'";
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.errors;
        EXPECT_EQ(run.out, c.out) << arguments;
    }
}

TEST_F(CliSimilarTest, FindWithoutDirSearchesTheSettingsLibrary) {
    // With no directory given, find searches the PathDef folder of the [device] section in prog's
    // tessaloom.ini.
    WriteBytes(dir / "prog" / "tessaloom.ini", [&] {
        const std::string ini = "[device]\nPathDef=" + (dir / "lib").string() + "\n";
        return protocol::Bytes(ini.begin(), ini.end());
    }());
    const CliRun run = Run("find 'name ~ copy'");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "b.syx\t13- Lead Copy       \n");
}

TEST_F(CliSimilarTest, FindTellsWhatIsWrongWithACondition) {
    struct Wrong {
        const char* arguments;
        const char* said;
    };
    // Each bad condition exits 2 with the reason and the usage line. A missing directory is a
    // failure with status 1 instead.
    const Wrong kWrong[] = {
        {"find lib 'Tone * > TVF > Cutof = 3'", "unknown parameter \"Tone * > TVF > Cutof\""},
        {"find lib 'Tone * > TVF > Filter Mode < LF'", "= or !="},
        {"find lib 'Tone * > TVF > Filter Mode = Notch'", "one of HP, BP, LF"},
        {"find lib 'Common > Patch Level = 200'", "0..100"},
        {"find lib", "at least one CONDITION"},
    };
    for (const Wrong& w : kWrong) {
        const CliRun run = Run(w.arguments);
        EXPECT_EQ(run.status, 2) << w.arguments;
        EXPECT_NE(run.errors.find(w.said), std::string::npos) << w.arguments << ": " << run.errors;
        EXPECT_NE(run.errors.find("usage: tessaloom-cli find"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    const CliRun missing = Run("find nowhere 'name ~ pad'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot list nowhere: not a directory"), std::string::npos)
        << missing.errors;
}

} // namespace
} // namespace tessaloom::test
