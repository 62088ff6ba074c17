// The library's index of sounds: files read once, read again when their size or time stamp
// changes, and the index file a cache that may be lost at any time.

#include "library/sound_index.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessaloom::library {
namespace {

using test::MakeBody;
using test::MakeDump;
using test::TempDir;
using test::WriteBytes;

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

} // namespace
} // namespace tessaloom::library
