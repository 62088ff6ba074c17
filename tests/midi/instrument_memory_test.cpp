// The built-in instrument's whole memory: every kind of block stored through Data Sets and read
// back through Data Requests, answers in the instrument's own split, and the memory card.

#include "instrument/jd990_model.h"
#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaloom::instrument {
namespace {

using protocol::BlockKind;
using protocol::Byte;
using protocol::Bytes;
using protocol::FlatAddress;
using protocol::FlatAddressOf;
using protocol::MemoryArea;
using protocol::MemoryBlock;

const protocol::DeviceByte kDevice = protocol::kFactoryDeviceByte;

const MemoryBlock& BlockOf(FlatAddress base) {
    const MemoryBlock* block = protocol::BlockAt(base);
    EXPECT_NE(block, nullptr);
    return *block;
}

Bytes RequestAt(FlatAddress address, std::size_t size) {
    const auto a = protocol::AddressBytes(address);
    const auto s = protocol::AddressBytes(static_cast<FlatAddress>(size));
    Bytes request{protocol::kExclusiveStart,
                  protocol::kRolandId,
                  kDevice.value,
                  protocol::kJd990ModelId,
                  protocol::kDataRequestCommand,
                  a[0],
                  a[1],
                  a[2],
                  a[3],
                  s[0],
                  s[1],
                  s[2],
                  s[3]};
    request.push_back(protocol::RolandChecksum(std::span<const Byte>(request).subspan(5)));
    request.push_back(protocol::kEndOfExclusive);
    return request;
}

// Bytes 0..127 that differ from block to block and from the model's own contents.
Bytes Pattern(std::size_t size, int salt) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<Byte>((i * 7 + static_cast<std::size_t>(salt) * 13 + 5) % 128);
    return bytes;
}

// The flat address and data bytes of a Data Set.
std::pair<FlatAddress, Bytes> Decode(const Bytes& message) {
    return {FlatAddressOf(message[5], message[6], message[7], message[8]),
            Bytes(message.begin() + protocol::kDataSetHeaderSize, message.end() - 2)};
}

Bytes Joined(const std::vector<Bytes>& messages) {
    Bytes joined;
    for (const Bytes& m : messages)
        joined.insert(joined.end(), m.begin(), m.end());
    return joined;
}

std::string Text(const Bytes& bytes, std::size_t from, std::size_t length) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

bool SevenBit(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b < 0x80; });
}

bool Printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

// One block of each kind and area.
const FlatAddress kEveryKind[] = {
    FlatAddressOf(0x00, 0, 0, 0),  // system
    FlatAddressOf(0x03, 0, 0, 0),  // temporary patch
    FlatAddressOf(0x05, 15, 0, 0), // internal performance 16
    FlatAddressOf(0x06, 42, 0, 0), // internal patch 63
    FlatAddressOf(0x07, 0, 0, 0),  // internal rhythm setup
    FlatAddressOf(0x09, 3, 0, 0),  // card performance 4
    FlatAddressOf(0x0A, 63, 0, 0), // card patch 88
    FlatAddressOf(0x0B, 0, 0, 0),  // card rhythm setup
};

TEST(Jd990Memory, EveryKindOfBlockIsStoredAndAnsweredInTheInstrumentsSplit) {
    Jd990Model model;
    model.SetCardInserted(true);
    int salt = 0;
    for (const FlatAddress base : kEveryKind) {
        const MemoryBlock& block = BlockOf(base);
        SCOPED_TRACE(block.Label());
        const Bytes data = Pattern(block.Size(), ++salt);
        const Bytes messages = protocol::BuildBlockMessages(kDevice, block, data);
        // Fed one Data Set at a time, as a port delivers them.
        std::size_t at = 0;
        for (const std::size_t length : block.Form().split) {
            const std::size_t size = length + protocol::kDataSetOverhead;
            model.Receive(std::span<const Byte>(messages).subspan(at, size));
            at += size;
        }
        EXPECT_EQ(model.Memory(base, block.Size()), data);
        const InstrumentReply reply = model.Receive(RequestAt(base, block.Size()));
        EXPECT_EQ(reply.messages.size(), block.Form().split.size());
        EXPECT_EQ(Joined(reply.messages), messages);
    }
    // Each block kept its own bytes: nothing spilled into another.
    salt = 0;
    for (const FlatAddress base : kEveryKind)
        EXPECT_EQ(model.Memory(base, BlockOf(base).Size()), Pattern(BlockOf(base).Size(), ++salt));
    // The patch accessors read the same memory.
    const auto patch = model.InternalPatch(42);
    EXPECT_EQ(Bytes(patch.begin(), patch.end()), Pattern(486, 4));
    const auto temporary = model.TemporaryPatch();
    EXPECT_EQ(Bytes(temporary.begin(), temporary.end()), Pattern(486, 2));
}

struct PiecesCase {
    const char* name;
    FlatAddress base;
    std::size_t offset;
    std::size_t size;
    std::size_t pieceBytes; // with splitAnswers; 0: the instrument's own pieces
    std::vector<std::pair<std::size_t, std::size_t>> expected; // offset and length of each
};

std::vector<std::pair<std::size_t, std::size_t>> RhythmSplitFrom(std::size_t first) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces{{0, protocol::kRhythmCommonSize}};
    for (std::size_t k = 0; k < protocol::kRhythmKeyCount; ++k)
        pieces.emplace_back(protocol::kRhythmCommonSize + k * protocol::kRhythmKeySize,
                            protocol::kRhythmKeySize);
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(first));
    return pieces;
}

TEST(Jd990Memory, RequestsAreAnsweredInThePiecesOfTheSplitThatOverlapThem) {
    const FlatAddress patch = FlatAddressOf(0x06, 9, 0, 0);
    const FlatAddress performance = FlatAddressOf(0x05, 2, 0, 0);
    const FlatAddress rhythm = FlatAddressOf(0x07, 0, 0, 0);
    const FlatAddress system = FlatAddressOf(0x00, 0, 0, 0);
    const std::vector<PiecesCase> cases = {
        {"whole patch", patch, 0, 486, 0, {{0, 118}, {118, 256}, {374, 112}}},
        {"patch part 2", patch, 118, 256, 0, {{118, 256}}},
        {"patch range across a boundary", patch, 100, 200, 0, {{100, 18}, {118, 182}}},
        {"patch range inside part 3", patch, 400, 10, 0, {{400, 10}}},
        {"whole performance", performance, 0, 144, 0, {{0, 48}, {48, 96}}},
        {"performance tail", performance, 140, 4, 0, {{140, 4}}},
        {"system", system, 0, 38, 0, {{0, 38}}},
        {"whole rhythm setup", rhythm, 0, 6524, 0, RhythmSplitFrom(0)},
        {"rhythm keys 60 and 61", rhythm, 58 + 59 * 106, 2 * 106, 0, RhythmSplitFrom(60)},
        {"rhythm common end to key 2", rhythm, 50, 120, 0, {{50, 8}, {58, 106}, {164, 6}}},
        {"performance in pieces of 64", performance, 0, 144, 64, {{0, 48}, {48, 64}, {112, 32}}},
        {"patch part 2 in pieces of 100",
         patch,
         118,
         256,
         100,
         {{118, 100}, {218, 100}, {318, 56}}},
        // Past the block's end, nothing at all.
        {"past a patch's end", patch, 480, 7, 0, {}},
        {"past the rhythm setup's end", rhythm, 0, 6525, 0, {}},
        {"nothing asked for", patch, 0, 0, 0, {}},
    };
    for (const PiecesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Jd990Model model;
        model.FillRandomMemory(7);
        if (c.pieceBytes > 0) {
            InstrumentSwitches switches;
            switches.splitAnswers = true;
            switches.answerPieceBytes = c.pieceBytes;
            model.SetSwitches(switches);
        }
        const Bytes whole = model.Memory(c.base, BlockOf(c.base).Size());
        const InstrumentReply reply =
            model.Receive(RequestAt(c.base + static_cast<FlatAddress>(c.offset), c.size));
        ASSERT_EQ(reply.messages.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto [offset, length] = c.expected[i];
            const Bytes data(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                             whole.begin() + static_cast<std::ptrdiff_t>(offset + length));
            EXPECT_EQ(
                reply.messages[i],
                protocol::BuildDataSetAt(kDevice, c.base + static_cast<FlatAddress>(offset), data))
                << "piece " << i;
        }
        EXPECT_EQ(model.AnsweredRequests(), c.expected.empty() ? 0 : 1);
    }
}

TEST(Jd990Memory, DataSetsStoreAnyRangeInsideOneBlockAndDropWhatRunsPastIt) {
    Jd990Model model;
    model.FillRandomMemory(11);
    const FlatAddress perf1 = FlatAddressOf(0x05, 0, 0, 0);
    const FlatAddress perf2 = FlatAddressOf(0x05, 1, 0, 0);
    const Bytes before1 = model.Memory(perf1, 144);
    const Bytes before2 = model.Memory(perf2, 144);

    // Ten bytes from offset 140: four land, six run past the end and are dropped.
    model.Receive(protocol::BuildDataSetAt(kDevice, perf1 + 140, Pattern(10, 1)));
    // A range in the middle of the common area.
    model.Receive(protocol::BuildDataSetAt(kDevice, perf1 + 20, Pattern(5, 2)));
    Bytes expected = before1;
    std::copy_n(Pattern(10, 1).begin(), 4, expected.begin() + 140);
    std::copy_n(Pattern(5, 2).begin(), 5, expected.begin() + 20);
    EXPECT_EQ(model.Memory(perf1, 144), expected);
    EXPECT_EQ(model.Memory(perf2, 144), before2);
    // The gap after the block still reads 0.
    EXPECT_EQ(model.Memory(perf1 + 144, 6), Bytes(6, 0));

    // A Data Set into a gap, and one whose checksum is wrong, change nothing.
    const Bytes memoryBefore = model.Memory(perf1, 200);
    model.Receive(protocol::BuildDataSetAt(kDevice, perf1 + 150, Pattern(4, 3)));
    Bytes broken = protocol::BuildDataSetAt(kDevice, perf1, Pattern(4, 4));
    broken[broken.size() - 2] ^= 1;
    model.Receive(broken);
    EXPECT_EQ(model.Memory(perf1, 200), memoryBefore);

    // The patch accessors see what Data Sets store in the whole memory, and the other way round.
    const FlatAddress patch5 = FlatAddressOf(0x06, 5, 0, 0);
    model.Receive(protocol::BuildDataSetAt(kDevice, patch5 + 16, Pattern(30, 5)));
    const auto body = model.InternalPatch(5);
    EXPECT_TRUE(std::equal(body.begin() + 16, body.begin() + 46, Pattern(30, 5).begin()));
    model.SetInternalPatch(6, RandomPatch(40, 2));
    const auto patch6 = RandomPatch(40, 2);
    EXPECT_EQ(model.Memory(FlatAddressOf(0x06, 6, 0, 0), 486), Bytes(patch6.begin(), patch6.end()));
}

TEST(Jd990Memory, MemoryAndSetMemoryCrossGapsAndBlocks) {
    Jd990Model model;
    const FlatAddress perf1 = FlatAddressOf(0x05, 0, 0, 0);
    const FlatAddress perf2 = FlatAddressOf(0x05, 1, 0, 0);
    const std::size_t span = perf2 - perf1 + 10; // all of perf 1, the gap, 10 bytes of perf 2
    model.SetMemory(perf1, Pattern(span, 9));
    const Bytes read = model.Memory(perf1, span);
    const Bytes written = Pattern(span, 9);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 144, written.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + 144, read.end() - 10, [](Byte b) { return b == 0; }));
    EXPECT_TRUE(std::equal(read.end() - 10, read.end(), written.end() - 10));
    // The rest of perf 2 is as it was.
    const Bytes demo2 = DemoBlock(BlockOf(perf2));
    EXPECT_EQ(model.Memory(perf2 + 10, 134), Bytes(demo2.begin() + 10, demo2.end()));
    // Past the last block everything reads 0.
    const FlatAddress afterAll = protocol::MemoryBlocks().back().End();
    EXPECT_EQ(model.Memory(afterAll, 16), Bytes(16, 0));
}

TEST(Jd990Memory, CardIsReachableOnlyWhileInsertedAndKeepsItsContents) {
    Jd990Model model;
    EXPECT_FALSE(model.CardInserted());
    const FlatAddress cardPatch = FlatAddressOf(0x0A, 7, 0, 0);
    const FlatAddress cardRhythm = FlatAddressOf(0x0B, 0, 0, 0);
    const Bytes demo = DemoBlock(BlockOf(cardPatch));

    // No card: it reads 0, a Data Set to it is ignored and a request gets no answer.
    EXPECT_EQ(model.Memory(cardPatch, 486), Bytes(486, 0));
    model.Receive(protocol::BuildDataSetAt(kDevice, cardPatch, Pattern(118, 1)));
    EXPECT_TRUE(model.Receive(RequestAt(cardPatch, 118)).messages.empty());
    EXPECT_TRUE(model.Receive(RequestAt(cardRhythm, 58)).messages.empty());
    EXPECT_EQ(model.AnsweredRequests(), 0);

    // Inserted: the card's own contents, untouched by the Data Set sent while it was out.
    model.SetCardInserted(true);
    EXPECT_TRUE(model.CardInserted());
    EXPECT_EQ(model.Memory(cardPatch, 486), demo);
    EXPECT_EQ(Text(demo, 0, 16), "Card Patch 18   ");
    model.Receive(protocol::BuildDataSetAt(kDevice, cardPatch, Pattern(118, 2)));
    const InstrumentReply reply = model.Receive(RequestAt(cardPatch, 118));
    ASSERT_EQ(reply.messages.size(), 1u);
    EXPECT_EQ(reply.messages[0], protocol::BuildDataSetAt(kDevice, cardPatch, Pattern(118, 2)));

    // Taken out and put back: what was stored is still there. What is written while it is out
    // (a card filled elsewhere) is there too once it is back.
    model.SetCardInserted(false);
    EXPECT_EQ(model.Memory(cardPatch, 118), Bytes(118, 0));
    model.SetMemory(cardRhythm, Pattern(58, 3));
    EXPECT_EQ(model.Memory(cardRhythm, 58), Bytes(58, 0));
    model.SetCardInserted(true);
    EXPECT_EQ(model.Memory(cardPatch, 118), Pattern(118, 2));
    EXPECT_EQ(model.Memory(cardRhythm, 58), Pattern(58, 3));
    // The internal patch of the same number was never touched.
    EXPECT_EQ(model.InternalPatch(7), DemoPatch(7));
}

TEST(Jd990Memory, StartContentsAreNamedAndWithinSevenBits) {
    Jd990Model model;
    model.SetCardInserted(true);
    std::set<std::string> names;
    for (const MemoryBlock& block : protocol::MemoryBlocks()) {
        SCOPED_TRACE(block.Label());
        const Bytes bytes = model.Memory(block.base, block.Size());
        EXPECT_EQ(bytes, DemoBlock(block));
        EXPECT_TRUE(SevenBit(bytes));
        const std::size_t nameLength = block.Form().nameLength;
        if (nameLength > 0) {
            const std::string name = Text(bytes, block.Form().nameOffset, nameLength);
            EXPECT_TRUE(Printable(name)) << name;
            if (block.area != MemoryArea::Temporary) {
                EXPECT_TRUE(names.insert(name).second) << "named twice: " << name;
            }
        }
    }
    // The patches are the demo patches, as before the rest of the memory was modelled.
    for (int p = 0; p < kInternalPatchCount; ++p)
        EXPECT_EQ(model.InternalPatch(p), DemoPatch(p));
    // Plausible system settings: master tune centred, system EQ flat, preview velocities set.
    const Bytes system = model.Memory(0, protocol::kSystemSize);
    EXPECT_EQ(system[1], 50);
    EXPECT_EQ(Bytes(system.begin() + 26, system.begin() + 29), Bytes(3, 5));
    EXPECT_TRUE(std::all_of(system.begin() + 34, system.end(), [](Byte b) { return b >= 1; }));
}

TEST(Jd990Memory, RandomMemoryDiffersFromBlockToBlockAndSeedToSeed) {
    Jd990Model model;
    model.SetCardInserted(true);
    model.FillRandomMemory(5);
    Jd990Model other;
    other.SetCardInserted(true);
    other.FillRandomMemory(6);
    std::set<Bytes> blocks;
    for (const MemoryBlock& block : protocol::MemoryBlocks()) {
        SCOPED_TRACE(block.Label());
        const Bytes bytes = model.Memory(block.base, block.Size());
        EXPECT_EQ(bytes, RandomBlock(block, 5));
        EXPECT_TRUE(SevenBit(bytes));
        EXPECT_NE(bytes, other.Memory(block.base, block.Size()));
        // The names stay those of the start contents.
        const Bytes demo = DemoBlock(block);
        const std::size_t nameLength = block.Form().nameLength;
        EXPECT_EQ(Text(bytes, 0, nameLength), Text(demo, 0, nameLength));
        // The rest is not left as it was (a long run of the start bytes would show).
        EXPECT_NE(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(nameLength), bytes.end()),
                  Bytes(demo.begin() + static_cast<std::ptrdiff_t>(nameLength), demo.end()));
        if (block.area != MemoryArea::Temporary) {
            EXPECT_TRUE(blocks.insert(bytes).second);
        }
    }
    // The patches keep RandomPatch, the temporary patch patch 0's.
    for (int p = 0; p < kInternalPatchCount; ++p)
        EXPECT_EQ(model.InternalPatch(p), RandomPatch(p, 5));
    EXPECT_EQ(model.TemporaryPatch(), RandomPatch(0, 5));
    // Key names stay readable text, key settings do not repeat from key to key.
    const Bytes rhythm = model.Memory(FlatAddressOf(0x07, 0, 0, 0), protocol::kRhythmSetupSize);
    for (std::size_t k = 0; k < protocol::kRhythmKeyCount; ++k)
        EXPECT_TRUE(Printable(Text(rhythm, 58 + k * 106, 10))) << "key " << k;
    EXPECT_NE(Text(rhythm, 58 + 10, 96), Text(rhythm, 58 + 106 + 10, 96));
}

// The switches that change answers apply to requests for any block.
TEST(Jd990Memory, SwitchesApplyToEveryKindOfRequest) {
    const FlatAddress rhythm = FlatAddressOf(0x07, 0, 0, 0);
    const FlatAddress performance = FlatAddressOf(0x05, 4, 0, 0);
    struct Case {
        const char* name;
        InstrumentSwitches switches;
        FlatAddress base;
        std::size_t size;
        std::size_t messages;
        std::size_t lastDataBytes;
    };
    InstrumentSwitches silent;
    silent.silent = true;
    InstrumentSwitches shortBy1;
    shortBy1.answerLengthDelta = -1;
    InstrumentSwitches longBy2;
    longBy2.answerLengthDelta = 2;
    InstrumentSwitches stray;
    stray.strayEvery = 1;
    stray.stray = StrayAnswer::BadChecksum;
    InstrumentSwitches wrong;
    wrong.wrongEvery = 1;
    const std::vector<Case> cases = {
        {"normal rhythm", {}, rhythm, 6524, 62, 106},
        {"silent", silent, rhythm, 6524, 0, 0},
        {"short rhythm", shortBy1, rhythm, 6524, 62, 105},
        {"long rhythm", longBy2, rhythm, 6524, 62, 108},
        {"stray before a performance", stray, performance, 144, 3, 96},
        {"wrong performance", wrong, performance, 144, 2, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Jd990Model model;
        model.SetSwitches(c.switches);
        const InstrumentReply reply = model.Receive(RequestAt(c.base, c.size));
        ASSERT_EQ(reply.messages.size(), c.messages);
        if (c.messages == 0)
            continue;
        EXPECT_EQ(reply.messages.back().size() - protocol::kDataSetOverhead, c.lastDataBytes);
        const auto [address, data] = Decode(reply.messages.front());
        if (c.switches.strayEvery == 0) {
            EXPECT_EQ(address, c.base);
        }
    }

    // A lost Data Set is lost whatever block it was for.
    InstrumentSwitches lose;
    lose.loseDataSetEvery = 2;
    Jd990Model model;
    model.SetSwitches(lose);
    const Bytes before = model.Memory(performance, 144);
    model.Receive(protocol::BuildDataSetAt(kDevice, performance, Pattern(48, 1)));
    model.Receive(protocol::BuildDataSetAt(kDevice, performance + 48, Pattern(96, 2)));
    Bytes expected = before;
    std::copy_n(Pattern(48, 1).begin(), 48, expected.begin());
    EXPECT_EQ(model.Memory(performance, 144), expected);
}

} // namespace
} // namespace tessaloom::instrument
