// tessaloom-cli contents as a script runs it: the blocks of the instrument's memory that files of
// every kind hold, one line each in address order, and what it says of blocks cut short.

#include "cli_run.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using protocol::Byte;
using protocol::Bytes;
using protocol::MemoryBlock;

// The block's bytes: its name padded with spaces, then values that depend on the seed.
Bytes BlockData(const MemoryBlock& block, const std::string& name, int seed) {
    // Every byte of the block gets a value first, so that any byte the name does not cover still
    // has a defined value.
    Bytes data(block.Size());
    // Values stay below 100, so each fits a 7-bit data byte; for example, seed 2 at i = 3 gives
    // (15 + 22) % 100 = 37. Different seeds make otherwise identical blocks differ.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Byte>((i * 5 + static_cast<std::size_t>(seed) * 11) % 100);
    // The form gives where the name lies inside the block. nameOffset plus nameLength must stay
    // within the block's size, because the writes below are unchecked.
    const protocol::BlockForm& form = block.Form();
    // A name longer than nameLength is cut off, and a shorter one is padded with spaces up to
    // nameLength.
    for (std::size_t i = 0; i < form.nameLength; ++i)
        data[form.nameOffset + i] = static_cast<Byte>(i < name.size() ? name[i] : ' ');
    return data;
}

// The block as the instrument sends it.
Bytes Messages(const std::string& label, const std::string& name, int seed = 0) {
    // The block found by its label supplies both the layout for BlockData and the address for the
    // messages; the seed defaults to 0.
    const MemoryBlock& block = BlockNamed(label);
    return protocol::BuildBlockMessages(protocol::kFactoryDeviceByte, block,
                                        BlockData(block, name, seed));
}

// The messages of a block from message `from` on, `count` of them (-1: to the end).
Bytes SomeMessages(const std::string& label, const std::string& name, std::size_t from, int count) {
    const Bytes all = Messages(label, name);
    // Each span gives where one message starts in `all`, so a cut always falls on a message
    // boundary.
    const std::vector<protocol::MessageSpan> spans = protocol::SplitMessages(all);
    // `from`, and `to` when count is not -1, must lie within the block's messages, because spans
    // is indexed without a check.
    const std::size_t to = count < 0 ? spans.size() : from + static_cast<std::size_t>(count);
    // When `to` is one past the last message, the slice runs to the end of the bytes; otherwise it
    // stops where message `to` begins. For example, with three messages, from 2 and count 1 gives
    // to = 3, so the slice runs to all.size().
    const std::size_t end = to == spans.size() ? all.size() : spans[to].offset;
    return Bytes(all.begin() + static_cast<long>(spans[from].offset),
                 all.begin() + static_cast<long>(end));
}

// Concatenates the parts in the order given; an empty list gives empty bytes.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Each line ends in a newline, as the tool prints it, so an empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// What a whole internal backup holds, and the lines contents prints for it.
Bytes WholeBackup(std::vector<std::string>& lines) {
    // The system block gets an empty name, and its line is the bare label.
    Bytes backup = Messages("SYSTEM", "");
    lines = {"SYSTEM"};
    for (int p = 1; p <= 16; ++p) {
        // Two-digit labels: p = 7 gives "P07" and p = 12 gives "P12". The seed p makes each
        // performance's data differ.
        const std::string label = (p < 10 ? "P0" : "P") + std::to_string(p);
        backup = Join({backup, Messages(label, "Perf " + std::to_string(p), p)});
        lines.push_back(label + ": Perf " + std::to_string(p));
    }
    for (int s = 0; s < protocol::kBankSlots; ++s) {
        // Patch labels come from SlotIndex, so the expected lines use the same spelling the tool
        // uses.
        const std::string label = protocol::SlotIndex{s}.Label();
        backup = Join({backup, Messages(label, "Patch " + label, s)});
        lines.push_back(label + ": Patch " + label);
    }
    backup = Join({backup, Messages("RHYTHM", "Studio Kit")});
    lines.push_back("RHYTHM: Studio Kit");
    return backup;
}

// A Data Set whose checksum is one off: the instrument ignores it.
Bytes WithWrongChecksum(Bytes message) {
    // In a Data Set the checksum is the byte just before the closing F7, so the message must hold
    // at least two bytes.
    Byte& sum = message[message.size() - 2];
    // Stays within 7 bits: a checksum of 127 wraps to 0.
    sum = static_cast<Byte>((sum + 1) % 128);
    return message;
}

// The block cut every `chunk` bytes, as other programs write it.
Bytes InChunks(const std::string& label, const std::string& name, std::size_t chunk) {
    // Unlike Messages, each message here carries `chunk` bytes and is addressed by its flat offset
    // from the block's base.
    const MemoryBlock& block = BlockNamed(label);
    const Bytes data = BlockData(block, name, 0);
    Bytes messages;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        // The last message takes what is left. The 6524-byte rhythm setup in 256-byte chunks gives
        // 25 full messages (6400 bytes) and a last one of 124 bytes.
        const std::size_t n = std::min(chunk, data.size() - at);
        // BuildDataSetAt turns the flat address into the message's address bytes, which is where
        // the 128-byte steps come in.
        const Bytes message = protocol::BuildDataSetAt(
            protocol::kFactoryDeviceByte, block.base + static_cast<protocol::FlatAddress>(at),
            std::span<const Byte>(data).subspan(at, n));
        messages.insert(messages.end(), message.begin(), message.end());
    }
    return messages;
}

TEST(CliContents, ListsEveryBlockOfAFileInAddressOrder) {
    std::vector<std::string> wholeLines;
    const Bytes whole = WholeBackup(wholeLines);
    // Checks the backup's total size first, so that a change in block sizes or message building
    // fails here rather than only as a mismatch in the listing.
    ASSERT_EQ(whole.size(), 43127u);

    const Bytes patch12 = Messages("12", "Cut Short");
    // Patch 13 is split into its first two messages and the rest; that rest gets a wrong checksum
    // below, so the tool can hold 13 only in part.
    const Bytes patch13 = SomeMessages("13", "Bad Sum", 0, 2);
    const Bytes patch13Last = SomeMessages("13", "Bad Sum", 2, 1);

    // `midi` selects both the file's extension and the wrapping by MidiFileOf.
    struct Case {
        const char* what;
        Bytes file;
        bool midi;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a whole internal backup", whole, false, wholeLines},
        {"patches only (a saved bank)",
         MakeNamedDump(3),
         false,
         {"11: PATCH 1", "12: PATCH 2", "13: PATCH 3"}},
        // Listed by address, not by their order in the file; names escaped as every name is.
        {"performances only",
         Join({Messages("P16", "Last"), Messages("P02", "Tab\tName"), Messages("P01", "Strings")}),
         false,
         {"P01: Strings", "P02: Tab\\tName", "P16: Last"}},
        {"blocks cut short",
         Join({SomeMessages("P03", "Strings", 0, 1), SomeMessages("RHYTHM", "Kit", 1, -1),
               Messages("11", "Whole"), patch13, WithWrongChecksum(patch13Last),
               // A download cut off inside its last message.
               Bytes(patch12.begin(), patch12.begin() + 300)}),
         false,
         {"P03: Strings (incomplete)", "11: Whole", "12: Cut Short (incomplete)",
          "13: Bad Sum (incomplete)", "RHYTHM (incomplete)"}},
        {"a memory card",
         Join({Messages("CP01", "Card Perf"), Messages("CP16", "Card Perf 16"),
               Messages("C11", "Card Patch"), Messages("C88", "Card Last"),
               Messages("CRHYTHM", "Card Kit")}),
         false,
         {"CP01: Card Perf", "CP16: Card Perf 16", "C11: Card Patch", "C88: Card Last",
          "CRHYTHM: Card Kit"}},
        // Placed by address whatever the split: 256-byte messages whose addresses run over the
        // 128-byte steps of the address bytes.
        {"a rhythm setup in 256-byte messages",
         InChunks("RHYTHM", "Chunked Kit", 256),
         false,
         {"RHYTHM: Chunked Kit"}},
        {"the temporary patch beside the system",
         Join({Messages("TEMP", "Edited"), Messages("SYSTEM", "")}),
         false,
         {"SYSTEM", "TEMP: Edited"}},
        {"a MIDI file holding performances",
         MidiFileOf(Join({Messages("P05", "Split Pad"), Messages("P01", "Layer")})),
         true,
         {"P01: Layer", "P05: Split Pad"}},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps one case's file and logs away from the next.
        TempDir dir;
        WriteBytes(dir / (c.midi ? "file.mid" : "file.syx"), c.file);
        const CliRun run =
            RunCli(std::string("contents ") + (c.midi ? "file.mid" : "file.syx"), dir);
        // Exit status 0 even when blocks are incomplete: the tool reports them in its output, not
        // as a failure.
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.errors;
        EXPECT_EQ(run.out, Lines(c.lines)) << c.what;
        EXPECT_EQ(run.errors, "") << c.what;
    }
}

TEST(CliContents, JsonGivesEachBlocksAddressSizeAndWhatTheFileHoldsOfIt) {
    TempDir dir;
    WriteBytes(dir / "file.syx", Join({Messages("SYSTEM", ""), SomeMessages("P03", "Strings", 0, 1),
                                       SomeMessages("RHYTHM", "Kit", 1, 1)}));
    // Each JSON entry's "given" is how many of the block's "size" bytes the file holds, for
    // example 48 of the 144 bytes of P03.
    const CliRun run = RunCli("contents file.syx --json", dir);
    // An ASSERT here stops the test before the long text comparison when the run failed.
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out,
              "{\"blocks\": [\n"
              "  {\"label\": \"SYSTEM\", \"kind\": \"system\", \"area\": \"internal\", "
              "\"address\": \"00 00 00 00\", \"size\": 38, \"given\": 38, \"name\": null, "
              "\"complete\": true},\n"
              "  {\"label\": \"P03\", \"kind\": \"performance\", \"area\": \"internal\", "
              "\"address\": \"05 02 00 00\", \"size\": 144, \"given\": 48, "
              "\"name\": \"Strings         \", \"complete\": false},\n"
              "  {\"label\": \"RHYTHM\", \"kind\": \"rhythm setup\", \"area\": \"internal\", "
              "\"address\": \"07 00 00 00\", \"size\": 6524, \"given\": 106, \"name\": null, "
              "\"complete\": false}\n"
              "]}\n");
}

TEST(CliContents, AWrongCommandLineExits2AndAFileItCannotUseExits1) {
    TempDir dir;
    // Plain text with no System Exclusive bytes at all.
    WriteBytes(dir / "text.syx", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // A Data Set of another Roland instrument (model 0x16) is no JD-990 data.
    WriteBytes(dir / "other.syx",
               Bytes{0xF0, 0x41, 0x10, 0x16, 0x12, 0x05, 0x00, 0x00, 0x00, 0x41, 0x3A, 0xF7});
    struct Case {
        const char* arguments;
        int status;
        const char* error; // the first line on stderr
    };
    const Case cases[] = {
        {"contents", 2, "contents takes one FILE"},
        {"contents a.syx b.syx", 2, "contents takes one FILE"},
        {"contents --json", 2, "contents takes one FILE"},
        {"contents text.syx --all", 2, "contents: unknown option --all"},
        {"contents missing.syx", 1, "cannot read missing.syx: "},
        {"contents text.syx", 1, "text.syx holds no JD-990 data"},
        {"contents other.syx", 1, "other.syx holds no JD-990 data"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        // Only the start of the first line of stderr is compared, because "cannot read
        // missing.syx: " is followed by the system's own text, which varies.
        EXPECT_EQ(
            run.errors.substr(0, run.errors.find('\n')).substr(0, std::string(c.error).size()),
            c.error)
            << c.arguments << ": " << run.errors;
        // Only command-line errors, which exit 2, must also print the usage line.
        if (c.status == 2) {
            EXPECT_NE(run.errors.find("usage: tessaloom-cli contents FILE [--json]"),
                      std::string::npos)
                << c.arguments;
        }
    }
}

} // namespace
} // namespace tessaloom::test
