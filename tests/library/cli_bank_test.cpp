// tessaloom-cli search and bank as a script runs them: output, exit status, files and reasons.

#include "base/midi_settings.h"
#include "cli_run.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;
using protocol::PatchBody;

// Each test gets a fresh TempDir holding lib/ with b.syx (three patches), A.syx (one) and
// notes.txt, which carries a valid dump but, as the search tests show, is never listed because it
// is not a .syx file.
class CliBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "lib");
        WriteBytes(dir / "lib" / "b.syx",
                   MakeDump({MakeBody("Warm Pad", 1), MakeBody("Bass", 2), MakeBody("pad 2", 3)}));
        WriteBytes(dir / "lib" / "A.syx", MakeDump({MakeBody("SYNTH PAD", 4)}));
        WriteBytes(dir / "lib" / "notes.txt", MakeDump({MakeBody("Pad In Text", 5)}));
    }

    // The slot is zero-based, while the CLI takes the window's bank-and-number form: 11 is slot 0,
    // and 23 is (2-1)*8+(3-1) = 10, and 88 is 63.
    PatchBody Slot(const std::filesystem::path& file, int slot) {
        PatchBody body{};
        protocol::ReadPatchBody(body, file.string(), slot);
        return body;
    }

    TempDir dir;
};

TEST_F(CliBankTest, SearchPrintsTheWindowsResultLinesInFileThenRecordOrder) {
    // RunCli runs in dir, so "lib" resolves there. Matching ignores case ("pad" finds "SYNTH
    // PAD"). Names are padded to 16 characters.
    const CliRun run = RunCli("search pad lib", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "A.syx\t11- SYNTH PAD       \n"
                       "b.syx\t11- Warm Pad        \n"
                       "b.syx\t13- pad 2           \n");

    // An empty pattern matches every record: the 1 + 3 patches of A.syx and b.syx. Each line has
    // the sample's length because both file names have five characters and names are padded.
    EXPECT_EQ(RunCli("search '' lib", dir).out.size(),
              std::string("A.syx\t11- SYNTH PAD       \n").size() * 4);
    // No hits is not a failure: status 0, empty output.
    const CliRun none = RunCli("search 'no such patch' lib", dir);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

// Performances and rhythm setups are found by name after the patches of their file; names lists
// the patches alone, as before.
TEST_F(CliBankTest, SearchFindsPerformancesAndRhythmSetupsNamesListsOnlyPatches) {
    // c.syx holds a performance block, two patches, then a rhythm block. Search still lists the
    // patch hit first.
    protocol::Bytes file = MakeBlockMessages("P02", "Pad Perf");
    const protocol::Bytes patches = MakeDump({MakeBody("Pad Patch", 7), MakeBody("Lead", 8)});
    const protocol::Bytes rhythm = MakeBlockMessages("RHYTHM", "Pad Drums");
    file.insert(file.end(), patches.begin(), patches.end());
    file.insert(file.end(), rhythm.begin(), rhythm.end());
    WriteBytes(dir / "lib" / "c.syx", file);

    const CliRun run = RunCli("search pad lib", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "A.syx\t11- SYNTH PAD       \n"
                       "b.syx\t11- Warm Pad        \n"
                       "b.syx\t13- pad 2           \n"
                       "c.syx\t11- Pad Patch       \n"
                       "c.syx\tP02: Pad Perf        \n"
                       "c.syx\tRHYTHM: Pad Drums       \n");
    EXPECT_EQ(RunCli("search drums lib", dir).out, "c.syx\tRHYTHM: Pad Drums       \n");

    // names lists only the two patch records and ignores the performance and rhythm blocks.
    const CliRun names = RunCli("names lib/c.syx", dir);
    EXPECT_EQ(names.status, 0) << names.errors;
    EXPECT_EQ(names.out, "11- Pad Patch       \n"
                         "12- Lead            \n");
}

// A file the reader refuses does not end the search: every hit is listed, then each such file is
// named on stderr, and the status says that not everything was read.
TEST_F(CliBankTest, SearchGoesOnPastUnreadableFilesNamesThemAndExitsOne) {
    // The dangling link sorts first and the oversized file comes before b.syx, yet both are
    // reported on stderr after all hits. B-huge is one byte over kMaxDumpFileSize, so its valid
    // head ("Huge Pad") is never read.
    std::filesystem::create_symlink("nowhere.syx", dir / "lib" / "0-dangling.syx");
    WriteBytes(dir / "lib" / "B-huge.syx", MakeDump({MakeBody("Huge Pad", 6)}));
    std::filesystem::resize_file(dir / "lib" / "B-huge.syx", protocol::kMaxDumpFileSize + 1);
    const CliRun run = RunCli("search pad lib", dir);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.out, "A.syx\t11- SYNTH PAD       \n"
                       "b.syx\t11- Warm Pad        \n"
                       "b.syx\t13- pad 2           \n");
    EXPECT_NE(run.errors.find(std::string("cannot read lib/0-dangling.syx: ") +
                              std::strerror(ENOENT) + "\n"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("cannot read lib/B-huge.syx: larger"), std::string::npos)
        << run.errors;
}

TEST_F(CliBankTest, SearchWithoutADirectorySearchesTheLibraryOfTheSettings) {
    std::filesystem::create_directories(dir / "program");
    // PathDef in the program directory's settings file stands in for the missing directory
    // argument. The --program-dir path is relative to dir.
    std::ofstream(dir / "program" / "tessaloom.ini")
        << "[device]\nPathDef=" << (dir / "lib").string() << "\n";
    const CliRun run = RunCli("search BASS --program-dir program", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, "b.syx\t12- Bass            \n");
}

TEST_F(CliBankTest, BankBuildsLikeTheWindowAndSavesWithTheGivenDeviceId) {
    WriteBytes(dir / "base.syx", MakeDump({MakeBody("Base 0", 10), MakeBody("Base 1", 11)}));
    // --load fills slots 0 and 1. b.syx patch 13 ("pad 2", seed 3) goes to slot 10 and is renamed
    // there. A.syx's patch goes to slot 63. --name 11='' blanks slot 0's name.
    const CliRun run = RunCli("bank out.syx --load base.syx --set 23=lib/b.syx:13 "
                              "--name 23='fat pad 2' --set 88=lib/A.syx:11 --name 11='' "
                              "--device-id 5",
                              dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto out = dir / "out.syx";
    const Bytes file = ReadBytes(out);
    // 64 records of 519 bytes each.
    ASSERT_EQ(file.size(), 33216u);
    for (std::size_t at = 0; at < file.size(); ++at) {
        // SysEx data bytes stay below 0x80, so each 0xF0 starts a message. Its third byte is the
        // device byte, which is the ID minus one: 5 gives 0x04.
        if (file[at] == 0xF0) {
            ASSERT_EQ(file[at + 2], 0x04) << at;
        }
    }
    // The blank name leaves slot 0's body otherwise as loaded.
    PatchBody renamedBase = MakeBody("", 10);
    EXPECT_EQ(Slot(out, 0), renamedBase);
    EXPECT_EQ(Slot(out, 1), MakeBody("Base 1", 11));
    EXPECT_EQ(Slot(out, 10), MakeBody("fat pad 2", 3));
    EXPECT_EQ(Slot(out, 63), MakeBody("SYNTH PAD", 4));
    // Past the loaded file's two records: empty slots, as the window's Load leaves them.
    EXPECT_EQ(Slot(out, 2), protocol::EmptyPatchBody());

    // Without --load the bank starts empty: 64 "<None>" records.
    ASSERT_EQ(RunCli("bank empty.syx", dir).status, 0);
    // An empty slot's name is "<None>" padded to 16 characters.
    const protocol::PatchNames names = protocol::ReadPatchNames(dir / "empty.syx");
    ASSERT_EQ(names.names.size(), 64u);
    EXPECT_EQ(names.names[17], "<None>          ");
}

TEST_F(CliBankTest, BankFailuresExitNonZeroWithTheReasonAndWriteNothing) {
    struct Case {
        std::string arguments;
        std::string reason;
    };
    // Each case must fail with its reason as a substring and leave no out.syx. Slots take bank and
    // number digits 1 to 8, so 19, 99 and 00 are refused. A 17-character name is too long. In the
    // notes.txt case, the first --set is well formed, yet the malformed second one still stops the
    // save.
    const Case cases[] = {
        {"--set 99=lib/b.syx:11", "unknown slot \"99\""},
        {"--set 19=lib/b.syx:11", "unknown slot \"19\""},
        {"--set 11=lib/b.syx:00", "unknown patch \"00\""},
        {"--set 11=lib/b.syx:14", "lib/b.syx has no patch 14 (it holds 3 patches)"},
        {"--set 11=lib/missing.syx:11",
         "cannot read lib/missing.syx: " + std::string(strerror(ENOENT))},
        {"--set 11=lib/notes.txt:11 --set 12=lib/b.syx", "expected SLOT=FILE:PATCH"},
        {"--set 11", "--set 11: expected SLOT=FILE:PATCH"},
        {"--set", "--set needs a value"},
        {"--name 11=12345678901234567", "bad name"},
        {"--name x1=Pad", "unknown slot \"x1\""},
        {"--name 11", "--name 11: expected SLOT=NAME"},
        {"--load lib/missing.syx", "cannot read lib/missing.syx"},
        {"--load lib", "cannot read lib"},
        {"--device-id 129", "--device-id takes a number from 1 to 128"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli("bank out.syx " + c.arguments, dir);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.arguments << "\n"
                                                                << run.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.syx")) << c.arguments;
    }
    // A missing target directory fails only at saving, with exit status exactly 1 and the system's
    // ENOENT text.
    const CliRun missingDir = RunCli("bank gone/out.syx", dir);
    EXPECT_EQ(missingDir.status, 1);
    EXPECT_NE(missingDir.errors.find("cannot save gone/out.syx"), std::string::npos)
        << missingDir.errors;
    EXPECT_NE(missingDir.errors.find(std::strerror(ENOENT)), std::string::npos);
}

} // namespace
} // namespace tessaloom::test
