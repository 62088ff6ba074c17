// tessaloom-cli tag and tags as a script runs them: tags that follow a sound through renamed,
// moved and copied files, the listing, export and import, and the messages for wrong command
// lines and for a locked or damaged database.

#include "cli_run.h"
#include "library/tag_store.h"
#include "protocol/patch_map.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace tessaloom::test {
namespace {

using protocol::PatchBody;

// Returns a copy of `body` whose first kPatchNameSize bytes hold `name`, padded with spaces or cut
// to that size; every later byte is kept, so only the name differs from the original.
PatchBody Renamed(PatchBody body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

// Each test gets a fresh TempDir holding an empty lib for dump files and prog as the program
// directory, where the tag database lives.
class CliTagTest : public ::testing::Test {
protected:
    // Runs after `dir` is constructed, so both folders exist before any command refers to lib/ or
    // prog/.
    void SetUp() override {
        std::filesystem::create_directories(dir / "lib");
        std::filesystem::create_directories(dir / "prog");
    }

    // The command with the test's program directory, given first so that the cases can end
    // in an option without its value.
    CliRun Run(const std::string& arguments) {
        // For example, "tag lib/a.syx 11 --note" becomes "tag --program-dir prog lib/a.syx 11
        // --note". For "tags", which has no space, the option is appended instead.
        const std::size_t command = arguments.find(' ');
        return RunCli(arguments.substr(0, command) + " --program-dir prog" +
                          (command == std::string::npos ? "" : arguments.substr(command)),
                      dir);
    }

    // MakeDump({pad, bass}) puts these at patches 11 and 12, which is how the expected outputs
    // number them.
    const PatchBody pad = MakeBody("Warm Pad", 31);
    const PatchBody bass = MakeBody("Synth Bass", 32);
    // Relative paths in the arguments, such as lib/a.syx, name files under this directory, as the
    // checks on dir / "prog" rely on.
    TempDir dir;
};

TEST_F(CliTagTest, TagsFollowTheSoundThroughRenamedMovedAndCopiedFiles) {
    WriteBytes(dir / "lib" / "a.syx", MakeDump({pad, bass}));
    // The spaces around ' Soft pads ' are trimmed. +favourite sets the favourite line rather than
    // adding a tag.
    const CliRun tagged = Run("tag lib/a.syx 11 +Pad '+ Soft pads ' +favourite --note 'verse 2'");
    ASSERT_EQ(tagged.status, 0) << tagged.errors;
    EXPECT_EQ(tagged.out, "11- Warm Pad        \n"
                          "tags: Pad,Soft pads\n"
                          "favourite: yes\n"
                          "note: verse 2\n"
                          "suggested: \n");
    // Patch 12 gets a tag of its own, so the cases below can tell the two sounds apart in every
    // copy.
    ASSERT_EQ(Run("tag lib/a.syx 12 +Bass").status, 0);

    // The file renamed, then moved into a folder of its own; the pad copied under another name
    // into another file; an edited copy, one parameter changed.
    std::filesystem::rename(dir / "lib" / "a.syx", dir / "lib" / "renamed.syx");
    // copy_file leaves renamed.syx in place, so the same sounds now sit in two files.
    std::filesystem::create_directories(dir / "lib" / "moved");
    std::filesystem::copy_file(dir / "lib" / "renamed.syx", dir / "lib" / "moved" / "m.syx");
    // The name is changed and byte 200 flipped. This gives a different sound, unlike "Bright
    // Cloud", which is the pad under a new name only.
    PatchBody edited = Renamed(pad, "Edited Pad");
    edited[200] ^= 1;
    WriteBytes(dir / "lib" / "b.syx",
               MakeDump({MakeBody("Other", 1), Renamed(pad, "Bright Cloud"), edited}));

    struct Case {
        const char* file;
        const char* patch;
        const char* tags;
    };
    // b.syx holds Other at 11, Bright Cloud at 12 and the edited pad at 13. Tags follow the sound,
    // not the name or the file, so 12 carries the pad's tags and 13 has none.
    const Case cases[] = {
        {"lib/renamed.syx", "11", "tags: Pad,Soft pads\nfavourite: yes\nnote: verse 2\n"},
        {"lib/moved/m.syx", "11", "tags: Pad,Soft pads\nfavourite: yes\nnote: verse 2\n"},
        {"lib/b.syx", "12", "tags: Pad,Soft pads\nfavourite: yes\nnote: verse 2\n"},
        {"lib/b.syx", "13", "tags: \nfavourite: no\nnote: \n"},
        {"lib/moved/m.syx", "12", "tags: Bass\nfavourite: no\nnote: \n"},
    };
    for (const Case& c : cases) {
        const CliRun run = Run(std::string("tag ") + c.file + " " + c.patch);
        EXPECT_EQ(run.status, 0) << run.errors;
        // Skips the name line and stops before "suggested". The name and the suggestions differ
        // from copy to copy; only the tags, favourite and note must match.
        const std::size_t from = run.out.find('\n') + 1;
        EXPECT_EQ(run.out.substr(from, run.out.find("suggested") - from), c.tags)
            << c.file << " " << c.patch;
    }

    // Only tagged patches are listed: Other and the edited pad are absent. m.syx in lib/moved is
    // not listed either, because the listing does not go into the subfolder. Favourite comes first
    // in the tag column.
    const CliRun all = Run("tags lib");
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(all.out, "b.syx\t12- Bright Cloud    \tfavourite,Pad,Soft pads\n"
                       "renamed.syx\t11- Warm Pad        \tfavourite,Pad,Soft pads\n"
                       "renamed.syx\t12- Synth Bass      \tBass\n");
    // The TAG filter matches regardless of case: BASS finds Bass.
    EXPECT_EQ(Run("tags BASS lib").out, "renamed.syx\t12- Synth Bass      \tBass\n");
    // +Favorite, with this spelling and capital, also sets the favourite flag. Set through
    // renamed.syx, it shows on the same sound in lib/moved/m.syx below.
    ASSERT_EQ(Run("tag lib/renamed.syx 12 +Favorite").status, 0);
    EXPECT_EQ(Run("tags favourite lib/moved").out,
              "m.syx\t11- Warm Pad        \tfavourite,Pad,Soft pads\n"
              "m.syx\t12- Synth Bass      \tfavourite,Bass\n");
    // A tag nobody used prints nothing at all.
    EXPECT_EQ(Run("tags Nothing lib").out, "");
}

TEST_F(CliTagTest, ChangesAreShownWithSuggestionsFromTheName) {
    WriteBytes(dir / "lib" / "a.syx", MakeDump({bass}));
    // Looking without changes lists the words of the name as suggestions.
    EXPECT_EQ(Run("tag lib/a.syx 11").out, "11- Synth Bass      \n"
                                           "tags: \n"
                                           "favourite: no\n"
                                           "note: \n"
                                           "suggested: Synth,Bass\n");
    // Only looking creates no database.
    EXPECT_FALSE(std::filesystem::exists(dir / "prog" / library::kTagStoreFileName));
    // A tag that matches a name word in any case removes it from the suggestions: bass takes Bass
    // away.
    EXPECT_EQ(Run("tag lib/a.syx 11 +bass +Round").out, "11- Synth Bass      \n"
                                                        "tags: bass,Round\n"
                                                        "favourite: no\n"
                                                        "note: \n"
                                                        "suggested: Synth\n");
    // Removal ignores case, as -BASS removes bass. An empty --note clears the note.
    EXPECT_EQ(Run("tag lib/a.syx 11 -BASS -Round --note ''").out, "11- Synth Bass      \n"
                                                                  "tags: \n"
                                                                  "favourite: no\n"
                                                                  "note: \n"
                                                                  "suggested: Synth,Bass\n");
    // Tags and notes are printed escaped as names are.
    const CliRun escaped = Run("tag lib/a.syx 11 '+back\\slash' --note 'a\\b'");
    EXPECT_NE(escaped.out.find("tags: back\\\\slash\n"), std::string::npos) << escaped.out;
    EXPECT_NE(escaped.out.find("note: a\\\\b\n"), std::string::npos) << escaped.out;
}

TEST_F(CliTagTest, ExportThenImportIntoAnotherProgramDirectoryGivesTheSameListing) {
    WriteBytes(dir / "lib" / "a.syx", MakeDump({pad, bass}));
    // The note is café in UTF-8 bytes, so export and import must carry non-ASCII text.
    ASSERT_EQ(Run("tag lib/a.syx 11 +Pad +favourite --note 'caf\xc3\xa9'").status, 0);
    ASSERT_EQ(Run("tag lib/a.syx 12 +Bass").status, 0);
    const CliRun exported = Run("tags --export tags.json");
    ASSERT_EQ(exported.status, 0) << exported.errors;

    std::filesystem::create_directories(dir / "fresh");
    // Calls RunCli directly because Run would always add --program-dir prog.
    const CliRun imported = RunCli("tags --import tags.json --program-dir fresh", dir);
    ASSERT_EQ(imported.status, 0) << imported.errors;
    // Two tags, Pad and Bass: favourite is a flag and is not counted as a tag.
    EXPECT_EQ(imported.out, "imported 2 sounds from tags.json, 2 tags added\n");
    EXPECT_EQ(RunCli("tags lib --program-dir fresh", dir).out, Run("tags lib").out);
    EXPECT_EQ(RunCli("tag lib/a.syx 11 --program-dir fresh", dir).out, Run("tag lib/a.syx 11").out);

    // A malformed file changes nothing.
    WriteBytes(dir / "bad.json",
               protocol::Bytes{'{', '"', 'f', 'o', 'r', 'm', 'a', 't', '"', ':', ' ', '1', '}'});
    const CliRun bad = RunCli("tags --import bad.json --program-dir fresh", dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.errors.find("cannot import bad.json: it is not an export"), std::string::npos)
        << bad.errors;
    EXPECT_NE(bad.errors.find("nothing was changed"), std::string::npos) << bad.errors;
    // The re-export equals the first byte for byte, so the refused import left the fresh database
    // as it was.
    ASSERT_EQ(RunCli("tags --export again.json --program-dir fresh", dir).status, 0);
    EXPECT_EQ(Text(dir / "again.json"), Text(dir / "tags.json"));
}

TEST_F(CliTagTest, WrongCommandLinesAreUsageErrors) {
    WriteBytes(dir / "lib" / "a.syx", MakeDump({pad}));
    struct Case {
        const char* arguments;
        const char* says;
    };
    // Each case ends with status 2. That includes an unknown patch number, and --note as the last
    // word, which is possible only because Run puts --program-dir after the command.
    const Case cases[] = {
        {"tag lib/a.syx", "tag needs FILE and PATCH"},
        {"tag lib/a.syx 11 +a,b", "comma"},
        {"tag lib/a.syx 11 '+  '", "at least one character"},
        {"tag lib/a.syx 11 Pad", "is not a change"},
        {"tag lib/a.syx 99 +Pad", "unknown patch"},
        {"tag lib/a.syx 11 --note", "--note needs"},
        {"tag lib/a.syx 11 --bogus", "unknown option --bogus"},
        {"tags --export", "--export needs a FILE"},
        {"tags --export x --import y", "not both"},
        {"tags Pad lib extra", "at most a TAG and a DIR"},
        {"tags a,b lib", "comma"},
    };
    for (const Case& c : cases) {
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.arguments << ": " << run.errors;
    }
    // None of these usage errors created the database.
    EXPECT_FALSE(std::filesystem::exists(dir / "prog" / library::kTagStoreFileName));
    // A missing file is a failure, with status 1, not a usage error.
    const CliRun missing = Run("tag lib/none.syx 11 +Pad");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot read lib/none.syx"), std::string::npos);
}

TEST_F(CliTagTest, ALockedOrDamagedDatabaseIsReportedAndKeptWhole) {
    WriteBytes(dir / "lib" / "a.syx", MakeDump({pad}));
    ASSERT_EQ(Run("tag lib/a.syx 11 +Pad").status, 0);
    const auto db = dir / "prog" / library::kTagStoreFileName;

    // A second connection holds an exclusive transaction while the tool runs.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The write is refused rather than waited on, and +Warm is not applied.
    const CliRun locked = Run("tag lib/a.syx 11 +Warm");
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.errors.find("is being changed by another program"), std::string::npos)
        << locked.errors;
    // Reading goes on while another program writes.
    EXPECT_EQ(Run("tags lib").out, "a.syx\t11- Warm Pad        \tPad\n");
    // After the commit the listing still shows only Pad, so the refused change was not queued.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Run("tags lib").out, "a.syx\t11- Warm Pad        \tPad\n");

    // The write-ahead log and its shared-memory file are removed, so the 5000 identical bytes
    // written below are all that remains of the database.
    std::filesystem::remove(dir / "prog" / "tessaloom.db-wal");
    std::filesystem::remove(dir / "prog" / "tessaloom.db-shm");
    const protocol::Bytes garbage(5000, 0xA5);
    WriteBytes(db, garbage);
    for (const char* arguments : {"tag lib/a.syx 11 +Warm", "tag lib/a.syx 11", "tags lib",
                                  "tags --import tags.json", "tags --export out.json"}) {
        // The import is given a file to read, so its failure comes from the damaged database.
        if (std::string(arguments).find("--import") != std::string::npos)
            WriteBytes(dir / "tags.json", protocol::Bytes{'{', '}'});
        const CliRun damaged = Run(arguments);
        EXPECT_EQ(damaged.status, 1) << arguments;
        EXPECT_NE(damaged.errors.find("is damaged"), std::string::npos)
            << arguments << ": " << damaged.errors;
        // No command repairs, rewrites or replaces the damaged file.
        EXPECT_EQ(ReadBytes(db), garbage) << arguments;
    }
    // The failed export leaves no partial output file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
}

} // namespace
} // namespace tessaloom::test
