/*
 * Checks the table of memory blocks and the messages built from it. Each test builds a block's
 * Data Set bytes with BuildBlockMessages and reads them back with SplitMessages, checking lengths,
 * addresses and checksums against the instrument's own split. Further tests check that a patch
 * block's messages match a saved-bank record, that per-piece data requests match the patch
 * receive's requests, and that BlockAt maps an address to the block covering it.
 */
#include "protocol/memory_blocks.h"

#include "protocol/patch_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloom::protocol {
namespace {

// Data bytes 0..127 that differ from block to block.
Bytes BlockData(const MemoryBlock& block) {
    // Byte i gets (i * 7 + base) % 128, so every byte is a valid data byte below 0x80, and blocks
    // with different bases get different contents; for example, base 0 and i = 20 give 140 % 128 =
    // 12.
    Bytes data(block.Size());
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Byte>((i * 7 + block.base) % 128);
    return data;
}

// Bytes 5..8 follow the five header bytes F0 41 dev 57 12, so the message must be at least 9 bytes
// long.
std::array<Byte, 4> AddressOf(std::span<const Byte> message) {
    return {message[5], message[6], message[7], message[8]};
}

// The internal backup's blocks are concatenated in the order InternalBackupBlocks gives them, and
// the whole stream is split again as a receiver would split it.
TEST(MemoryBlocks, AWholeInternalBackupIs287MessagesOf43127Bytes) {
    constexpr DeviceByte kDevice{0x10};
    Bytes backup;
    for (const MemoryBlock& block : InternalBackupBlocks()) {
        const Bytes messages = BuildBlockMessages(kDevice, block, BlockData(block));
        backup.insert(backup.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(backup.size(), 43127u);
    MessageSplit split;
    const std::vector<MessageSpan> messages = SplitMessages(backup, &split);
    ASSERT_EQ(messages.size(), 287u);
    // No bytes may fall outside a whole message, so the blocks join with no gaps or stray bytes.
    EXPECT_EQ(split.leftOutBytes, 0u);
    // Every message is a Data Set from device byte 10 with a right checksum, and the addresses
    // rise through the memory.
    FlatAddress previous = 0;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const std::span<const Byte> message =
            std::span<const Byte>(backup).subspan(messages[m].offset, messages[m].length);
        ASSERT_EQ(Bytes(message.begin(), message.begin() + 5),
                  (Bytes{0xF0, 0x41, 0x10, 0x57, 0x12}))
            << "message " << m;
        // The checksum covers the address and data only, so the length drops the 5 header bytes,
        // the sum and F7; for example, a 49-byte message is summed over 42 bytes.
        EXPECT_EQ(RolandChecksum(message.subspan(5, message.size() - 7)),
                  message[message.size() - 2])
            << "message " << m;
        const std::array<Byte, 4> a = AddressOf(message);
        const FlatAddress address = FlatAddressOf(a[0], a[1], a[2], a[3]);
        // The first message is skipped because previous starts at 0, and the first address may
        // itself be 0.
        if (m > 0) {
            EXPECT_GT(address, previous) << "message " << m;
        }
        previous = address;
    }
}

struct SplitCase {
    std::string label;
    std::vector<std::size_t> messageLengths;
    // Only these leading messages are checked; the rest of the split is checked by the lengths and
    // the last address.
    std::vector<std::array<Byte, 4>> firstAddresses; // of the first messages
    std::array<Byte, 4> lastAddress;
};

TEST(MemoryBlocks, EachKindTravelsInTheInstrumentsSplit) {
    const std::vector<std::size_t> rhythm = [] {
        // One 69-byte message followed by 61 of 117 bytes gives 62 messages, the same count
        // SplitPieces gives for the rhythm block below.
        std::vector<std::size_t> lengths = {69};
        lengths.insert(lengths.end(), 61, 117);
        return lengths;
    }();
    const SplitCase cases[] = {
        {"SYSTEM", {49}, {{0x00, 0x00, 0x00, 0x00}}, {0x00, 0x00, 0x00, 0x00}},
        {"P01", {59, 107}, {{0x05, 0x00, 0x00, 0x00}}, {0x05, 0x00, 0x00, 0x30}},
        {"P16", {59, 107}, {{0x05, 0x0F, 0x00, 0x00}}, {0x05, 0x0F, 0x00, 0x30}},
        {"CP16", {59, 107}, {{0x09, 0x0F, 0x00, 0x00}}, {0x09, 0x0F, 0x00, 0x30}},
        {"88", {129, 267, 123}, {{0x06, 0x3F, 0x00, 0x00}}, {0x06, 0x3F, 0x02, 0x76}},
        {"C11", {129, 267, 123}, {{0x0A, 0x00, 0x00, 0x00}}, {0x0A, 0x00, 0x02, 0x76}},
        {"TEMP", {129, 267, 123}, {{0x03, 0x00, 0x00, 0x00}}, {0x03, 0x00, 0x02, 0x76}},
        // Key 0 at offset 58, key 1 at 164; the last key at 6418.
        {"RHYTHM",
         rhythm,
         {{0x07, 0x00, 0x00, 0x00}, {0x07, 0x00, 0x00, 0x3A}, {0x07, 0x00, 0x01, 0x24}},
         {0x07, 0x00, 0x32, 0x12}},
        {"CRHYTHM", rhythm, {{0x0B, 0x00, 0x00, 0x00}}, {0x0B, 0x00, 0x32, 0x12}},
    };
    // Each block is found by its label; if two blocks shared a label, the last one would be used.
    for (const SplitCase& c : cases) {
        const MemoryBlock* block = nullptr;
        for (const MemoryBlock& b : MemoryBlocks())
            if (b.Label() == c.label)
                block = &b;
        ASSERT_NE(block, nullptr) << c.label;
        const Bytes bytes = BuildBlockMessages(kFactoryDeviceByte, *block, BlockData(*block));
        const std::vector<MessageSpan> messages = SplitMessages(bytes);
        std::vector<std::size_t> lengths;
        for (const MessageSpan& m : messages)
            lengths.push_back(m.length);
        EXPECT_EQ(lengths, c.messageLengths) << c.label;
        for (std::size_t m = 0; m < c.firstAddresses.size(); ++m)
            EXPECT_EQ(AddressOf(std::span<const Byte>(bytes).subspan(messages[m].offset)),
                      c.firstAddresses[m])
                << c.label << " message " << m;
        EXPECT_EQ(AddressOf(std::span<const Byte>(bytes).subspan(messages.back().offset)),
                  c.lastAddress)
            << c.label;
    }
}

TEST(MemoryBlocks, APatchBlockIsTheRecordASavedBankHolds) {
    PatchBody body{};
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<Byte>((i * 13) % 128);
    // Patch index 10 is labelled 23 because the numbering runs in groups of eight: index 8 is 21,
    // so index 10 is 23.
    const MemoryBlock& patch23 = *BlockAt(FlatAddressOf(kInternalPatchArea, 10, 0, 0));
    ASSERT_EQ(patch23.Label(), "23");
    const PatchRecord record = BuildPatchRecord(DeviceByte{0x10}, 10, body);
    // The block's messages must equal the record byte for byte, header, split and checksums
    // included.
    EXPECT_EQ(BuildBlockMessages(DeviceByte{0x10}, patch23, body),
              Bytes(record.begin(), record.end()));
}

// The requests of a whole receive ask for each piece of the split at its own address: for a
// patch they are the patch receive's own requests, and a rhythm key's address carries into the
// third address byte.
TEST(MemoryBlocks, ARequestPerPieceAsksForThePieceAtItsAddress) {
    const DeviceByte device{0x10};
    // Index 63 is the last patch of the area, labelled 88.
    const MemoryBlock& patch88 = *BlockAt(FlatAddressOf(kInternalPatchArea, 63, 0, 0));
    const std::vector<BlockPiece> parts = SplitPieces(patch88);
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(kPartCount));
    for (int part = 1; part <= kPartCount; ++part) {
        const BlockPiece& piece = parts[static_cast<std::size_t>(part - 1)];
        // The request is built from a flat address and a size alone, yet it must equal the request
        // built from the patch and part numbers.
        EXPECT_EQ(BuildDataRequestAt(device, patch88.base + static_cast<FlatAddress>(piece.offset),
                                     piece.size),
                  BuildDataRequest(device, 63, part))
            << "part " << part;
    }

    const MemoryBlock& rhythm = *BlockAt(FlatAddressOf(7, 0, 0, 0));
    const std::vector<BlockPiece> keys = SplitPieces(rhythm);
    ASSERT_EQ(keys.size(), 62u);
    // Addresses use 7 bits per byte, so offset 164 is written as 01 24 in the third and fourth
    // address bytes.
    EXPECT_EQ(keys[2].offset, 58u + 106u); // key 1: 164 = 1 * 128 + 36
    const auto request = BuildDataRequestAt(
        device, rhythm.base + static_cast<FlatAddress>(keys[2].offset), keys[2].size);
    // Bytes 5..12 are the four address bytes and then four size bytes; a size of 106 fits in the
    // last size byte.
    EXPECT_EQ((std::array<Byte, 8>{request[5], request[6], request[7], request[8], request[9],
                                   request[10], request[11], request[12]}),
              (std::array<Byte, 8>{0x07, 0x00, 0x01, 0x24, 0x00, 0x00, 0x00, 106}));
    // The request's checksum covers those eight address and size bytes.
    EXPECT_EQ(request[13], RolandChecksum(std::span<const Byte>(request).subspan(5, 8)));
}

TEST(MemoryBlocks, AnAddressBelongsToTheBlockThatCoversIt) {
    struct Case {
        std::array<Byte, 4> address;
        const char* label; // nullptr: no block
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x25}, "SYSTEM"},
        {{0x00, 0x00, 0x00, 0x26}, nullptr},
        {{0x05, 0x00, 0x01, 0x0F}, "P01"}, // a performance's last byte, offset 143
        {{0x05, 0x00, 0x01, 0x10}, nullptr},
        {{0x05, 0x10, 0x00, 0x00}, nullptr}, // past performance 16
        {{0x06, 0x3F, 0x03, 0x65}, "88"},    // offset 485
        {{0x06, 0x3F, 0x03, 0x66}, nullptr},
        {{0x06, 0x40, 0x00, 0x00}, nullptr},
        {{0x07, 0x00, 0x32, 0x7B}, "RHYTHM"}, // offset 6523
        {{0x07, 0x00, 0x32, 0x7C}, nullptr},
        {{0x08, 0x00, 0x00, 0x00}, nullptr},
        {{0x0A, 0x3F, 0x00, 0x00}, "C88"},
        {{0x0B, 0x00, 0x00, 0x00}, "CRHYTHM"},
        {{0x03, 0x00, 0x00, 0x10}, "TEMP"},
        {{0x01, 0x00, 0x00, 0x00}, nullptr},
    };
    // Both sides are compared as text, with no block shown as "(none)", so a failure prints which
    // label was found.
    for (const Case& c : cases) {
        const MemoryBlock* block =
            BlockAt(FlatAddressOf(c.address[0], c.address[1], c.address[2], c.address[3]));
        const std::string found = block ? block->Label() : "(none)";
        EXPECT_EQ(found, c.label ? c.label : "(none)");
    }
    // The block count adds up to 164.
    EXPECT_EQ(MemoryBlocks().size(), 1u + 1 + 16 + 64 + 1 + 16 + 64 + 1);
}

} // namespace
} // namespace tessaloom::protocol
