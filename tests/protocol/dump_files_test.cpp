#include "library/dump_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaloom::library {
namespace {

TEST(ListDumpFiles, ListsSyxFilesInAnyCaseSortedWithoutRegardToCase) {
    test::TempDir dir;
    for (const char* name :
         {"zeta.syx", "Alpha.SYX", "beta.Syx", "notes.txt", "syx", "gamma.syx.bak"})
        test::WriteBytes(dir / name, {});
    std::filesystem::create_directory(dir / "folder.syx");
    EXPECT_EQ(ListDumpFiles(dir.Path()),
              (std::vector<std::string>{"Alpha.SYX", "beta.Syx", "zeta.syx"}));
}

TEST(ListDumpFiles, MissingDirectoryGivesAnEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(ListDumpFiles(dir / "nowhere").empty());
}

TEST(PatchEntryText, NumbersByGroupAndKeepsTrailingSpaces) {
    EXPECT_EQ(PatchEntryText(0, "PIANO           "), "11- PIANO           ");
    EXPECT_EQ(PatchEntryText(63, "X"), "88- X");
    EXPECT_EQ(PatchEntryText(64, "X"), "91- X");
}

} // namespace
} // namespace tessaloom::library
