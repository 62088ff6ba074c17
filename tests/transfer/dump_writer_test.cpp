// The received dump's file: whole or not at all, never a damaged target, never a stray new file.

#include "test_support.h"
#include "transfer/dump_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

// The names are sorted so that comparisons do not depend on the order of the directory iteration.
// A leftover file of any name shows up here.
std::vector<std::string> Entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct WriterCase {
    const char* name;
    bool targetExists;
    bool commit;
};

class DumpWriterTest : public ::testing::TestWithParam<WriterCase> {};

// The 700 bytes go in as 300 and then 400, with a Sync between them. This checks that a sync in
// the middle neither ends the writing nor puts anything in the target's place.
TEST_P(DumpWriterTest, TargetIsReplacedOnlyByACommit) {
    TempDir dir;
    const auto target = dir / "dump.syx";
    const Bytes before{0xF0, 0x01, 0xF7};
    const Bytes received(700, 0x42);
    if (GetParam().targetExists)
        WriteBytes(target, before);

    transfer::DumpWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(target, error)) << error;
    EXPECT_EQ(writer.TargetExisted(), GetParam().targetExists);
    ASSERT_TRUE(writer.Append(std::span(received).first(300), error)) << error;
    // On the disk, but not yet in the target's place; what comes after still goes in.
    ASSERT_TRUE(writer.Sync(error)) << error;
    ASSERT_TRUE(writer.Append(std::span(received).subspan(300), error)) << error;
    // Until the end, the target is what it was.
    if (GetParam().targetExists)
        EXPECT_EQ(ReadBytes(target), before);
    else
        EXPECT_FALSE(std::filesystem::exists(target));

    if (GetParam().commit) {
        ASSERT_TRUE(writer.Commit(error)) << error;
        EXPECT_EQ(ReadBytes(target), received);
        // A single entry shows that no other file was left beside the target.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"dump.syx"});
    } else {
        writer.Discard();
        if (GetParam().targetExists) {
            EXPECT_EQ(ReadBytes(target), before);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"dump.syx"});
        } else {
            EXPECT_TRUE(Entries(dir.Path()).empty());
        }
    }
}

// The last argument names each instance after its name field, so a failure reads, for example,
// Targets/DumpWriterTest.TargetIsReplacedOnlyByACommit/NewCommitted.
INSTANTIATE_TEST_SUITE_P(Targets, DumpWriterTest,
                         ::testing::Values(WriterCase{"NewCommitted", false, true},
                                           WriterCase{"NewDiscarded", false, false},
                                           WriterCase{"ExistingCommitted", true, true},
                                           WriterCase{"ExistingDiscarded", true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The writer leaves scope with neither Commit nor Discard called, so its destructor alone has to
// remove what was written.
TEST(DumpWriter, DestroyedWithoutCommitLeavesNothing) {
    TempDir dir;
    {
        transfer::DumpWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(dir / "dump.syx", error)) << error;
        ASSERT_TRUE(writer.Append(Bytes(10, 1), error)) << error;
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

// Each refusal must contain the system's own text for the error: ENOENT for a missing parent
// directory and EISDIR for a directory. The final check shows that no failed Open left a file
// behind.
TEST(DumpWriter, TargetsThatCannotBeWrittenAreRefusedWithTheSystemsText) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.syx");
    struct Case {
        std::filesystem::path target;
        int error;
    };
    const Case cases[] = {
        {dir / "missing" / "dump.syx", ENOENT},
        {dir / "folder.syx", EISDIR},
    };
    for (const Case& c : cases) {
        transfer::DumpWriter writer;
        std::string error;
        EXPECT_FALSE(writer.Open(c.target, error)) << c.target;
        EXPECT_NE(error.find(std::strerror(c.error)), std::string::npos)
            << c.target << ": " << error;
        EXPECT_FALSE(writer.IsOpen());
    }
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"folder.syx"});
}

// A character device is written directly: Commit must leave /dev/null a device rather than replace
// it. Every write to /dev/full fails with ENOSPC, and the error must be exactly the system's text.
// That part is skipped where the device is absent.
TEST(DumpWriter, DeviceIsWrittenAsTheBytesCome) {
    transfer::DumpWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open("/dev/null", error)) << error;
    EXPECT_TRUE(writer.IsDevice());
    EXPECT_TRUE(writer.Append(Bytes(129, 1), error)) << error;
    EXPECT_TRUE(writer.Sync(error)) << error; // nothing to put on a disk, and no failure
    EXPECT_TRUE(writer.Commit(error)) << error;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    if (std::filesystem::exists("/dev/full")) {
        transfer::DumpWriter full;
        ASSERT_TRUE(full.Open("/dev/full", error)) << error;
        EXPECT_FALSE(full.Append(Bytes(129, 1), error));
        EXPECT_EQ(error, std::strerror(ENOSPC));
        full.Discard();
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
}

// The name holds a lone byte 0xF6, which is not valid UTF-8. The target built from a std::string
// must come out byte for byte in the directory listing.
TEST(DumpWriter, NameThatIsNotUtf8KeepsItsBytes) {
    TempDir dir;
    const std::filesystem::path target = dir.Path() / std::string("B\xF6se.syx");
    transfer::DumpWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(target, error)) << error;
    ASSERT_TRUE(writer.Append(Bytes(5, 7), error)) << error;
    ASSERT_TRUE(writer.Commit(error)) << error;
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"B\xF6se.syx"});
    EXPECT_EQ(ReadBytes(target), Bytes(5, 7));
}

} // namespace
} // namespace tessaloom::test
