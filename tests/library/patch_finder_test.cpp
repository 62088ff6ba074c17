// Finding patches by name across the files of the library.

#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "protocol/file_contents.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <QString>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>

#include <sys/stat.h>

namespace tessaloom::library {
namespace {

using protocol::Bytes;
using protocol::PatchBody;
using test::FirstMessages;
using test::MakeBlockMessages;
using test::MakeBody;
using test::MakeDump;
using test::TempDir;
using test::WriteBytes;

TEST(NameContains, MatchesAnywhereIgnoringCaseNeverPastTheName) {
    struct Case {
        const char* name;
        const char* query;
        bool found;
    };
    const Case cases[] = {
        {"Pad 1           ", "PAD", true},
        {"Warm Pad        ", "PAD", true},
        {"warm pad        ", "WARM PAD", true},
        {"Bright Piano    ", "pad", false},
        // A full 16-character name: found by its last word and by its whole text.
        {"ANALOG SOFTSTRGS", "SOFTSTRGS", true},
        {"ANALOG SOFTSTRGS", "analog softstrgs", true},
        {"ANALOG SOFTSTRGS", "ANALOG SOFTSTRGSX", false},
        {"Pad", "Pad 1", false},
        {"", "A", false},
        {"Pad 1           ", "", true},
        {"", "", true},
        // Spaces in the query match the spaces that pad a name.
        {"Pad 1           ", "1 ", true},
        {"Pad 1", "1 ", false},
        // Only letters fold: '@' (0x40) is not '`' (0x60).
        {"A@B", "a`b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameContains(c.name, c.query), c.found)
            << '"' << c.name << "\" / \"" << c.query << '"';
}

// A query from the command line is cut and converted as the window's query box does it: Qt's
// reading of the same UTF-8 bytes is the reference, also for bytes that are not UTF-8.
TEST(QueryFromUtf8, GivesWhatTheQueryBoxGivesForTheSameBytes) {
    const std::string cases[] = {
        "pad", // plain ASCII
        "",    // nothing
        "Warm Pad",
        "Caf\xc3\xa9 Pi\xc3\xb1o",            // Latin-1 letters
        "\xe2\x82\xac uro",                   // U+20AC: beyond Latin-1
        "a\xf0\x9f\x8e\xb9 b",                // beyond U+FFFF: two characters in the box
        "12345678901234567890123",            // cut at 19
        "123456789012345678\xf0\x9f\x8e\xb9", // cut in the middle of a pair
        [] {                                  // 20 two-byte letters
            std::string e;
            for (int i = 0; i < 20; ++i)
                e += "\xc3\xa9";
            return e;
        }(),
        "\xe9t\xe9",                // Latin-1 bytes, not UTF-8
        "\x80\xbf",                 // stray continuation bytes
        "\xc0\xaf\xc1\xbf",         // overlong forms
        "\xe0\x80\xaf",             // overlong three-byte form
        "\xed\xa0\x80x",            // an encoded surrogate
        "\xf4\x90\x80\x80",         // beyond U+10FFFF
        "\xf5\xff\xfe",             // never in UTF-8
        "ab\xe2\x82",               // cut short at the end
        "\xe2\x82x\xf0\x9f\x8e",    // cut short before another byte
        "\xef\xbf\xbf\xef\xb7\x90", // non-characters U+FFFF, U+FDD0
    };
    for (const std::string& utf8 : cases) {
        const std::string box = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
                                    .left(static_cast<qsizetype>(kMaxQueryLength))
                                    .toLatin1()
                                    .toStdString();
        EXPECT_EQ(QueryFromUtf8(utf8), box) << '"' << utf8 << '"';
    }
}

TEST(FindResultLine, FileTabDigitsHyphenAndTheStoredName) {
    EXPECT_EQ(FindResultLine("pads.syx", 20, "Warm Strings    "), "pads.syx\t35- Warm Strings    ");
    EXPECT_EQ(FindResultLine("a.syx", 0, "X"), "a.syx\t11- X");
    EXPECT_EQ(FindResultLine("a.syx", 63, "X"), "a.syx\t88- X");
    EXPECT_EQ(FindResultLine("a.syx", 72, "X"), "a.syx\t101- X");
}

TEST(RecordOfPatchNumber, GivesTheRecordThePatchNumberStandsFor) {
    const std::pair<int, int> cases[] = {{11, 0},  {18, 7},  {23, 10}, {35, 20},
                                         {88, 63}, {98, 71}, {101, 72}};
    for (const auto& [number, record] : cases)
        EXPECT_EQ(RecordOfPatchNumber(number), record) << number;
}

class PatchFinderTest : public ::testing::Test {
protected:
    static Bytes Dump(const std::vector<std::string>& names) {
        std::vector<PatchBody> bodies;
        for (std::size_t i = 0; i < names.size(); ++i)
            bodies.push_back(MakeBody(names[i], static_cast<int>(i)));
        return MakeDump(bodies);
    }

    std::vector<std::string> Lines(const PatchSearchResult& result,
                                   const std::vector<std::string>& files) {
        std::vector<std::string> lines;
        for (const FoundPatch& p : result.found)
            lines.push_back(FindResultLine(files[p.file], p, p.Name()));
        return lines;
    }

    static Bytes Join(std::initializer_list<Bytes> parts) {
        Bytes joined;
        for (const Bytes& part : parts)
            joined.insert(joined.end(), part.begin(), part.end());
        return joined;
    }

    TempDir dir;
};

TEST_F(PatchFinderTest, ResultsKeepTheFileOrderAndTheRecordOrderWithinAFile) {
    WriteBytes(dir / "a.syx", Dump({"Bass 1", "Pad 1", "Warm Pad", "Lead"}));
    // Bytes before the first record, and a trailing piece shorter than a record.
    Bytes b = {0x00, 0xF7, 0xF0, 0x43};
    const Bytes records = Dump({"pad low", "Brass"});
    b.insert(b.end(), records.begin(), records.end());
    b.insert(b.end(), records.begin(), records.begin() + 518);
    WriteBytes(dir / "b.syx", b);
    WriteBytes(dir / "c.syx", Bytes{'n', 'o', ' ', 'r', 'e', 'c', 'o', 'r', 'd'});
    WriteBytes(dir / "d.syx", Dump({"Spade"}));
    const std::vector<std::string> files = {"a.syx", "b.syx", "c.syx", "d.syx"};

    const PatchSearchResult result = FindPatchesInFiles(dir.Path(), files, "PAD");
    EXPECT_TRUE(result.unread.empty());
    EXPECT_EQ(Lines(result, files), (std::vector<std::string>{
                                        "a.syx\t12- Pad 1           ",
                                        "a.syx\t13- Warm Pad        ",
                                        "b.syx\t11- pad low         ",
                                        "d.syx\t11- Spade           ",
                                    }));
}

TEST_F(PatchFinderTest, AnEmptyQueryListsEveryRecordPastTheSixtyFourth) {
    std::vector<std::string> names;
    for (int i = 0; i < 73; ++i)
        names.push_back("P" + std::to_string(i));
    WriteBytes(dir / "big.syx", Dump(names));
    WriteBytes(dir / "full.syx", test::MakeNamedDump(64));
    const std::vector<std::string> files = {"big.syx", "full.syx"};

    const PatchSearchResult result = FindPatchesInFiles(dir.Path(), files, "");
    ASSERT_EQ(result.found.size(), 73u + 64u);
    const std::vector<std::string> lines = Lines(result, files);
    EXPECT_EQ(lines[63], "big.syx\t88- P63             ");
    EXPECT_EQ(lines[64], "big.syx\t91- P64             ");
    EXPECT_EQ(lines[72], "big.syx\t101- P72             ");
    EXPECT_EQ(lines[73], "full.syx\t11- PATCH 1         ");
}

TEST_F(PatchFinderTest, ANameEndsAtItsFirstZeroByte) {
    PatchBody body = MakeBody("PAD WITH ZERO", 1);
    body[3] = 0;
    WriteBytes(dir / "z.syx", MakeDump({body}));
    const std::vector<std::string> files = {"z.syx"};
    EXPECT_EQ(Lines(FindPatchesInFiles(dir.Path(), files, "PAD"), files),
              std::vector<std::string>{"z.syx\t11- PAD"});
    EXPECT_TRUE(FindPatchesInFiles(dir.Path(), files, "ZERO").found.empty());
}

// Performances, rhythm setups and a card's patches are found by their names too: within a file
// after its patches, in the order of their addresses, wherever the file holds them.
TEST_F(PatchFinderTest, NamesBesideThePatchesAreFoundAfterThePatchesOfTheirFile) {
    WriteBytes(dir / "a.syx",
               Join({MakeBlockMessages("RHYTHM", "Pad Kit"), MakeBlockMessages("P03", "Pad Split"),
                     Dump({"Pad 1", "Bass"}), MakeBlockMessages("P01", "Organ")}));
    WriteBytes(
        dir / "b.syx",
        Join({MakeBlockMessages("CRHYTHM", "Card pad kit"), MakeBlockMessages("C11", "Card Pad"),
              MakeBlockMessages("CP16", "Card Pad Perf"), MakeBlockMessages("SYSTEM", "")}));
    // A MIDI file's blocks are in its SysEx events.
    WriteBytes(dir / "c.mid", test::MidiFileOf(MakeBlockMessages("P16", "Midi Pad")));
    const std::vector<std::string> files = {"a.syx", "b.syx", "c.mid"};

    const PatchSearchResult result = FindPatchesInFiles(dir.Path(), files, "pad");
    EXPECT_TRUE(result.unread.empty());
    EXPECT_EQ(Lines(result, files), (std::vector<std::string>{
                                        "a.syx\t11- Pad 1           ",
                                        "a.syx\tP03: Pad Split       ",
                                        "a.syx\tRHYTHM: Pad Kit         ",
                                        "b.syx\tCP16: Card Pad Perf   ",
                                        "b.syx\tC11: Card Pad        ",
                                        "b.syx\tCRHYTHM: Card pad kit    ",
                                        "c.mid\tP16: Midi Pad        ",
                                    }));
    for (const FoundPatch& found : result.found) {
        SCOPED_TRACE(found.Name());
        EXPECT_EQ(found.block == nullptr, found.record >= 0);
    }
}

// A block's name is found when every byte of it comes from a whole Data Set with a right
// checksum, whether or not the rest of the block is there; the finder sees exactly the names
// that the library view lists.
TEST_F(PatchFinderTest, ABlockIsFoundByItsNameWhenTheFileGivesAllOfIt) {
    const auto block = [](const std::string& label) {
        for (const protocol::MemoryBlock& b : protocol::MemoryBlocks())
            if (b.Label() == label)
                return b;
        ADD_FAILURE() << label;
        return protocol::MemoryBlocks().front();
    };
    const auto dataSet = [](protocol::FlatAddress address, const Bytes& data) {
        return protocol::BuildDataSetAt(protocol::kFactoryDeviceByte, address, data);
    };
    // Message `n` of a block's messages with its checksum one off.
    const auto wrongSum = [](Bytes messages, std::size_t n) {
        const protocol::MessageSpan span = protocol::SplitMessages(messages)[n];
        protocol::Byte& sum = messages[span.offset + span.length - 2];
        sum = static_cast<protocol::Byte>((sum + 1) % 128);
        return messages;
    };
    const Bytes p04 = MakeBlockMessages("P04", "No Common");
    const Bytes p04Parts(p04.begin() +
                             static_cast<std::ptrdiff_t>(protocol::SplitMessages(p04)[1].offset),
                         p04.end());
    // One message over the end of P01 and the whole of P02's name.
    Bytes acrossTwo(20, 'x');
    std::copy_n("Across Name     ", 16, acrossTwo.begin() + 4);
    // The common part cut off by the start of another message.
    Bytes cutOff = FirstMessages(MakeBlockMessages("P07", "Cut Off"), 1);
    cutOff.pop_back();
    const protocol::FlatAddress rhythm = block("RHYTHM").base;

    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"the common part alone",
         FirstMessages(MakeBlockMessages("P05", "Half There"), 1),
         {"P05: Half There      "}},
        {"the parts without the common part", p04Parts, {}},
        {"a message running over into the next block",
         dataSet(block("P02").base - 4, acrossTwo),
         {"P02: Across Name     "}},
        {"a name in two messages",
         Join({dataSet(rhythm, Bytes(8, 'R')), dataSet(rhythm + 8, Bytes(8, 'r'))}),
         {"RHYTHM: RRRRRRRRrrrrrrrr"}},
        {"a wrong checksum on the parts only",
         wrongSum(MakeBlockMessages("P06", "Sum"), 1),
         {"P06: Sum             "}},
        {"a wrong checksum on the name", wrongSum(MakeBlockMessages("P06", "Sum"), 0), {}},
        {"a message cut off",
         Join({cutOff, MakeBlockMessages("P08", "After")}),
         {"P08: After           "}},
        {"a later name replaces an earlier",
         Join({MakeBlockMessages("P09", "First"), MakeBlockMessages("P09", "Second")}),
         {"P09: Second          "}},
        {"half of a name", dataSet(block("CP02").base + 8, Bytes{'H', 'a', 'l', 'f'}), {}},
        {"no name at all", MakeBlockMessages("SYSTEM", ""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "f.syx", c.bytes);
        const std::vector<std::string> files = {"f.syx"};
        std::vector<std::string> found;
        for (const FoundPatch& hit : FindPatchesInFiles(dir.Path(), files, "").found)
            found.push_back(FindResultLine("", hit, hit.Name()).substr(1));
        EXPECT_EQ(found, c.found);

        std::vector<std::string> listed;
        for (const protocol::HeldBlock& held : protocol::ReadFileContents(dir / "f.syx").blocks)
            if (held.nameGiven && !protocol::ShownAsPatch(*held.block))
                listed.push_back(protocol::BlockEntryText(*held.block, held.name));
        EXPECT_EQ(listed, c.found);
    }
}

TEST_F(PatchFinderTest, EveryFileIsReadAsThePatchListReadsIt) {
    // A patch as other tools write it (256 + 230 bytes), inside a Standard MIDI File; a file far
    // too large for a dump is not read, and the search goes on.
    const PatchBody body = MakeBody("Split Pad", 4);
    Bytes sysex;
    for (const auto& [hi, from, count] : {std::tuple{0, 0, 256}, std::tuple{2, 256, 230}}) {
        Bytes m = {0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, static_cast<protocol::Byte>(hi), 0x00};
        m.insert(m.end(), body.begin() + from, body.begin() + from + count);
        m.push_back(protocol::RolandChecksum(std::span<const protocol::Byte>(m).subspan(5)));
        m.push_back(0xF7);
        // One F0 packet a message: delta 0, F0, the length as two 7-bit bytes, the rest.
        const std::size_t length = m.size() - 1;
        sysex.insert(sysex.end(), {0x00, 0xF0, static_cast<protocol::Byte>(0x80 | length >> 7),
                                   static_cast<protocol::Byte>(length & 0x7F)});
        sysex.insert(sysex.end(), m.begin() + 1, m.end());
    }
    sysex.insert(sysex.end(), {0x00, 0xFF, 0x2F, 0x00});
    const auto size = static_cast<std::uint32_t>(sysex.size());
    Bytes midi = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  0,
                  0,
                  1,
                  0,
                  96,
                  'M',
                  'T',
                  'r',
                  'k',
                  static_cast<protocol::Byte>(size >> 24),
                  static_cast<protocol::Byte>(size >> 16),
                  static_cast<protocol::Byte>(size >> 8),
                  static_cast<protocol::Byte>(size)};
    midi.insert(midi.end(), sysex.begin(), sysex.end());
    WriteBytes(dir / "a.mid", midi);
    WriteBytes(dir / "b.syx", Dump({"Pad Large"}));
    std::filesystem::resize_file(dir / "b.syx", protocol::kMaxDumpFileSize + 1);
    WriteBytes(dir / "c.syx", Dump({"Pad C"}));
    const std::vector<std::string> files = {"a.mid", "b.syx", "c.syx"};

    const PatchSearchResult result = FindPatchesInFiles(dir.Path(), files, "pad");
    ASSERT_EQ(result.unread.size(), 1u);
    EXPECT_EQ(result.unread[0].file, 1u);
    EXPECT_EQ(Lines(result, files), (std::vector<std::string>{"a.mid\t11- Split Pad       ",
                                                              "c.syx\t11- Pad C           "}));
}

// Files the reader refuses do not end the search: every other file is read, and each refused
// one is named with the reader's reason. The tests may run as root, who can open any file: these
// are files no one can read as dumps.
TEST_F(PatchFinderTest, AFileThatCannotBeReadIsNamedAndTheSearchGoesOn) {
    WriteBytes(dir / "a.syx", Dump({"Pad A"}));
    std::filesystem::create_symlink("nowhere.syx", dir / "b.syx");
    WriteBytes(dir / "c.syx", Dump({"Pad C"}));
    WriteBytes(dir / "d.syx", Dump({"Pad D"}));
    std::filesystem::resize_file(dir / "d.syx", protocol::kMaxDumpFileSize + 1);
    WriteBytes(dir / "f.syx", Dump({"Pad F"}));
    ASSERT_EQ(::mkfifo((dir / "g.syx").c_str(), 0600), 0);
    WriteBytes(dir / "i.syx", Dump({"Pad I"}));
    // Listed, then deleted or made a directory before the search.
    std::filesystem::create_directory(dir / "h.syx");
    const std::vector<std::string> files = {"a.syx", "b.syx", "c.syx", "d.syx", "e.syx",
                                            "f.syx", "g.syx", "h.syx", "i.syx"};
    // The link to nowhere is listed; the FIFO and the directory are not, but were files once.
    ASSERT_EQ(ListDumpFiles(dir.Path()).size(), 6u);

    const PatchSearchResult result = FindPatchesInFiles(dir.Path(), files, "pad");
    EXPECT_EQ(Lines(result, files), (std::vector<std::string>{
                                        "a.syx\t11- Pad A           ",
                                        "c.syx\t11- Pad C           ",
                                        "f.syx\t11- Pad F           ",
                                        "i.syx\t11- Pad I           ",
                                    }));
    struct Unread {
        std::size_t file;
        std::string reason;
    };
    const Unread expected[] = {
        {1, std::strerror(ENOENT)}, {3, "larger than"},         {4, std::strerror(ENOENT)},
        {6, "not a regular file"},  {7, std::strerror(EISDIR)},
    };
    ASSERT_EQ(result.unread.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(files[expected[i].file]);
        EXPECT_EQ(result.unread[i].file, expected[i].file);
        EXPECT_NE(result.unread[i].error.find(expected[i].reason), std::string::npos)
            << result.unread[i].error;
    }
}

} // namespace
} // namespace tessaloom::library
