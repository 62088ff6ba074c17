#pragma once

// Checking a send: after the last message, every block of the memory the file wrote (internal
// patches, performances, the system settings, the rhythm setup, a card's) is read back from the
// instrument as a receive reads it, in the pieces the instrument sends the block in (a patch's 118,
// 256 and 112 bytes, whatever split the file's messages have: the instrument answers at most 256
// bytes in one Data Set), into memory, never into a file, and the bytes the file wrote are compared
// with what was sent. A message whose checksum is wrong is none the instrument takes: its block is
// named as the file's fault, not the cable's. A block that differs (a message dropped by a loaded
// MIDI server, a cable fault) is written again, its messages as the file holds them, and read back
// again, for at most kMaxVerifyRounds rounds.

#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"
#include "transfer/transfer_control.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::transfer {

inline constexpr int kMaxVerifyRounds = 3;

// One block of the memory a dump file writes.
struct WrittenBlock {
    // A piece of the block (as the instrument answers it) that one or more of its Data Sets
    // wrote, and the bytes it must hold now: those of the last message that wrote each byte.
    // Bytes no message wrote are not compared.
    struct Piece {
        std::size_t offset = 0;
        protocol::Bytes expected;
        std::vector<bool> written; // for each of `expected`
    };

    const protocol::MemoryBlock* block = nullptr;
    // The block's messages as the send cut them from the file, in the file's order.
    std::vector<std::span<const protocol::Byte>> messages;
    std::vector<Piece> pieces; // the pieces it writes, in the block's order
    std::string name;          // the name the file gives it; empty when no message writes one
    bool whole = false;        // every byte of the block is written

    // "patch 23 (Glass Choir)", "performance P03 (Strings)", "the system settings" for messages.
    std::string Label() const;
};

// The blocks a dump image writes, in the order of their first message. Data Sets to the temporary
// patch area are left out: the program change at the end of a send replaces that area; so are
// those whose checksum is wrong, which the instrument ignores. The spans point into `image`.
std::vector<WrittenBlock> BlocksWritten(std::span<const protocol::Byte> image);

// The patches (0..63, -1 for the temporary patch) for which a Data Set of `image` has a wrong
// checksum or a data byte above 7F, in patch order.
std::vector<int> DamagedPatches(std::span<const protocol::Byte> image);
// "the file's message for patch 11 has a wrong checksum (the instrument ignores it)".
std::string DamagedMessagesText(const std::vector<int>& patches);

struct VerifyOutcome {
    bool verified = false; // every block holds what was sent
    // The blocks checked, in address order: those the file writes whole, and those it writes only
    // in part (a download cut short), whose written bytes were checked.
    std::vector<const protocol::MemoryBlock*> whole;
    std::vector<const protocol::MemoryBlock*> partial;
    // The blocks that still differ after the last round; empty unless the check ran through all
    // its rounds.
    std::vector<const protocol::MemoryBlock*> differing;
    int rounds = 0;    // rounds of writing again that were needed
    std::string error; // why the check ended early or failed; empty after a stop or a full check
};

// The check itself, run by the sending thread once every message has gone out; its requests carry
// `device` as their device byte. The MIDI input is open and started and the transfer's events are
// installed for receiving. Shows nothing.
VerifyOutcome VerifySentBlocks(TransferControl& control, std::span<const protocol::Byte> image,
                               protocol::DeviceByte device);

// "All 64 patches verified"; "The patch was verified" for a file of one; for a file that writes
// only the temporary patch area, that there was nothing to read back. Patches written in part
// are counted apart: "All 38 patches verified, and the part of patch 57 that was sent".
std::string VerifiedText(int wholePatches, const std::vector<int>& partial = {});
// What a check that passed found: VerifiedText's words for a file of internal patches; for one
// that writes other blocks "Everything verified: the system settings, 16 performances, 64 patches
// and the rhythm setup", blocks written in part named as "the part of performance P05 that was
// sent".
std::string VerifiedText(const VerifyOutcome& outcome);
// The message of a check that ended with blocks that still differ.
std::string StillDifferText(const std::vector<WrittenBlock>& blocks,
                            const std::vector<const protocol::MemoryBlock*>& differing);

} // namespace tessaloom::transfer
