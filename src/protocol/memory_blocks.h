#pragma once

// The blocks of the JD-990's memory that a backup holds: the system settings, the performances,
// the patches and the rhythm setup, internal and on a memory card, with where each lives, how
// long it is, how the instrument splits it into Data Set messages and where its name is.
//
// Addresses are four 7-bit bytes a1 a2 a3 a4; the program works with the flat address
// a1 * 2^21 + a2 * 2^14 + a3 * 2^7 + a4, so that byte n of a block is at its base + n.

#include "protocol/sysex_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::protocol {

using FlatAddress = std::uint32_t;

constexpr FlatAddress FlatAddressOf(Byte a1, Byte a2, Byte a3, Byte a4) {
    return (FlatAddress{a1} << 21) | (FlatAddress{a2} << 14) | (FlatAddress{a3} << 7) | a4;
}
std::array<Byte, 4> AddressBytes(FlatAddress address);

// The system block. Its layout rests on a single editor's definitions: a correction changes
// these numbers and nothing else.
inline constexpr std::size_t kSystemSize = 38;

// A performance: a common area and eight parts (part 8 plays the rhythm setup). Known from a
// single editor's definitions, as the system block is.
inline constexpr std::size_t kPerformanceCommonSize = 48;
inline constexpr std::size_t kPerformancePartSize = 12;
inline constexpr std::size_t kPerformancePartCount = 8;
inline constexpr std::size_t kPerformanceSize =
    kPerformanceCommonSize + kPerformancePartSize * kPerformancePartCount;
inline constexpr std::size_t kPerformanceNameSize = 16;
inline constexpr int kPerformanceCount = 16;

// The rhythm setup: a common area, then one block per key (61 keys), each a 10-character key
// name, four key settings and a tone laid out as a patch's.
inline constexpr std::size_t kRhythmCommonSize = 58;
inline constexpr std::size_t kRhythmKeySize = 106;
inline constexpr std::size_t kRhythmKeyCount = 61;
inline constexpr std::size_t kRhythmSetupSize =
    kRhythmCommonSize + kRhythmKeySize * kRhythmKeyCount;
inline constexpr std::size_t kRhythmNameSize = 16;

static_assert(kPerformanceSize == 144);
static_assert(kRhythmSetupSize == 6524);

enum class BlockKind { System, Performance, Patch, RhythmSetup };
enum class MemoryArea { Temporary, Internal, Card };

// What every block of a kind shares.
struct BlockForm {
    BlockKind kind;
    std::size_t size;
    // The data bytes of each Data Set the instrument sends for the block, in order.
    std::span<const std::size_t> split;
    std::size_t nameOffset;
    std::size_t nameLength; // 0: the block has no name
};
const BlockForm& FormOf(BlockKind kind);

struct MemoryBlock {
    BlockKind kind;
    MemoryArea area;
    int index; // 0-based among the area's blocks of this kind
    FlatAddress base;

    const BlockForm& Form() const { return FormOf(kind); }
    std::size_t Size() const { return Form().size; }
    FlatAddress End() const { return base + static_cast<FlatAddress>(Size()); }
    // "SYSTEM", "P01".."P16", "11".."88", "RHYTHM"; on a card "CP01", "C11", "CRHYTHM"; the
    // temporary patch "TEMP".
    std::string Label() const;
};

// Every block the program knows, in address order: the system, the temporary patch, the
// internal performances, patches and rhythm setup, then the card's.
std::span<const MemoryBlock> MemoryBlocks();

// The block holding `address`, or none.
const MemoryBlock* BlockAt(FlatAddress address);

// The block labelled `label` ("SYSTEM", "P01", "23", "RHYTHM", "CP01", "TEMP"...), or none.
const MemoryBlock* BlockLabelled(std::string_view label);

// The first block that begins after `address`, or none.
const MemoryBlock* BlockAfter(FlatAddress address);

// The blocks of a whole internal backup in the order the instrument's memory holds them: the
// system, performances 1-16, patches 11-88 and the rhythm setup.
std::span<const MemoryBlock> InternalBackupBlocks();
// The blocks a memory card holds: its performances, patches and rhythm setup.
std::span<const MemoryBlock> CardBlocks();

// A Data Set of `data` to `address` (one message, whatever its length).
Bytes BuildDataSetAt(DeviceByte device, FlatAddress address, std::span<const Byte> data);

// The Data Sets of a whole block, `data` holding its Size() bytes, in the instrument's split.
Bytes BuildBlockMessages(DeviceByte device, const MemoryBlock& block, std::span<const Byte> data);

// A Data Request for `size` bytes from `address`.
std::array<Byte, kDataRequestSize> BuildDataRequestAt(DeviceByte device, FlatAddress address,
                                                      std::size_t size);

// One Data Set of a block as the instrument sends it: `size` bytes from `offset` of the block.
struct BlockPiece {
    std::size_t offset = 0;
    std::size_t size = 0;
};
// The pieces of `block` in the instrument's split, in order.
std::vector<BlockPiece> SplitPieces(const MemoryBlock& block);

} // namespace tessaloom::protocol
