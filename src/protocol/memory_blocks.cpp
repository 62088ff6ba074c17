/*
 * Builds the table of JD-990 memory blocks once and answers lookups on it: which block holds an
 * address, which comes after it, which has a given label, and how each kind is split into Data Set
 * messages. A block's kind selects a shared BlockForm giving its size, split and name place. The
 * blocks of an area sit at a1 equal to the area byte and a2 equal to their index. The Data Set and
 * Data Request builders use the same layout of four 7-bit address bytes with a Roland checksum.
 * SplitPieces gives the same offsets that BuildBlockMessages uses.
 */
#include "protocol/memory_blocks.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessaloom::protocol {

namespace {

// One message carries the whole system block.
constexpr std::array<std::size_t, 1> kSystemSplit = {kSystemSize};
// The common area in one message, the eight parts in the next.
constexpr std::array<std::size_t, 2> kPerformanceSplit = {
    kPerformanceCommonSize, kPerformancePartSize* kPerformancePartCount};

// One message per entry of kParts, each carrying that part's dataBytes.
constexpr std::array<std::size_t, kPartCount> MakePatchSplit() {
    std::array<std::size_t, kPartCount> split{};
    for (std::size_t k = 0; k < split.size(); ++k)
        split[k] = kParts[k].dataBytes;
    return split;
}
constexpr std::array<std::size_t, kPartCount> kPatchSplit = MakePatchSplit();

// The common area in one message, then one message per key.
constexpr std::array<std::size_t, 1 + kRhythmKeyCount> MakeRhythmSplit() {
    std::array<std::size_t, 1 + kRhythmKeyCount> split{};
    split[0] = kRhythmCommonSize;
    for (std::size_t k = 1; k < split.size(); ++k)
        split[k] = kRhythmKeySize;
    return split;
}
constexpr std::array<std::size_t, 1 + kRhythmKeyCount> kRhythmSplit = MakeRhythmSplit();

constexpr std::size_t Sum(std::span<const std::size_t> sizes) {
    std::size_t sum = 0;
    for (const std::size_t size : sizes)
        sum += size;
    return sum;
}
// These checks make each split cover its block exactly, so BuildBlockMessages and SplitPieces use
// exactly Size() bytes.
static_assert(Sum(kSystemSplit) == kSystemSize);
static_assert(Sum(kPerformanceSplit) == kPerformanceSize);
static_assert(Sum(kPatchSplit) == kPatchBodySize);
static_assert(Sum(kRhythmSplit) == kRhythmSetupSize);

// FormOf indexes this array by BlockKind's value, so the rows must keep the enum's order: System,
// Performance, Patch, RhythmSetup. Every named kind keeps its name at offset 0, and the system has
// no name.
const BlockForm kForms[] = {
    {BlockKind::System, kSystemSize, kSystemSplit, 0, 0},
    {BlockKind::Performance, kPerformanceSize, kPerformanceSplit, 0, kPerformanceNameSize},
    {BlockKind::Patch, kPatchBodySize, kPatchSplit, 0, kPatchNameSize},
    {BlockKind::RhythmSetup, kRhythmSetupSize, kRhythmSplit, 0, kRhythmNameSize},
};

// First address byte of each area.
constexpr Byte kSystemArea = 0x00;
constexpr Byte kInternalPerformanceArea = 0x05;
constexpr Byte kInternalRhythmArea = 0x07;
constexpr Byte kCardPerformanceArea = 0x09;
constexpr Byte kCardPatchArea = 0x0A;
constexpr Byte kCardRhythmArea = 0x0B;

// The blocks of one area of the memory: `count` of a kind, block n at a2 = n.
void AddArea(std::vector<MemoryBlock>& blocks, BlockKind kind, MemoryArea area, Byte a1,
             int count) {
    // Example: area 0x05 and n = 3 give FlatAddressOf(5, 3, 0, 0) = 5 * 2^21 + 3 * 2^14 =
    // 10534912.
    for (int n = 0; n < count; ++n)
        blocks.push_back({kind, area, n, FlatAddressOf(a1, static_cast<Byte>(n), 0, 0)});
}

struct Tables {
    std::vector<MemoryBlock> all;
    std::vector<MemoryBlock> internal;
    std::vector<MemoryBlock> card;

    Tables() {
        // internal keeps push order: system, performances, patches, rhythm setup, the order that
        // InternalBackupBlocks returns.
        internal.push_back(
            {BlockKind::System, MemoryArea::Internal, 0, FlatAddressOf(kSystemArea, 0, 0, 0)});
        AddArea(internal, BlockKind::Performance, MemoryArea::Internal, kInternalPerformanceArea,
                kPerformanceCount);
        AddArea(internal, BlockKind::Patch, MemoryArea::Internal, kInternalPatchArea, kBankSlots);
        AddArea(internal, BlockKind::RhythmSetup, MemoryArea::Internal, kInternalRhythmArea, 1);
        AddArea(card, BlockKind::Performance, MemoryArea::Card, kCardPerformanceArea,
                kPerformanceCount);
        AddArea(card, BlockKind::Patch, MemoryArea::Card, kCardPatchArea, kBankSlots);
        AddArea(card, BlockKind::RhythmSetup, MemoryArea::Card, kCardRhythmArea, 1);
        // all adds the temporary patch, which is in neither backup list, and the card blocks; it
        // is then sorted by base because BlockAt and BlockAfter binary-search it.
        all = internal;
        all.push_back({BlockKind::Patch, MemoryArea::Temporary, 0,
                       FlatAddressOf(kTemporaryPatchArea, 0, 0, 0)});
        all.insert(all.end(), card.begin(), card.end());
        std::sort(all.begin(), all.end(),
                  [](const MemoryBlock& a, const MemoryBlock& b) { return a.base < b.base; });
    }
};

const Tables& TheTables() {
    // Built on first use and never changed afterwards, so spans and pointers into its vectors stay
    // valid for the program's life.
    static const Tables tables;
    return tables;
}

std::string TwoDigits(int n) {
    char text[16];
    // Zero-pads to two digits: 1 gives 01 and 16 gives 16.
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

} // namespace

std::array<Byte, 4> AddressBytes(FlatAddress address) {
    // The inverse of FlatAddressOf, taking seven bits per byte, so 10534912 gives 05 03 00 00.
    return {static_cast<Byte>((address >> 21) & 0x7F), static_cast<Byte>((address >> 14) & 0x7F),
            static_cast<Byte>((address >> 7) & 0x7F), static_cast<Byte>(address & 0x7F)};
}

const BlockForm& FormOf(BlockKind kind) {
    // Depends on kForms listing the kinds in enum order.
    return kForms[static_cast<std::size_t>(kind)];
}

std::string MemoryBlock::Label() const {
    // A card block gets a C prefix; the system label ignores it.
    const std::string card = area == MemoryArea::Card ? "C" : "";
    switch (kind) {
    case BlockKind::System:
        return "SYSTEM";
    case BlockKind::Performance:
        // index is 0-based, so performance 0 is labelled P01.
        return card + "P" + TwoDigits(index + 1);
    case BlockKind::Patch:
        return area == MemoryArea::Temporary ? "TEMP" : card + SlotIndex{index}.Label();
    case BlockKind::RhythmSetup:
        return card + "RHYTHM";
    }
    // Reached only for a kind outside the enum's values.
    return {};
}

std::span<const MemoryBlock> MemoryBlocks() {
    return TheTables().all;
}

const MemoryBlock* BlockAt(FlatAddress address) {
    const std::vector<MemoryBlock>& all = TheTables().all;
    // The last block that begins at or before the address.
    auto after = std::upper_bound(all.begin(), all.end(), address,
                                  [](FlatAddress a, const MemoryBlock& b) { return a < b.base; });
    if (after == all.begin())
        return nullptr;
    const MemoryBlock& block = *(after - 1);
    // The address may fall in a gap past the end of the last block that began before it.
    return address < block.End() ? &block : nullptr;
}

const MemoryBlock* BlockLabelled(std::string_view label) {
    // A linear search that builds every label, so its cost grows with the table.
    for (const MemoryBlock& block : MemoryBlocks())
        if (block.Label() == label)
            return &block;
    return nullptr;
}

const MemoryBlock* BlockAfter(FlatAddress address) {
    const std::vector<MemoryBlock>& all = TheTables().all;
    auto after = std::upper_bound(all.begin(), all.end(), address,
                                  [](FlatAddress a, const MemoryBlock& b) { return a < b.base; });
    // Strictly after: a block that begins exactly at the address is not returned.
    return after == all.end() ? nullptr : &*after;
}

std::span<const MemoryBlock> InternalBackupBlocks() {
    return TheTables().internal;
}

std::span<const MemoryBlock> CardBlocks() {
    return TheTables().card;
}

Bytes BuildDataSetAt(DeviceByte device, FlatAddress address, std::span<const Byte> data) {
    const std::array<Byte, 4> a = AddressBytes(address);
    // Layout: F0, maker ID, device, model, command, four address bytes, the data, the checksum and
    // F7.
    Bytes message(kDataSetOverhead + data.size());
    message[0] = kExclusiveStart;
    message[1] = kRolandId;
    message[2] = device.value;
    message[3] = kJd990ModelId;
    message[4] = kDataSetCommand;
    std::copy(a.begin(), a.end(), message.begin() + 5);
    std::copy(data.begin(), data.end(), message.begin() + kDataSetHeaderSize);
    // The checksum covers only the address and data bytes, not the IDs or the command.
    message[message.size() - 2] =
        RolandChecksum(std::span<const Byte>(message).subspan(5, 4 + data.size()));
    message.back() = kEndOfExclusive;
    return message;
}

Bytes BuildBlockMessages(DeviceByte device, const MemoryBlock& block, std::span<const Byte> data) {
    Bytes messages;
    std::size_t offset = 0;
    // data must hold at least Size() bytes, because each piece is cut from it by the form's split;
    // a performance, for example, yields a 48-byte message at base and a 96-byte one at base + 48.
    for (const std::size_t length : block.Form().split) {
        const Bytes message = BuildDataSetAt(device, block.base + static_cast<FlatAddress>(offset),
                                             data.subspan(offset, length));
        messages.insert(messages.end(), message.begin(), message.end());
        offset += length;
    }
    return messages;
}

std::array<Byte, kDataRequestSize> BuildDataRequestAt(DeviceByte device, FlatAddress address,
                                                      std::size_t size) {
    const std::array<Byte, 4> a = AddressBytes(address);
    std::array<Byte, kDataRequestSize> request{};
    request[0] = kExclusiveStart;
    request[1] = kRolandId;
    request[2] = device.value;
    request[3] = kJd990ModelId;
    request[4] = kDataRequestCommand;
    std::copy(a.begin(), a.end(), request.begin() + 5);
    // The size goes in bytes 9 to 12 as four 7-bit bytes, high byte first: 6524 = 50 * 128 + 124
    // becomes 00 00 32 7C.
    for (std::size_t i = 0; i < 4; ++i)
        request[12 - i] = static_cast<Byte>((size >> (7 * i)) & 0x7F);
    // The checksum covers the address and size, bytes 5 to 12.
    request[13] = RolandChecksum(std::span<const Byte>(request).subspan(5, 8));
    request[14] = kEndOfExclusive;
    return request;
}

std::vector<BlockPiece> SplitPieces(const MemoryBlock& block) {
    std::vector<BlockPiece> pieces;
    std::size_t offset = 0;
    for (const std::size_t length : block.Form().split) {
        // Offsets add up exactly as in BuildBlockMessages, so piece n matches message n.
        pieces.push_back({offset, length});
        offset += length;
    }
    return pieces;
}

} // namespace tessaloom::protocol
