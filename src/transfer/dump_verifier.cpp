/*
 * Checks a send by reading back from the instrument what the sent messages wrote. BlocksWritten
 * rebuilds, block by block, the bytes the image stores and cuts them into the instrument's own
 * pieces. VerifySentBlocks asks for each piece with a Data Request through one AnswerReader and
 * compares only the bytes the file wrote. It then sends again every message of each block that
 * differs and reads those blocks again, for at most kMaxVerifyRounds rewrites. DamagedPatches
 * finds patch Data Sets the instrument ignores, and the text functions word outcomes for the user.
 */
#include "transfer/dump_verifier.h"

#include "transfer/dump_receiver.h"
#include "transfer/dump_sender.h"
#include "transfer/transfer_control.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

namespace tessaloom::transfer {

using protocol::Byte;

namespace {

// The name of a piece in the message of one that never came back right: as the receive names a
// patch's parts ("patch 11, part 2"), and the others' pieces by their place in the split.
std::string PieceName(const WrittenBlock& written, const WrittenBlock::Piece& piece) {
    // A piece is numbered by the place of its offset in the block's split. For example, a piece at
    // the second split's offset becomes "..., part 2". A block of one piece, or an offset matching
    // no split, is named by the noun alone.
    const std::string noun = BlockNoun(*written.block);
    const std::vector<protocol::BlockPiece> split = protocol::SplitPieces(*written.block);
    if (split.size() < 2)
        return noun;
    for (std::size_t k = 0; k < split.size(); ++k)
        if (split[k].offset == piece.offset)
            return noun + ", part " + std::to_string(k + 1);
    return noun;
}

// Whether the answer's data holds the bytes the file wrote into the piece.
bool Holds(const WrittenBlock::Piece& piece, std::span<const Byte> answer) {
    // The data starts after the Data Set header. Bytes the file did not write are not compared,
    // and a written byte beyond the answer's data counts as a difference.
    const auto data = answer.subspan(protocol::kDataSetHeaderSize);
    for (std::size_t i = 0; i < piece.expected.size(); ++i)
        if (piece.written[i] && (i >= data.size() || data[i] != piece.expected[i]))
            return false;
    return true;
}

// Reads back the pieces of the given blocks; the blocks that differ, or none when the check has
// to end (a stop, a failure: the reader says why, and `failedAt` gets the block it was reading).
std::optional<std::vector<const protocol::MemoryBlock*>>
ReadBack(TransferControl& control, AnswerReader& reader, protocol::DeviceByte device,
         const std::vector<const WrittenBlock*>& blocks, const protocol::MemoryBlock*& failedAt) {
    std::size_t total = 0;
    for (const WrittenBlock* written : blocks)
        total += written->pieces.size();
    // Progress here counts pieces read, not bytes.
    control.View().SetProgressRange(static_cast<int>(total));
    control.View().SetProgressPosition(0);
    int read = 0;
    std::vector<const protocol::MemoryBlock*> differing;
    for (const WrittenBlock* written : blocks) {
        bool same = true;
        for (const WrittenBlock::Piece& piece : written->pieces) {
            const auto request = protocol::BuildDataRequestAt(
                device, written->block->base + static_cast<protocol::FlatAddress>(piece.offset),
                piece.expected.size());
            const auto answer = reader.Read(request, PieceName(*written, piece));
            if (!answer) {
                // The block being read is handed back so the caller can tell a card block from the
                // rest.
                failedAt = written->block;
                return std::nullopt;
            }
            // Reading goes on after a difference so every piece is asked for and the progress bar
            // keeps moving; one differing piece marks the whole block.
            same = same && Holds(piece, *answer);
            // The pause is timed from the answer's arrival, as a send's pause is timed from its
            // end.
            if (!control.PauseAfter(reader.AnsweredAt()))
                return std::nullopt;
            control.View().SetProgressPosition(++read);
        }
        if (!same)
            differing.push_back(written->block);
    }
    return differing;
}

bool Contains(const std::vector<const protocol::MemoryBlock*>& blocks,
              const protocol::MemoryBlock* block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

bool IsInternalPatch(const protocol::MemoryBlock* block) {
    return block->kind == protocol::BlockKind::Patch &&
           block->area == protocol::MemoryArea::Internal;
}

} // namespace

std::string WrittenBlock::Label() const {
    std::string label = BlockNoun(*block);
    // Trailing spaces of the name are dropped; an empty or all-space name adds no parenthesis.
    const auto end = name.find_last_not_of(' ');
    if (end != std::string::npos)
        label += " (" + name.substr(0, end + 1) + ")";
    return label;
}

std::vector<WrittenBlock> BlocksWritten(std::span<const Byte> image) {
    // -1 lies outside any byte value, so a byte never written cannot be mistaken for a written 0.
    constexpr int kUnknown = -1;
    struct Building {
        WrittenBlock written;
        std::vector<int> bytes; // each byte as the last message wrote it, or kUnknown
    };
    std::map<const protocol::MemoryBlock*, std::size_t> index; // block -> place in `building`
    std::vector<Building> building;
    for (std::size_t pos = 0; pos < image.size();) {
        const std::size_t length = MessageLengthAt(image, pos);
        const std::span<const Byte> chunk = image.subspan(pos, length);
        pos += length;
        // Bytes before the 0xF0 are part of no message on the wire.
        const auto start = std::find(chunk.begin(), chunk.end(), protocol::kExclusiveStart);
        const std::span<const Byte> message(start, chunk.end());
        const auto writes = BlockWriteOf(message);
        // Temporary patch writes are never read back; other messages that are not block writes are
        // skipped.
        if (!writes || writes->block->area == protocol::MemoryArea::Temporary)
            continue;
        // try_emplace keeps the first place given to a block, so `building` follows the order in
        // which blocks first appear in the image.
        auto [at, added] = index.try_emplace(writes->block, building.size());
        if (added) {
            building.push_back({});
            building.back().written.block = writes->block;
            building.back().bytes.assign(writes->block->Size(), kUnknown);
        }
        Building& b = building[at->second];
        // The chunk is kept as found, so a rewrite sends exactly what the image held for this
        // block.
        b.written.messages.push_back(chunk);
        // As the instrument stores it: from the message's address on, up to the block's end.
        for (std::size_t i = 0; i < writes->size; ++i)
            b.bytes[writes->offset + i] = message[protocol::kDataSetHeaderSize + i];
    }

    std::vector<WrittenBlock> blocks;
    for (Building& b : building) {
        // Read back as the instrument answers: its own pieces, whatever the file's split.
        for (const protocol::BlockPiece& split : protocol::SplitPieces(*b.written.block)) {
            WrittenBlock::Piece piece{split.offset, {}, {}};
            for (std::size_t i = split.offset; i < split.offset + split.size; ++i) {
                piece.written.push_back(b.bytes[i] != kUnknown);
                // Unwritten bytes get a placeholder 0; their `written` flag is false, so Holds
                // never compares them.
                piece.expected.push_back(static_cast<Byte>(std::max(b.bytes[i], 0)));
            }
            // A piece with no written byte is left out and never requested.
            if (std::find(piece.written.begin(), piece.written.end(), true) != piece.written.end())
                b.written.pieces.push_back(std::move(piece));
        }
        b.written.whole =
            std::all_of(b.bytes.begin(), b.bytes.end(), [](int v) { return v != kUnknown; });
        const protocol::BlockForm& form = b.written.block->Form();
        const auto nameFrom = b.bytes.begin() + static_cast<std::ptrdiff_t>(form.nameOffset);
        const auto nameTo = nameFrom + static_cast<std::ptrdiff_t>(form.nameLength);
        // A name is taken only when every byte of it was written, so a partial name never appears
        // in a label.
        if (form.nameLength > 0 &&
            std::all_of(nameFrom, nameTo, [](int v) { return v != kUnknown; })) {
            protocol::Bytes name(nameFrom, nameTo);
            b.written.name = protocol::PatchName(name);
        }
        blocks.push_back(std::move(b.written));
    }
    return blocks;
}

std::vector<int> DamagedPatches(std::span<const Byte> image) {
    std::vector<int> damaged;
    for (std::size_t pos = 0; pos < image.size();) {
        const std::size_t length = MessageLengthAt(image, pos);
        const std::span<const Byte> chunk = image.subspan(pos, length);
        pos += length;
        const auto start = std::find(chunk.begin(), chunk.end(), protocol::kExclusiveStart);
        const std::span<const Byte> m(start, chunk.end());
        // A whole Data Set to a patch: F0 41 dev 57 12, area, patch, offset, data, sum, F7.
        if (m.size() < protocol::kDataSetOverhead + 1 || m[1] != protocol::kRolandId ||
            m[3] != protocol::kJd990ModelId || m[4] != protocol::kDataSetCommand ||
            m.back() != protocol::kEndOfExclusive)
            continue;
        int patch = 0;
        // Internal patch slot in the second address byte gives 0 to kBankSlots-1; the temporary
        // patch is -1. Any other area is skipped.
        if (m[5] == protocol::kInternalPatchArea && m[6] < protocol::kBankSlots)
            patch = m[6];
        else if (m[5] == protocol::kTemporaryPatchArea && m[6] == 0)
            patch = -1;
        else
            continue;
        // From the first address byte through the checksum: the five header bytes and the closing
        // 0xF7 are left out. The checksum must match the bytes before it, and no covered byte may
        // have its top bit set.
        const auto covered = m.subspan(5, m.size() - 6);
        const bool sound =
            std::none_of(covered.begin(), covered.end(), [](Byte b) { return b & 0x80; }) &&
            protocol::RolandChecksum(covered.first(covered.size() - 1)) == covered.back();
        if (!sound && std::find(damaged.begin(), damaged.end(), patch) == damaged.end())
            damaged.push_back(patch);
    }
    // Sorted ascending, so the temporary patch (-1) comes first.
    std::sort(damaged.begin(), damaged.end());
    return damaged;
}

std::string DamagedMessagesText(const std::vector<int>& patches) {
    std::string list;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (i > 0)
            list += i + 1 == patches.size() ? " and " : ", ";
        list += patches[i] < 0 ? std::string("the temporary patch")
                               : protocol::SlotIndex{patches[i]}.Label();
    }
    const bool one = patches.size() == 1;
    // A lone temporary patch is named without the word "patch", giving "the file's message for the
    // temporary patch has a wrong checksum ...".
    const bool temporaryOnly = one && patches[0] < 0;
    return std::string(one ? "the file's message for " : "the file's messages for ") +
           (temporaryOnly ? "" : (one ? "patch " : "patches ")) + list +
           (one ? " has a wrong checksum (the instrument ignores it)"
                : " have wrong checksums (the instrument ignores them)");
}

VerifyOutcome VerifySentBlocks(TransferControl& control, std::span<const Byte> image,
                               protocol::DeviceByte device) {
    const std::vector<WrittenBlock> blocks = BlocksWritten(image);
    VerifyOutcome outcome;
    for (const WrittenBlock& written : blocks)
        (written.whole ? outcome.whole : outcome.partial).push_back(written.block);
    const auto byAddress = [](const protocol::MemoryBlock* a, const protocol::MemoryBlock* b) {
        return a->base < b->base;
    };
    std::sort(outcome.whole.begin(), outcome.whole.end(), byAddress);
    std::sort(outcome.partial.begin(), outcome.partial.end(), byAddress);
    AnswerReader reader(control);
    std::vector<const WrittenBlock*> toRead;
    for (const WrittenBlock& written : blocks)
        toRead.push_back(&written);

    // Round 0 is the first read of every block; each later round reads only the blocks written
    // again in the round before.
    for (int round = 0;; ++round) {
        const protocol::MemoryBlock* failedAt = nullptr;
        const auto differing = ReadBack(control, reader, device, toRead, failedAt);
        // No list means the check ended on a stop or a failure; `differing` is cleared so the
        // caller reports the reader's error, if any, not a difference.
        if (!differing) {
            outcome.differing.clear();
            outcome.error = reader.Error();
            // A card's memory answers only while the card is in the instrument, which takes no
            // Data Set for it either without one.
            if (!outcome.error.empty() && failedAt && failedAt->area == protocol::MemoryArea::Card)
                outcome.error += "\n\nThe file writes to the memory card, which the JD990 reads "
                                 "and writes only while the card is in it: check that it is, "
                                 "then send the file again.";
            return outcome;
        }
        outcome.differing = *differing;
        outcome.rounds = round;
        // Nothing differs, but the send is verified only if the image also has no damaged
        // messages.
        if (differing->empty()) {
            // What the instrument took is right; a message it ignored leaves its block other
            // than the file has it, and no sending again mends the file.
            const std::vector<int> damaged = DamagedPatches(image);
            const std::vector<const protocol::MemoryBlock*> others = DamagedOtherBlocks(image);
            outcome.verified = damaged.empty() && others.empty();
            if (!outcome.verified) {
                outcome.error = "The JD990 holds what it took of the file, but " +
                                DamagedText(damaged, others) +
                                ".\n\nThe file itself is damaged: sending it again does not "
                                "help. Send another copy of it.";
            }
            return outcome;
        }
        // After kMaxVerifyRounds rewrites the blocks still differing are returned with `verified`
        // false, for StillDifferText.
        if (round == kMaxVerifyRounds)
            return outcome;

        // Each block that differs is written again whole, as the file holds it.
        toRead.clear();
        // Blocks are rewritten in BlocksWritten's order, each from all of its own messages.
        for (const WrittenBlock& written : blocks) {
            if (!Contains(*differing, written.block))
                continue;
            toRead.push_back(&written);
            for (const std::span<const Byte> message : written.messages)
                if (!SendMessageAndPause(control, message)) {
                    outcome.differing.clear();
                    // Clearing `differing` keeps the caller from reporting a difference after a
                    // stop or a failed send.
                    return outcome; // already shown, or a stop
                }
        }
    }
}

// Wording for internal patches only. For example, 3 whole patches and none partial give "All 3
// patches verified", and 0 whole with one partial gives "The part of patch ... that was sent was
// verified".
std::string VerifiedText(int wholePatches, const std::vector<int>& partial) {
    if (partial.empty()) {
        if (wholePatches == 0)
            return "The file writes none of the internal patches, so there was nothing to read "
                   "back";
        if (wholePatches == 1)
            return "The patch was verified";
        return "All " + std::to_string(wholePatches) + " patches verified";
    }
    std::string list;
    for (std::size_t i = 0; i < partial.size(); ++i) {
        if (i > 0)
            list += i + 1 == partial.size() ? " and " : ", ";
        list += protocol::SlotIndex{partial[i]}.Label();
    }
    const bool one = partial.size() == 1;
    const std::string parts = one ? "the part of patch " + list + " that was sent"
                                  : "the parts of patches " + list + " that were sent";
    if (wholePatches == 0)
        return "T" + parts.substr(1) + (one ? " was verified" : " were verified");
    return (wholePatches == 1 ? std::string("1 patch")
                              : "All " + std::to_string(wholePatches) + " patches") +
           " verified, and " + parts;
}

std::string VerifiedText(const VerifyOutcome& outcome) {
    const auto patchesOnly = [](const std::vector<const protocol::MemoryBlock*>& blocks) {
        return std::all_of(blocks.begin(), blocks.end(), IsInternalPatch);
    };
    // A check of internal patches alone keeps the patch-only wording; an empty list passes too,
    // which gives the "nothing to read back" sentence.
    if (patchesOnly(outcome.whole) && patchesOnly(outcome.partial)) {
        std::vector<int> partial;
        for (const protocol::MemoryBlock* block : outcome.partial)
            partial.push_back(block->index);
        return VerifiedText(static_cast<int>(outcome.whole.size()), partial);
    }
    // Counted kind by kind in the memory's order; a kind with one block by its name.
    struct Counted {
        protocol::BlockKind kind;
        protocol::MemoryArea area;
        const char* one;
        const char* many;
    };
    // Kinds with null words are named by BlockNoun. The others are counted: for example, 16 whole
    // internal performances give "16 performances".
    constexpr Counted kCounted[] = {
        {protocol::BlockKind::System, protocol::MemoryArea::Internal, nullptr, nullptr},
        {protocol::BlockKind::Performance, protocol::MemoryArea::Internal, " performance",
         " performances"},
        {protocol::BlockKind::Patch, protocol::MemoryArea::Internal, " patch", " patches"},
        {protocol::BlockKind::RhythmSetup, protocol::MemoryArea::Internal, nullptr, nullptr},
        {protocol::BlockKind::Performance, protocol::MemoryArea::Card, " card performance",
         " card performances"},
        {protocol::BlockKind::Patch, protocol::MemoryArea::Card, " card patch", " card patches"},
        {protocol::BlockKind::RhythmSetup, protocol::MemoryArea::Card, nullptr, nullptr},
    };
    std::vector<std::string> items;
    for (const Counted& counted : kCounted) {
        const protocol::MemoryBlock* single = nullptr;
        int count = 0;
        for (const protocol::MemoryBlock* block : outcome.whole)
            if (block->kind == counted.kind && block->area == counted.area) {
                single = block;
                ++count;
            }
        if (count == 0)
            continue;
        items.push_back(counted.one
                            ? std::to_string(count) + (count == 1 ? counted.one : counted.many)
                            : BlockNoun(*single));
    }
    // Partly written blocks are named one by one, after all the whole ones.
    if (!outcome.partial.empty()) {
        std::vector<std::string> parts;
        for (const protocol::MemoryBlock* block : outcome.partial)
            parts.push_back(BlockNoun(*block));
        const bool one = parts.size() == 1;
        items.push_back(std::string(one ? "the part of " : "the parts of ") + JoinedList(parts) +
                        (one ? " that was sent" : " that were sent"));
    }
    return "Everything verified: " + JoinedList(items);
}

std::string StillDifferText(const std::vector<WrittenBlock>& blocks,
                            const std::vector<const protocol::MemoryBlock*>& differing) {
    std::string list;
    // Listed in BlocksWritten's order, joined by commas only; the verb's number follows the count
    // of `differing`.
    for (const WrittenBlock& written : blocks) {
        if (!Contains(differing, written.block))
            continue;
        list += (list.empty() ? "" : ", ") + written.Label();
    }
    const bool one = differing.size() == 1;
    return std::string("The JD990 does not hold what was sent: ") + list +
           (one ? " still differs" : " still differ") + " after " +
           std::to_string(kMaxVerifyRounds) + " rounds of writing " + (one ? "it" : "them") +
           " again and reading " + (one ? "it" : "them") +
           " back.\n\nCheck the MIDI connection (a loaded or faulty setup drops messages) and "
           "send the file again.";
}

} // namespace tessaloom::transfer
