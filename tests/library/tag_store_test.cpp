// The tag store: tags follow the sound and nothing else, names are checked, export and import
// round-trip and merge, and a locked or damaged database is reported and left whole.

#include "library/sound_index.h"
#include "library/tag_store.h"
#include "protocol/patch_map.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <bit>
#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using library::SoundTags;
using library::TagChange;
using library::TagStore;
using protocol::PatchBody;

// Tests the tag store, which keeps tags, a favourite flag and a note per sound in an SQLite file.
// A sound is known by its bytes after the name, so renaming keeps its tags while any other changed
// byte makes it another sound. The fixture opens stores on one path in a temporary directory with
// Read or Change access, and its helpers read tags and export JSON, failing the test with the
// store's error. Several tests also open that file directly through sqlite3 to plant a forged row,
// hold a write lock or leave foreign content there. They then check the store's message and that
// the file is left unchanged. Free tests cover tag-name cleaning, note checks and tags suggested
// from patch names.
PatchBody Renamed(PatchBody body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

// A change that only adds tags; favourite and note keep their defaults.
TagChange Adding(std::vector<std::string> tags) {
    TagChange change;
    change.add = std::move(tags);
    return change;
}

class TagStoreTest : public ::testing::Test {
protected:
    std::filesystem::path DbPath() const { return dir / library::kTagStoreFileName; }

    // busyMs is passed through to Open; the locked-database test passes 50 so that a blocked
    // change gives up quickly.
    TagStore OpenStore(TagStore::Access access = TagStore::Access::Change, int busyMs = 3000) {
        std::string error;
        std::optional<TagStore> store = TagStore::Open(DbPath(), access, error, busyMs);
        EXPECT_TRUE(store) << error;
        return std::move(*store);
    }

    SoundTags TagsOf(const TagStore& store, const PatchBody& body) {
        SoundTags tags;
        std::string error;
        EXPECT_TRUE(store.Read(body, tags, error)) << error;
        return tags;
    }

    std::string Export(const TagStore& store) {
        std::string json;
        std::string error;
        EXPECT_TRUE(store.ExportJson(json, error)) << error;
        return json;
    }

    TempDir dir;
};

TEST_F(TagStoreTest, TagsBelongToTheSoundWhateverItsNameButNotToAnEditedSound) {
    TagStore store = OpenStore();
    const PatchBody pad = MakeBody("Warm Pad", 5);
    TagChange change = Adding({"Pad", "Warm"});
    change.favourite = true;
    change.note = "for the second verse";
    std::string error;
    ASSERT_TRUE(store.Apply(pad, change, error)) << error;
    const SoundTags kept{{"Pad", "Warm"}, true, "for the second verse"};

    struct Case {
        const char* what;
        // Byte 0 lies inside the name, so an offset of 0 can mean rename only.
        std::size_t offset; // a byte changed; 0 with rename only
        const char* name;
        bool same;
    };
    // Three renames keep the tags; a change to the first byte after the name, to byte 250 or to
    // the last byte loses them all.
    const Case cases[] = {
        {"the same patch", 0, "Warm Pad", true},
        {"another name", 0, "Soft Cloud", true},
        {"a name of control bytes", 0, "\x01\x02", true},
        {"first sound byte changed", protocol::kPatchNameSize, "Warm Pad", false},
        {"a middle byte changed", 250, "Warm Pad", false},
        {"last sound byte changed", protocol::kPatchBodySize - 1, "Warm Pad", false},
    };
    for (const Case& c : cases) {
        PatchBody body = Renamed(pad, c.name);
        if (c.offset != 0)
            body[c.offset] ^= 1;
        EXPECT_EQ(TagsOf(store, body), c.same ? kept : SoundTags{}) << c.what;
    }

    // Reading many at once gives each its own.
    const std::vector<PatchBody> bodies{MakeBody("x", 1), Renamed(pad, "Copy"), MakeBody("y", 2)};
    std::vector<SoundTags> all;
    ASSERT_TRUE(store.Read(bodies, all, error)) << error;
    EXPECT_EQ(all, (std::vector<SoundTags>{{}, kept, {}}));

    // Another connection (another run of the program) sees the same.
    EXPECT_EQ(TagsOf(OpenStore(TagStore::Access::Read), Renamed(pad, "Elsewhere")), kept);
}

// Sounds are found by half their fingerprint; a row of the same half but other bytes (which only
// a collision would make) must never lend its tags.
TEST_F(TagStoreTest, ASoundOfTheSameFingerprintHalfButOtherBytesIsAnotherSound) {
    TagStore store = OpenStore();
    const PatchBody sound = MakeBody("Lead", 77);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    // A sound row with the first half of the sound's key as its hash but other bytes, tagged
    // Forged. The key is bit_cast to long long to fit SQLite's signed integer.
    const std::string forge =
        "INSERT INTO sound(hash, bytes) VALUES (" +
        std::to_string(std::bit_cast<long long>(library::SoundKeyOf(sound).a)) +
        ", zeroblob(470)); INSERT INTO tag VALUES (last_insert_rowid(), 'Forged');";
    ASSERT_EQ(sqlite3_exec(db, forge.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    EXPECT_EQ(TagsOf(store, sound), SoundTags{});
    std::string error;
    ASSERT_TRUE(store.Apply(sound, Adding({"Real"}), error)) << error;
    EXPECT_EQ(TagsOf(store, sound).tags, std::vector<std::string>{"Real"});
    std::vector<SoundTags> both;
    // Reading the same sound twice in one batch must also skip the forged row for each entry.
    ASSERT_TRUE(store.Read(std::vector<PatchBody>{sound, sound}, both, error));
    EXPECT_EQ(both[1].tags, std::vector<std::string>{"Real"});
}

TEST_F(TagStoreTest, TagsCompareWithoutCaseKeepTheirSpellingAndASoundWithNothingLeftGoes) {
    TagStore store = OpenStore();
    const PatchBody body = MakeBody("Bass", 9);
    std::string error;
    ASSERT_TRUE(store.Apply(body, Adding({"Pad"}), error));
    // "PAD" matches "Pad" without case, so the stored spelling stays. Tags are listed in order
    // without case, so "bass" comes before "Pad".
    ASSERT_TRUE(store.Apply(body, Adding({"PAD", "bass"}), error));
    EXPECT_EQ(TagsOf(store, body).tags, (std::vector<std::string>{"bass", "Pad"}));

    TagChange respell;
    respell.remove = {"pad"};
    respell.add = {"PAD"};
    // Removing and adding in one change replaces the spelling.
    ASSERT_TRUE(store.Apply(body, respell, error));
    EXPECT_EQ(TagsOf(store, body).tags, (std::vector<std::string>{"bass", "PAD"}));

    TagChange clear;
    clear.remove = {"Bass", "pad"};
    ASSERT_TRUE(store.Apply(body, clear, error));
    EXPECT_EQ(TagsOf(store, body), SoundTags{});
    // With no tags, no favourite and no note, the sound's row goes, and the export lists no
    // sounds.
    EXPECT_EQ(Export(store), "{\"format\": \"tessaloom-tags\", \"version\": 1, \"sounds\": []}\n");

    // A spelling with spaces around it is refused rather than kept as another tag.
    EXPECT_FALSE(store.Apply(body, Adding({" Pad"}), error));
}

TEST(TagNameTest, NamesAreTrimmedAndRefusedWhenTheyCannotBeListed) {
    struct Case {
        std::string given;
        std::optional<std::string> kept; // nothing: refused
    };
    // Refused: empty or blank names, a comma, a tab inside, a control byte, invalid UTF-8, the
    // reserved word in either spelling and any case, and anything longer than kMaxTagBytes.
    // Exactly kMaxTagBytes is kept.
    const Case cases[] = {
        {"Pad", "Pad"},
        {"  Warm pad \t", "Warm pad"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"", {}},
        {"   ", {}},
        {"pad,warm", {}},
        {"pad\twarm", {}},
        {"pad\x7f", {}},
        {"bad \xff byte", {}},
        {"Favourite", {}},
        {" FAVORITE", {}},
        {std::string(library::kMaxTagBytes, 'a'), std::string(library::kMaxTagBytes, 'a')},
        {std::string(library::kMaxTagBytes + 1, 'a'), {}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(library::CleanTagName(c.given, error), c.kept) << c.given << ": " << error;
        // The error is empty exactly when a name is kept.
        EXPECT_EQ(error.empty(), c.kept.has_value()) << c.given;
    }
    // NoteProblem returns an empty text for an accepted note; a line break or more than
    // kMaxNoteBytes makes a problem.
    EXPECT_TRUE(library::NoteProblem("a short note, caf\xc3\xa9").empty());
    EXPECT_FALSE(library::NoteProblem("two\nlines").empty());
    EXPECT_FALSE(library::NoteProblem(std::string(library::kMaxNoteBytes + 1, 'n')).empty());
}

TEST_F(TagStoreTest, AnExportImportedIntoAnEmptyStoreGivesTheSameTags) {
    const PatchBody a = MakeBody("Pad", 1);
    const PatchBody b = MakeBody("Bass", 2);
    const PatchBody c = MakeBody("Bell", 3);
    std::string json;
    {
        TagStore store = OpenStore();
        std::string error;
        // Quotes, backslashes and UTF-8 must survive escaping on export and parsing on import.
        TagChange first = Adding({"Pad", "Caf\xc3\xa9 \"quoted\" \\ back"});
        first.note = "say \"hi\" \\ there";
        ASSERT_TRUE(store.Apply(a, first, error)) << error;
        TagChange second;
        second.favourite = true;
        ASSERT_TRUE(store.Apply(b, second, error)) << error;
        json = Export(store);
    }
    TempDir other;
    std::string error;
    std::optional<TagStore> empty =
        TagStore::Open(other / library::kTagStoreFileName, TagStore::Access::Change, error);
    ASSERT_TRUE(empty) << error;
    library::ImportSummary summary;
    ASSERT_TRUE(empty->ImportJson(json, summary, error)) << error;
    // Two sounds, since `c` was never tagged. Two tags are added, both from `a`, because `b`
    // carries only the favourite flag.
    EXPECT_EQ(summary.sounds, 2);
    EXPECT_EQ(summary.tagsAdded, 2);
    TagStore original = OpenStore(TagStore::Access::Read);
    for (const PatchBody& body : {a, b, c})
        EXPECT_EQ(TagsOf(*empty, body), TagsOf(original, body));
    // The re-export matches the first export byte for byte, so the output order does not depend on
    // the order of writing.
    EXPECT_EQ(Export(*empty), json);
}

TEST_F(TagStoreTest, AnImportMergesAndKeepsANoteWrittenHere) {
    const PatchBody a = MakeBody("Pad", 1);
    TagStore store = OpenStore();
    std::string error;
    TagChange here = Adding({"Mine"});
    here.note = "written here";
    ASSERT_TRUE(store.Apply(a, here, error));
    const PatchBody b = MakeBody("Bass", 2);
    std::string json;
    {
        TempDir other;
        std::optional<TagStore> theirs =
            TagStore::Open(other / library::kTagStoreFileName, TagStore::Access::Change, error);
        ASSERT_TRUE(theirs) << error;
        TagChange there = Adding({"mine", "Theirs"});
        there.note = "written there";
        there.favourite = true;
        ASSERT_TRUE(theirs->Apply(a, there, error));
        TagChange onlyThere;
        onlyThere.note = "only there";
        ASSERT_TRUE(theirs->Apply(b, onlyThere, error));
        ASSERT_TRUE(theirs->ExportJson(json, error));
    }
    library::ImportSummary summary;
    ASSERT_TRUE(store.ImportJson(json, summary, error)) << error;
    // "mine" is the same tag as "Mine" without case, so only "Theirs" is new. The imported
    // favourite is taken, while the note written here wins over the imported one.
    EXPECT_EQ(summary.tagsAdded, 1);
    EXPECT_EQ(TagsOf(store, a), (SoundTags{{"Mine", "Theirs"}, true, "written here"}));
    // A sound known only to the import gets its note.
    EXPECT_EQ(TagsOf(store, b), (SoundTags{{}, false, "only there"}));
}

TEST_F(TagStoreTest, AMalformedImportChangesNothingAndSaysWhatIsWrong) {
    TagStore store = OpenStore();
    std::string error;
    ASSERT_TRUE(store.Apply(MakeBody("Pad", 1), Adding({"Pad"}), error));
    const std::string before = Export(store);
    // The first sound's hex string, kSoundSize * 2 digits long, which starts 10 characters after
    // the opening quote of the "sound" key.
    const std::string sound =
        before.substr(before.find("\"sound\": \"") + 10, protocol::kSoundSize * 2);
    const std::string good =
        "{\"sound\": \"" + std::string(protocol::kSoundSize * 2, '0') + "\", \"tags\": [\"New\"]}";
    const auto file = [](const std::string& sounds) {
        return "{\"format\": \"tessaloom-tags\", \"version\": 1, \"sounds\": [" + sounds + "]}";
    };
    struct Case {
        std::string json;
        const char* says;
    };
    // Each bad entry follows a good one, so a failing import must roll back the good entry too.
    // Removing two digits leaves too few, and "zz" is not hexadecimal.
    const Case cases[] = {
        {"", "not JSON"},
        {"{\"format\": \"tessaloom-tags\", \"version\": 1, \"sounds\": [", "not JSON"},
        {"[1, 2]", "not an export"},
        {"{\"format\": \"other\", \"version\": 1, \"sounds\": []}", "not an export"},
        {"{\"format\": \"tessaloom-tags\", \"version\": 2, \"sounds\": []}", "version 2"},
        {file(good + ", 7"), "sound 2 of the list: it is not an object"},
        {file(good + ", {\"tags\": []}"), "sound 2 of the list: \"sound\" is not"},
        {file(good + ", {\"sound\": \"" + sound.substr(2) + "\"}"), "940 hexadecimal"},
        {file(good + ", {\"sound\": \"" + sound.substr(2) + "zz\"}"), "940 hexadecimal"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"tags\": [\"a,b\"]}"), "comma"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"tags\": [3]}"), "not text"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"tags\": \"Pad\"}"), "not a list"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"favourite\": 1}"), "neither true"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"note\": [\"x\"]}"), "not text"},
        {file(good + ", {\"sound\": \"" + sound + "\", \"note\": \"a\\nb\"}"), "one line"},
    };
    for (const Case& c : cases) {
        library::ImportSummary summary;
        EXPECT_FALSE(store.ImportJson(c.json, summary, error)) << c.json;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.json << "\n" << error;
        // The store is left exactly as it was after each refused import.
        EXPECT_EQ(Export(store), before) << c.json;
    }
    library::ImportSummary summary;
    // The good entry alone imports, which shows the cases failed for their bad entry only.
    EXPECT_TRUE(store.ImportJson(file(good), summary, error)) << error;
    EXPECT_NE(Export(store), before);
}

// Another process's write lock: the change waits, then gives up with a message; nothing is lost
// and reading goes on meanwhile.
TEST_F(TagStoreTest, ALockedDatabaseIsReportedAndLosesNothing) {
    const PatchBody pad = MakeBody("Pad", 4);
    {
        TagStore store = OpenStore();
        std::string error;
        ASSERT_TRUE(store.Apply(pad, Adding({"Pad"}), error)) << error;
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
    // This connection holds the write lock until COMMIT, so the store's writes must wait and time
    // out.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::string error;
    // Opening succeeds under the lock; only writing is blocked, and it waits 50 ms.
    std::optional<TagStore> store = TagStore::Open(DbPath(), TagStore::Access::Change, error, 50);
    ASSERT_TRUE(store) << error;
    EXPECT_FALSE(store->Apply(pad, Adding({"Warm"}), error));
    EXPECT_NE(error.find("being changed by another program"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
    library::ImportSummary summary;
    EXPECT_FALSE(store->ImportJson(Export(*store), summary, error));
    EXPECT_NE(error.find("being changed by another program"), std::string::npos) << error;
    // Reading still works while the lock is held.
    EXPECT_EQ(TagsOf(*store, pad).tags, std::vector<std::string>{"Pad"});

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Once the lock is released, the same change goes through and adds to what was kept.
    EXPECT_TRUE(store->Apply(pad, Adding({"Warm"}), error)) << error;
    EXPECT_EQ(TagsOf(*store, pad).tags, (std::vector<std::string>{"Pad", "Warm"}));
}

TEST_F(TagStoreTest, ADamagedOrForeignFileIsReportedAndLeftAsItIs) {
    // A fixed pattern of bytes, so every run tests the same content.
    protocol::Bytes garbage(8192);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<protocol::Byte>((i * 37 + 11) & 0xFF);
    protocol::Bytes pageOfSqlite(4096, 0);
    const std::string magic = "SQLite format 3";
    std::copy(magic.begin(), magic.end(), pageOfSqlite.begin());
    pageOfSqlite[16] = 0x10; // a page size of 4096, the rest of the header nonsense
    pageOfSqlite[18] = 1;
    pageOfSqlite[19] = 1;
    pageOfSqlite[100] = 0x55;

    struct Case {
        const char* what;
        protocol::Bytes bytes; // empty: another program's SQLite database
        const char* says;
    };
    const Case cases[] = {
        {"garbage bytes", garbage, "is damaged"},
        {"a damaged SQLite header", pageOfSqlite, "is damaged"},
        {"another program's database", {}, "is not Tessaloom's"},
    };
    for (const Case& c : cases) {
        // Each case starts from a missing file.
        std::filesystem::remove(DbPath());
        if (c.bytes.empty()) {
            sqlite3* foreign = nullptr;
            ASSERT_EQ(sqlite3_open(DbPath().c_str(), &foreign), SQLITE_OK);
            ASSERT_EQ(
                sqlite3_exec(foreign, "CREATE TABLE songs(title TEXT)", nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(foreign);
        } else {
            WriteBytes(DbPath(), c.bytes);
        }
        const protocol::Bytes before = ReadBytes(DbPath());
        // Both access modes must refuse the file with the same kind of message.
        for (const TagStore::Access access : {TagStore::Access::Read, TagStore::Access::Change}) {
            std::string error;
            EXPECT_FALSE(TagStore::Open(DbPath(), access, error)) << c.what;
            EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
        }
        EXPECT_EQ(ReadBytes(DbPath()), before) << c.what;
        // No write-ahead log is left beside a refused file.
        EXPECT_FALSE(std::filesystem::exists(DbPath().string() + "-wal")) << c.what;
    }
}

TEST_F(TagStoreTest, ReadingAMissingDatabaseCreatesNothing) {
    // A Read store on a missing file reads nothing and refuses any change, and it must not create
    // the file.
    TagStore store = OpenStore(TagStore::Access::Read);
    EXPECT_EQ(TagsOf(store, MakeBody("Pad", 1)), SoundTags{});
    std::string error;
    EXPECT_FALSE(store.Apply(MakeBody("Pad", 1), Adding({"Pad"}), error));
    EXPECT_FALSE(std::filesystem::exists(DbPath()));

    // A new database uses the write-ahead log.
    OpenStore(TagStore::Access::Change);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* mode = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
    sqlite3_close(db);
}

TEST(SuggestedTagsTest, WordsAtTheStartOfAWordSuggestTags) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
    };
    // Suggestions match at the start of a word: after a space, '-', '&' or '+', or at a capital
    // inside a word, as in SoftPad. Short forms such as Str and PNO, and plurals or singulars, are
    // mapped to one spelling. Tags come in the order the words appear, and a repeated word is
    // suggested once.
    const Case cases[] = {
        {"Warm Pad", {"Pad"}},
        {"SYNTH BASS", {"Synth", "Bass"}},
        {"SoftPad", {"Pad"}},
        {"Str Ens 2", {"Strings"}},
        {"JD-Strings", {"Strings"}},
        {"brass&bells", {"Brass", "Bell"}},
        {"PNO+PAD", {"Piano", "Pad"}},
        {"Grand Piano", {"Piano"}},
        {"Drum Kit", {"Drums"}},
        {"FX Sweep", {"FX", "Sweep"}},
        {"Choir Vox", {"Choir"}},
        {"Organ Lead", {"Organ", "Lead"}},
        {"Ambass", {}},    // not at a word's start
        {"Spadework", {}}, // nor here
        {"", {}},
        {"Bass Bass", {"Bass"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library::SuggestedTags(c.name), c.tags) << c.name;
}

} // namespace
} // namespace tessaloom::test
