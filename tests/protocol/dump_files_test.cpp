#include "library/dump_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaloom::library {
namespace {

TEST(ListDumpFiles, ListsSyxAndMidiFilesInAnyCaseSortedWithoutRegardToCase) {
    test::TempDir dir;
    for (const char* name : {"zeta.syx", "Alpha.SYX", "beta.Syx", "notes.txt", "syx",
                             "gamma.syx.bak", "song.mid", "Tune.MIDI", "mid", "x.midx"})
        test::WriteBytes(dir / name, {});
    std::filesystem::create_directory(dir / "folder.syx");
    std::filesystem::create_directory(dir / "folder.mid");
    EXPECT_EQ(
        ListDumpFiles(dir.Path()),
        (std::vector<std::string>{"Alpha.SYX", "beta.Syx", "song.mid", "Tune.MIDI", "zeta.syx"}));
}

TEST(ListDumpFiles, MissingDirectoryGivesAnEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(ListDumpFiles(dir / "nowhere").empty());
}

// The types come from the listing; only links are followed. Listed: files, links to files and
// links to nowhere (a file that cannot be opened); never a directory, a pipe or a device, named
// directly or through a link.
TEST(ListDumpFiles, ListsFilesAndLinksToThemOnly) {
    test::TempDir dir;
    test::WriteBytes(dir / "file.syx", {});
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file.syx", dir / "link to file.syx");
    std::filesystem::create_symlink(dir / "gone", dir / "link to nowhere.syx");
    std::filesystem::create_symlink(dir / "folder", dir / "link to folder.syx");
    std::filesystem::create_symlink("/dev/null", dir / "link to device.syx");
    ASSERT_EQ(::mkfifo((dir / "pipe.syx").c_str(), 0600), 0);
    EXPECT_EQ(ListDumpFiles(dir.Path()),
              (std::vector<std::string>{"file.syx", "link to file.syx", "link to nowhere.syx"}));
}

TEST(SortFileList, GivesTheOrderOfFileListLess) {
    // Names equal but for case, prefixes, digits, punctuation and bytes above 127.
    const std::vector<std::string> names = {"b.syx",    "B.syx", "a.syx",  "A.SYX",   "ab.syx",
                                            "Ab.syx",   "a",     "_x.syx", "10.syx",  "9.syx",
                                            "\xF6.syx", "Z.syx", "z.syx",  "a b.syx", ""};
    std::vector<std::string> sorted = names;
    SortFileList(sorted);
    ASSERT_EQ(sorted.size(), names.size());
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        EXPECT_TRUE(FileListLess(sorted[i], sorted[i + 1])) << sorted[i] << " / " << sorted[i + 1];
    EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.begin() + 5),
              (std::vector<std::string>{"", "10.syx", "9.syx", "_x.syx", "a"}));
}

TEST(PatchEntryText, NumbersByGroupAndKeepsTrailingSpaces) {
    EXPECT_EQ(PatchEntryText(0, "PIANO           "), "11- PIANO           ");
    EXPECT_EQ(PatchEntryText(63, "X"), "88- X");
    EXPECT_EQ(PatchEntryText(64, "X"), "91- X");
}

} // namespace
} // namespace tessaloom::library
