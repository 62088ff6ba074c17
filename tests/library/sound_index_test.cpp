// The library's index of sounds: files read once, read again when their size or time stamp
// changes, and the index file a cache that may be lost at any time.

#include "library/sound_index.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace tessaloom::library {
namespace {

using test::MakeBody;
using test::MakeDump;
using test::MidiFileOf;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The index file goes through the program's one writer: a linked index is written through, and
// the new file a killed writer left beside it is swept once it is old, as for every other file.
TEST(SoundIndexTest, TheIndexFileIsWrittenByTheAtomicWriter) {
    TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    std::filesystem::create_directories(dir / "cache");
    WriteBytes(dir / "lib" / "a.syx", MakeDump({MakeBody("One", 1), MakeBody("Two", 1)}));
    std::filesystem::create_symlink("cache/sounds.idx", dir / "sounds.idx");
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const auto leftOver = dir / "cache" / (".tessaloom-" + std::to_string(ended) + "-0.tmp");
    WriteBytes(leftOver, {1, 2, 3});
    std::filesystem::last_write_time(leftOver, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(2));

    IndexUpdate update;
    SoundIndex::Build(dir / "lib", dir / "sounds.idx", &update);
    EXPECT_TRUE(update.indexSaved);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sounds.idx"));
    std::vector<std::string> cache;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "cache"))
        cache.push_back(entry.path().filename().string());
    EXPECT_EQ(cache, std::vector<std::string>{"sounds.idx"});
    SoundIndex::Build(dir / "lib", dir / "sounds.idx", &update);
    EXPECT_TRUE(update.indexLoaded);
    EXPECT_EQ(update.filesReused, 1);
}

TEST(SoundIndexTest, ReadsOnlyTheFilesTheIndexDoesNotKnowAsTheyAre) {
    TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    const auto index = dir / "sounds.idx";
    WriteBytes(dir / "lib" / "a.syx", MakeDump({MakeBody("One", 1), MakeBody("Two", 2)}));
    WriteBytes(dir / "lib" / "b.syx", MakeDump({MakeBody("Three", 1)}));

    IndexUpdate update;
    SoundIndex first = SoundIndex::Build(dir / "lib", index, &update);
    EXPECT_EQ(update.filesRead, 2);
    EXPECT_TRUE(update.indexSaved);
    ASSERT_EQ(first.Duplicates().size(), 1u);
    EXPECT_EQ(first.Duplicates()[0].Places(), (std::vector<SoundPlace>{{0, 0}, {1, 0}}));

    SoundIndex second = SoundIndex::Build(dir / "lib", index, &update);
    EXPECT_TRUE(update.indexLoaded);
    EXPECT_EQ(update.filesRead, 0);
    EXPECT_EQ(update.filesReused, 2);
    EXPECT_FALSE(update.indexSaved) << "nothing changed: the index stays as it is";
    ASSERT_EQ(second.Duplicates().size(), 1u);
    EXPECT_EQ(second.Duplicates()[0].Places(), first.Duplicates()[0].Places());
    EXPECT_EQ(second.Duplicates()[0].patches[1].Name(), "Three           ");

    WriteBytes(dir / "lib" / "b.syx", MakeDump({MakeBody("Three", 5)}));
    std::filesystem::last_write_time(dir / "lib" / "b.syx",
                                     std::filesystem::last_write_time(dir / "lib" / "a.syx") +
                                         std::chrono::seconds(3));
    SoundIndex third = SoundIndex::Build(dir / "lib", index, &update, {}, IndexUse::Lookup);
    EXPECT_EQ(update.filesRead, 1);
    EXPECT_EQ(update.filesReused, 1);
    EXPECT_TRUE(third.Duplicates().empty());
    const std::vector<NamedPlace> places = third.PlacesOf(SoundKeyOf(MakeBody("any name", 2)));
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].place, (SoundPlace{0, 1}));
    EXPECT_EQ(places[0].Name(), "Two             ");

    // The index of another directory is no use here.
    std::filesystem::create_directories(dir / "other");
    SoundIndex::Build(dir / "other", index, &update);
    SoundIndex::Build(dir / "lib", index, &update);
    EXPECT_EQ(update.filesRead, 2);
}

protocol::PatchBody Renamed(protocol::PatchBody body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

std::vector<std::vector<SoundPlace>> Groups(const SoundIndex& index) {
    std::vector<std::vector<SoundPlace>> groups;
    for (const SoundGroup& group : index.Duplicates())
        groups.push_back(group.Places());
    return groups;
}

// The messages of a patch as the instrument splits them, to `area` (the temporary patch or an
// internal patch).
protocol::Bytes PatchMessages(protocol::Byte area, int patch, const protocol::PatchBody& body) {
    protocol::Bytes all;
    for (int part = 1; part <= 3; ++part) {
        const protocol::Bytes m =
            protocol::BuildDataSet(protocol::kFactoryDeviceByte, area, patch, part, body);
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

// A MIDI file and a patch of the temporary area hold their patches as the patch list shows
// them, and so the index knows them: the same sound there is found beside a bank's.
TEST(SoundIndexTest, PatchesOfMidiFilesAndSinglePatchFilesAreIndexedAsListed) {
    TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    WriteBytes(dir / "lib" / "a.syx", MakeDump({MakeBody("One", 1), MakeBody("Two", 2)}));
    WriteBytes(dir / "lib" / "b.mid", MidiFileOf([] {
                   protocol::Bytes both =
                       PatchMessages(protocol::kInternalPatchArea, 0, MakeBody("Three", 3));
                   const protocol::Bytes second =
                       PatchMessages(protocol::kInternalPatchArea, 1, MakeBody("Two in a song", 2));
                   both.insert(both.end(), second.begin(), second.end());
                   return both;
               }()));
    WriteBytes(dir / "lib" / "c.syx",
               PatchMessages(protocol::kTemporaryPatchArea, 0, MakeBody("One edited", 1)));

    EXPECT_EQ(
        ReadFileBodies(dir / "lib" / "b.mid").bodies,
        (std::vector<protocol::PatchBody>{MakeBody("Three", 3), MakeBody("Two in a song", 2)}));
    EXPECT_EQ(ReadFileBodies(dir / "lib" / "c.syx").bodies,
              (std::vector<protocol::PatchBody>{MakeBody("One edited", 1)}));
    const SoundIndex index = SoundIndex::Build(dir / "lib", dir / "sounds.idx");
    EXPECT_EQ(Groups(index),
              (std::vector<std::vector<SoundPlace>>{{{0, 0}, {2, 0}}, {{0, 1}, {1, 1}}}));
}

// What may happen to the library or the index between two runs, and what the second run must
// then find. The first run finds a.syx 11 and b.syx 11 to be one sound.
TEST(SoundIndexTest, TheSecondRunSeesEveryChangeTheStampsOrTheChecksumsShow) {
    const protocol::PatchBody pad = MakeBody("Warm Pad", 31);
    protocol::PatchBody nearPad = Renamed(pad, "Copy");
    nearPad[250] ^= 1;
    using Lib = const std::filesystem::path&;
    auto flipByte = [](const std::filesystem::path& file, std::ptrdiff_t from) {
        protocol::Bytes bytes = ReadBytes(file);
        bytes[static_cast<std::size_t>(from < 0 ? static_cast<std::ptrdiff_t>(bytes.size()) + from
                                                : from)] ^= 0x20;
        WriteBytes(file, bytes);
    };
    struct Case {
        const char* what;
        std::function<void(Lib lib, Lib index)> change;
        std::vector<std::vector<SoundPlace>> groups;
        int filesRead;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](Lib, Lib) {}, {{{0, 0}, {1, 0}}}, 0},
        {"b.syx removed", [](Lib lib, Lib) { std::filesystem::remove(lib / "b.syx"); }, {}, 0},
        {"b.syx replaced by another sound of the same size and an older time stamp",
         [&](Lib lib, Lib) {
             const auto time = std::filesystem::last_write_time(lib / "b.syx");
             WriteBytes(lib / "b.syx", MakeDump({nearPad}));
             std::filesystem::last_write_time(lib / "b.syx", time - std::chrono::seconds(30));
         },
         {},
         1},
        {"a new file with the sound in its second slot",
         [&](Lib lib, Lib) {
             WriteBytes(lib / "ab.syx", MakeDump({MakeBody("z", 9), Renamed(pad, "New")}));
         },
         {{{0, 0}, {1, 1}, {2, 0}}},
         1},
        {"the index's fingerprints damaged, and c.syx changed",
         [&](Lib lib, Lib index) {
             flipByte(index, -20);
             WriteBytes(lib / "c.syx", MakeDump({MakeBody("c", 4), Renamed(pad, "C")}));
         },
         {{{0, 0}, {1, 0}, {2, 1}}},
         3},
        {"the index's stamps damaged",
         [&](Lib, Lib index) { flipByte(index, 60); },
         {{{0, 0}, {1, 0}}},
         3},
        {"the index cut short",
         [&](Lib, Lib index) { std::filesystem::resize_file(index, 30); },
         {{{0, 0}, {1, 0}}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto lib = dir / "lib";
        const auto index = dir / "sounds.idx";
        std::filesystem::create_directories(lib);
        WriteBytes(lib / "a.syx", MakeDump({pad, MakeBody("x", 1)}));
        WriteBytes(lib / "b.syx", MakeDump({Renamed(pad, "Copy")}));
        WriteBytes(lib / "c.syx", MakeDump({MakeBody("c", 3)}));
        SoundIndex::Build(lib, index);

        c.change(lib, index);
        IndexUpdate update;
        const SoundIndex second = SoundIndex::Build(lib, index, &update);
        EXPECT_EQ(Groups(second), c.groups);
        EXPECT_EQ(update.filesRead, c.filesRead);

        // What the second run found is kept: a third reads nothing, and an index for lookups
        // finds the same groups and every single sound.
        const SoundIndex third = SoundIndex::Build(lib, index, &update, {}, IndexUse::Lookup);
        EXPECT_EQ(update.filesRead, 0);
        EXPECT_EQ(Groups(third), c.groups);
        const std::vector<NamedPlace> single = third.PlacesOf(SoundKeyOf(MakeBody("other", 1)));
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(single[0].place, (SoundPlace{0, 1}));
        EXPECT_EQ(single[0].Name(), "x               ");
    }
}

// A one-byte difference anywhere in the sound gives another fingerprint; the name gives none.
TEST(SoundIndexTest, EveryByteOfTheSoundAndNoByteOfTheNameCounts) {
    const protocol::PatchBody body = MakeBody("Warm Pad", 41);
    const SoundKey key = SoundKeyOf(body);
    for (std::size_t at = 0; at < protocol::kPatchBodySize; ++at) {
        for (const protocol::Byte flip : {protocol::Byte{0x01}, protocol::Byte{0x40}}) {
            protocol::PatchBody other = body;
            other[at] ^= flip;
            if (at < protocol::kPatchNameSize)
                EXPECT_EQ(SoundKeyOf(other), key) << "name byte " << at;
            else
                EXPECT_NE(SoundKeyOf(other), key) << "sound byte " << at;
        }
    }
}

// A large library is read in two halves: the places and names of a sound are the same as if it
// were read in one, across the halves, in file order.
TEST(SoundIndexTest, ALargeLibraryReadInHalvesGivesTheSamePlaces) {
    // Sound n: its number in two bytes of the body.
    auto sound = [](const std::string& name, int n) {
        protocol::PatchBody body = MakeBody(name, 5);
        body[100] = static_cast<protocol::Byte>(n / 128);
        body[101] = static_cast<protocol::Byte>(n % 128);
        return body;
    };
    TempDir dir;
    const auto lib = dir / "lib";
    const auto index = dir / "sounds.idx";
    std::filesystem::create_directories(lib);
    constexpr int kFiles = 600;
    for (int f = 0; f < kFiles; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "bank%03d.syx", f);
        // File f holds sound 1000 + f, and every 100th file also the sound of file 7.
        std::vector<protocol::PatchBody> bodies{sound("F" + std::to_string(f), 1000 + f)};
        if (f % 100 == 50)
            bodies.push_back(sound("Seven " + std::to_string(f), 1007));
        WriteBytes(lib / name, MakeDump(bodies));
    }
    for (const IndexUse use : {IndexUse::Groups, IndexUse::Lookup}) {
        IndexUpdate update;
        const SoundIndex built = SoundIndex::Build(lib, index, &update, {}, use);
        ASSERT_EQ(built.Files().size(), static_cast<std::size_t>(kFiles));
        ASSERT_EQ(built.Duplicates().size(), 1u);
        const SoundGroup& group = built.Duplicates()[0];
        EXPECT_EQ(group.Places(),
                  (std::vector<SoundPlace>{
                      {7, 0}, {50, 1}, {150, 1}, {250, 1}, {350, 1}, {450, 1}, {550, 1}}));
        EXPECT_EQ(group.patches[4].Name(), "Seven 350       ");
        std::filesystem::remove(index);
    }
    const SoundIndex lookup = SoundIndex::Build(lib, index, nullptr, {}, IndexUse::Lookup);
    for (const int f : {0, 299, 300, 301, 599}) {
        const std::vector<NamedPlace> places = lookup.PlacesOf(SoundKeyOf(sound("", 1000 + f)));
        ASSERT_EQ(places.size(), 1u) << f;
        EXPECT_EQ(places[0].place, (SoundPlace{static_cast<std::uint32_t>(f), 0}));
        EXPECT_EQ(lookup.Files()[places[0].place.file].patchCount, f % 100 == 50 ? 2u : 1u);
    }
}

} // namespace
} // namespace tessaloom::library
