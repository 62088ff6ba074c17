/*
 * Tests the patch file reader: FindFirstPatchRecord on byte vectors, and ReadPatchNames and
 * ReadPatchBody on files that the ReaderOnDisk fixture writes into a temporary directory made for
 * each test. The dumps come from the shared test helpers, so the expected names and bodies follow
 * from MakeBody, MakeDump and MakeNamedDump. The cases pin down how the reader finds the first
 * record and counts records, either in whole strides or by message addresses. They also cover how
 * it pads or cuts names, and what it reports or leaves alone when a file is missing, empty,
 * truncated or not a dump.
 */
#include "base/library_paths.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaloom::protocol {
namespace {

using test::MakeBody;
using test::MakeDump;
using test::MakeNamedDump;
using test::TempDir;
using test::WriteBytes;

// Takes the first argument by value, so nested calls such as Concat(Concat(a, b), c) append into a
// fresh copy and leave the caller's vectors unchanged.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FindCase {
    const char* what;
    Bytes bytes;
    std::optional<std::size_t> expected;
};

// Each case pairs a byte vector with the index of the first record start in it, or nullopt. After
// F0 41 come a device byte, then 0x57, 0x12 and 0x06. The rows with 0x3D, 0x11 and 0x03 each break
// one of those three bytes, and the device rows show that both 0x00 and 0x1F pass.
TEST(FindFirstPatchRecord, ScansByteByByteForADataSetToTheInternalPatches) {
    const FindCase cases[] = {
        {"empty file", {}, std::nullopt},
        {"no F0 at all", {0x01, 0x02, 0x41, 0x57}, std::nullopt},
        {"record at start", {0xF0, 0x41, 0x10, 0x57, 0x12, 0x06}, 0},
        {"device 0x00", {0xF0, 0x41, 0x00, 0x57, 0x12, 0x06}, 0},
        {"device 0x1F", {0xF0, 0x41, 0x1F, 0x57, 0x12, 0x06}, 0},
        {"another model", {0xF0, 0x41, 0x10, 0x3D, 0x12, 0x06}, std::nullopt},
        {"request, not data set", {0xF0, 0x41, 0x10, 0x57, 0x11, 0x06}, std::nullopt},
        {"temporary area", {0xF0, 0x41, 0x10, 0x57, 0x12, 0x03}, std::nullopt},
        {"ends inside a candidate", {0x00, 0xF0, 0x41, 0x10, 0x57}, std::nullopt},
        {"after other bytes", {0x00, 0xF7, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06}, 2},
        // An F0 consumed as the device byte of a failed candidate is not a new start.
        {"F0 as device byte",
         {0xF0, 0x41, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06},
         8},
        // An F0 read where 0x41 was expected is consumed too.
        {"F0 as manufacturer byte", {0xF0, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06}, std::nullopt},
        {"F0 as command byte",
         {0xF0, 0x41, 0x10, 0x57, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06},
         std::nullopt},
    };
    for (const FindCase& c : cases)
        EXPECT_EQ(FindFirstPatchRecord(c.bytes), c.expected) << c.what;
}

// Gives every test its own TempDir. Write stores bytes under a name in it and returns the full
// path, so writing the same name again overwrites the earlier file.
class ReaderOnDisk : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) {
        const auto path = m_dir / name;
        WriteBytes(path, bytes);
        return path;
    }
    TempDir m_dir;
};

TEST_F(ReaderOnDisk, SavedBankRoundTripsEveryNameAndBody) {
    std::vector<PatchBody> bodies;
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("BODY " + std::to_string(i), i));
    // Each of the sixty-four bodies has its own name and second argument, so reading the wrong
    // index would show up as a mismatch.
    const auto path = Write("bank.syx", MakeDump(bodies));

    const PatchNames names = ReadPatchNames(path);
    ASSERT_EQ(names.status, PatchNames::Status::Ok);
    ASSERT_EQ(names.names.size(), 64u);
    // Names come back padded with spaces to 16 characters: "BODY 0" is six characters followed by
    // ten spaces.
    EXPECT_EQ(names.names[0], "BODY 0          ");
    EXPECT_EQ(names.names[63], "BODY 63         ");
    for (int i = 0; i < 64; ++i) {
        PatchBody body{};
        // Each index is read into a freshly zeroed body, so a read that left the body untouched
        // would fail the comparison.
        ReadPatchBody(body, path.string(), i);
        EXPECT_EQ(body, bodies[static_cast<std::size_t>(i)]) << "index " << i;
    }
}

// A tail shorter than a record, whether 100 or 300 bytes, adds no name. A record missing its last
// byte counts as no record at all, and the status stays Ok in every case.
TEST_F(ReaderOnDisk, CountsWholeStridesOnly) {
    const Bytes junk(100, 0x33);
    Bytes oneShort = MakeNamedDump(1);
    // Drops the final byte of the only record, so the file is one byte short of a full stride.
    oneShort.pop_back();
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t names;
    } cases[] = {
        {"64 records and 100 bytes", Concat(MakeNamedDump(64), junk), 64},
        {"65 records", MakeNamedDump(65), 65},
        {"10 records and 300 bytes", Concat(MakeNamedDump(10), Bytes(300, 0x01)), 10},
        {"one byte short of a record", oneShort, 0},
    };
    for (const auto& c : cases) {
        const PatchNames names = ReadPatchNames(Write("f.syx", c.bytes));
        ASSERT_EQ(names.status, PatchNames::Status::Ok) << c.what;
        EXPECT_EQ(names.names.size(), c.names) << c.what;
    }
}

TEST_F(ReaderOnDisk, OtherMessagesBeforeTheFirstRecordAreNotStrides) {
    // A Data Set to the temporary area and a message of another model, then two records.
    const Bytes prefix =
        Concat(BuildDataSet(kFactoryDeviceByte, kTemporaryPatchArea, 0, 1, MakeBody("TEMP", 1)),
               Bytes{0xF0, 0x41, 0x10, 0x3D, 0x12, 0x06, 0x00, 0xF7});
    // The prefix sits in front of the two records, yet name 0 and body 1 must still come from
    // those records, so the prefix cannot shift the indexing.
    const auto path = Write("mixed.syx", Concat(prefix, MakeNamedDump(2)));
    const PatchNames names = ReadPatchNames(path);
    ASSERT_EQ(names.names.size(), 2u);
    EXPECT_EQ(names.names[0], "PATCH 1         ");

    PatchBody body{};
    ReadPatchBody(body, path.string(), 1);
    EXPECT_EQ(body, MakeBody("PATCH 2", 1));
}

TEST_F(ReaderOnDisk, NameIsCutAtTheFirstZeroByte) {
    Bytes dump = MakeNamedDump(1);
    // Offset 9 skips the message header. Name byte 5 is the space after "PATCH", so zeroing it
    // must also drop the digit and the space padding that follows.
    dump[9 + 5] = 0x00;
    EXPECT_EQ(ReadPatchNames(Write("zero.syx", dump)).names.at(0), "PATCH");
}

TEST_F(ReaderOnDisk, MisalignedRecordsAreReadByTheirAddresses) {
    // Nine stray bytes between two records: the second stride would fall on the second record's
    // header, so the file is read by the addresses of its messages instead.
    const PatchRecord second = BuildPatchRecord(kFactoryDeviceByte, 1, MakeBody("SECOND", 5));
    const Bytes dump =
        Concat(Concat(MakeNamedDump(1), Bytes(9, 'x')), Bytes(second.begin(), second.end()));
    const auto path = Write("shifted.syx", dump);
    const PatchNames names = ReadPatchNames(path);
    EXPECT_EQ(names.names, (std::vector<std::string>{"PATCH 1         ", "SECOND          "}));
    PatchBody body{};
    // Passed as a path rather than a string, unlike most calls here; the record must still be
    // found by its address.
    ReadPatchBody(body, path, 1);
    EXPECT_EQ(body, MakeBody("SECOND", 5));
}

// A missing file and a directory both give CannotOpen, and the missing file also gives a non-empty
// error text. An empty file and 50 bytes of text open fine but hold no record, so they give
// NoRecord.
TEST_F(ReaderOnDisk, FailuresAreTold) {
    EXPECT_EQ(ReadPatchNames(m_dir / "missing.syx").status, PatchNames::Status::CannotOpen);
    EXPECT_FALSE(ReadPatchNames(m_dir / "missing.syx").error.empty());
    EXPECT_EQ(ReadPatchNames(Write("empty.syx", {})).status, PatchNames::Status::NoRecord);
    EXPECT_EQ(ReadPatchNames(Write("text.syx", Bytes(50, 'a'))).status,
              PatchNames::Status::NoRecord);
    std::filesystem::create_directory(m_dir / "dir.syx");
    EXPECT_EQ(ReadPatchNames(m_dir / "dir.syx").status, PatchNames::Status::CannotOpen);
}

// A missing file, and 600 spaces that hold no record, must both leave the sentinel unchanged byte
// for byte. Compare the truncated case below, where a found record overwrites the whole body.
TEST_F(ReaderOnDisk, ReadPatchBodyLeavesTheDestinationAloneWhenThereIsNothingToRead) {
    const PatchBody sentinel = MakeBody("SENTINEL", 9);
    PatchBody body = sentinel;
    ReadPatchBody(body, (m_dir / "missing.syx").string(), 0);
    EXPECT_EQ(body, sentinel);
    ReadPatchBody(body, Write("norecord.syx", Bytes(600, 0x20)).string(), 0);
    EXPECT_EQ(body, sentinel);
}

TEST_F(ReaderOnDisk, TruncatedRecordFillsTheUnreadTailWithSpacesAndZeros) {
    const Bytes dump = MakeNamedDump(1);
    // Keep the header and the first 10 name bytes only.
    const auto path = Write("cut.syx", Bytes(dump.begin(), dump.begin() + 9 + 10));
    PatchBody body = MakeBody("SENTINEL", 9);
    ReadPatchBody(body, path.string(), 0);
    EXPECT_EQ(PatchName(body), "PATCH 1         ");
    for (std::size_t i = kPatchNameSize; i < body.size(); ++i)
        ASSERT_EQ(body[i], 0) << "byte " << i;

    // An index past the records reads nothing: a blank name and zero parameters.
    ReadPatchBody(body, Write("one.syx", dump).string(), 5);
    EXPECT_EQ(PatchName(body), std::string(16, ' '));
}

TEST_F(ReaderOnDisk, AnF7AtTheStartTakesNothingBack) {
    // Record header followed at once by F7: nothing stored, nothing taken back.
    Bytes bytes = {0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, 0x00, 0x00, 0xF7, 'A', 'B'};
    PatchBody body{};
    ASSERT_TRUE(ReadPatchBody(body, bytes, 0));
    // The letters after the F7 become name bytes 0 and 1. The rest of the name is padded with
    // spaces because the input ends there.
    EXPECT_EQ(PatchName(body).substr(0, 3), "AB ");
}

TEST_F(ReaderOnDisk, ABareFileNameIsNotLookedUpInTheLibraryDirectory) {
    // The caller gives the full path; the reader joins nothing to it.
    const std::string saved = g_libraryDir;
    // Points the library directory at the temporary directory, so a lookup there would find the
    // file written next.
    g_libraryDir = m_dir.Path().string();
    Write("only-in-library.syx", MakeDump({MakeBody("FROM LIBRARY", 3)}));
    const PatchBody sentinel = MakeBody("SENTINEL", 9);
    PatchBody body = sentinel;
    // The bare name finds nothing, so the sentinel stays.
    ReadPatchBody(body, "only-in-library.syx", 0);
    EXPECT_EQ(body, sentinel);
    ReadPatchBody(body, m_dir / "only-in-library.syx", 0);
    EXPECT_EQ(body, MakeBody("FROM LIBRARY", 3));
    // Only EXPECTs come before this line, and they never return early, so the global is always
    // restored for the tests that follow.
    g_libraryDir = saved;
}

} // namespace
} // namespace tessaloom::protocol
