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

// The Data Set of the instrument's internal memory that a message cut from a file is, if it is
// one: the bytes from its 0xF0 on (bytes before it are not part of any message on the wire).
std::optional<std::span<const Byte>> InternalDataSet(std::span<const Byte> chunk) {
    const auto start = std::find(chunk.begin(), chunk.end(), protocol::kExclusiveStart);
    if (start == chunk.end())
        return std::nullopt;
    const std::span<const Byte> message(start, chunk.end());
    if (message.size() < protocol::kDataSetOverhead + 1 || message[1] != protocol::kRolandId ||
        message[3] != protocol::kJd990ModelId || message[4] != protocol::kDataSetCommand ||
        message[5] != protocol::kInternalPatchArea || message[6] >= protocol::kBankSlots ||
        message.back() != protocol::kEndOfExclusive)
        return std::nullopt;
    return message;
}

// A Data Request for `size` bytes of internal patch `patch` from `offset` on.
std::array<Byte, protocol::kDataRequestSize> BlockRequest(protocol::DeviceByte device, int patch,
                                                          std::size_t offset, std::size_t size) {
    std::array<Byte, protocol::kDataRequestSize> request{protocol::kExclusiveStart,
                                                         protocol::kRolandId,
                                                         device.value,
                                                         protocol::kJd990ModelId,
                                                         protocol::kDataRequestCommand,
                                                         protocol::kInternalPatchArea,
                                                         static_cast<Byte>(patch),
                                                         static_cast<Byte>((offset >> 7) & 0x7F),
                                                         static_cast<Byte>(offset & 0x7F),
                                                         static_cast<Byte>((size >> 21) & 0x7F),
                                                         static_cast<Byte>((size >> 14) & 0x7F),
                                                         static_cast<Byte>((size >> 7) & 0x7F),
                                                         static_cast<Byte>(size & 0x7F),
                                                         0,
                                                         protocol::kEndOfExclusive};
    request[13] = protocol::RolandChecksum(std::span<const Byte>(request).subspan(5, 8));
    return request;
}

std::string BlockName(const WrittenPatch& patch, const WrittenPatch::Block& block) {
    // Named as the receive names the parts.
    for (int k = 1; k <= protocol::kPartCount; ++k)
        if (protocol::Part(k).bodyOffset == block.offset)
            return "patch " + protocol::SlotIndex{patch.patch}.Label() + ", part " +
                   std::to_string(k);
    return "patch " + protocol::SlotIndex{patch.patch}.Label();
}

// Whether the answer's data holds the bytes the file wrote into the block.
bool Holds(const WrittenPatch::Block& block, std::span<const Byte> answer) {
    const auto data = answer.subspan(protocol::kDataSetHeaderSize);
    for (std::size_t i = 0; i < block.expected.size(); ++i)
        if (block.written[i] && (i >= data.size() || data[i] != block.expected[i]))
            return false;
    return true;
}

// Reads back the blocks of the given patches; the patches that differ, or none when the check has
// to end (a stop, a failure: the reader says why).
std::optional<std::vector<int>> ReadBack(TransferControl& control, AnswerReader& reader,
                                         protocol::DeviceByte device,
                                         const std::vector<const WrittenPatch*>& patches) {
    std::size_t total = 0;
    for (const WrittenPatch* patch : patches)
        total += patch->blocks.size();
    control.View().SetProgressRange(static_cast<int>(total));
    control.View().SetProgressPosition(0);
    int read = 0;
    std::vector<int> differing;
    for (const WrittenPatch* patch : patches) {
        bool same = true;
        for (const WrittenPatch::Block& block : patch->blocks) {
            const auto request =
                BlockRequest(device, patch->patch, block.offset, block.expected.size());
            const auto answer = reader.Read(request, BlockName(*patch, block));
            if (!answer)
                return std::nullopt;
            same = same && Holds(block, *answer);
            if (!control.PauseAfter(reader.AnsweredAt()))
                return std::nullopt;
            control.View().SetProgressPosition(++read);
        }
        if (!same)
            differing.push_back(patch->patch);
    }
    return differing;
}

} // namespace

std::string WrittenPatch::Label() const {
    std::string label = "patch " + protocol::SlotIndex{patch}.Label();
    const auto end = name.find_last_not_of(' ');
    if (end != std::string::npos)
        label += " (" + name.substr(0, end + 1) + ")";
    return label;
}

std::vector<WrittenPatch> PatchesWritten(std::span<const Byte> image) {
    constexpr int kUnknown = -1;
    struct Building {
        WrittenPatch patch;
        std::array<int, protocol::kPatchBodySize> bytes;
    };
    std::map<int, std::size_t> index; // patch -> place in `building`
    std::vector<Building> building;
    for (std::size_t pos = 0; pos < image.size();) {
        const std::size_t length = MessageLengthAt(image, pos);
        const std::span<const Byte> chunk = image.subspan(pos, length);
        pos += length;
        const auto message = InternalDataSet(chunk);
        if (!message)
            continue;
        const auto writes = InternalBytesOf(*message);
        if (!writes)
            continue; // beyond the patch's memory, or a message the instrument ignores
        auto [at, added] = index.try_emplace(writes->patch, building.size());
        if (added) {
            building.push_back({});
            building.back().patch.patch = writes->patch;
            building.back().bytes.fill(kUnknown);
        }
        Building& b = building[at->second];
        b.patch.messages.push_back(chunk);
        // As the instrument stores it: from the message's address on, up to the patch's end.
        for (std::size_t i = 0; i < writes->size; ++i)
            b.bytes[writes->offset + i] = (*message)[protocol::kDataSetHeaderSize + i];
    }

    std::vector<WrittenPatch> patches;
    for (Building& b : building) {
        // Read back as the instrument answers: its own parts, whatever the file's split.
        for (const protocol::PartLayout& part : protocol::kParts) {
            WrittenPatch::Block block{part.bodyOffset, {}, {}};
            for (std::size_t i = part.bodyOffset; i < part.bodyOffset + part.dataBytes; ++i) {
                block.written.push_back(b.bytes[i] != kUnknown);
                block.expected.push_back(static_cast<Byte>(std::max(b.bytes[i], 0)));
            }
            if (std::find(block.written.begin(), block.written.end(), true) != block.written.end())
                b.patch.blocks.push_back(std::move(block));
        }
        b.patch.whole =
            std::all_of(b.bytes.begin(), b.bytes.end(), [](int v) { return v != kUnknown; });
        if (std::all_of(b.bytes.begin(), b.bytes.begin() + protocol::kPatchNameSize,
                        [](int v) { return v != kUnknown; })) {
            std::array<Byte, protocol::kPatchNameSize> name{};
            std::copy(b.bytes.begin(), b.bytes.begin() + protocol::kPatchNameSize, name.begin());
            b.patch.name = protocol::PatchName(name);
        }
        patches.push_back(std::move(b.patch));
    }
    return patches;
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
        if (m[5] == protocol::kInternalPatchArea && m[6] < protocol::kBankSlots)
            patch = m[6];
        else if (m[5] == protocol::kTemporaryPatchArea && m[6] == 0)
            patch = -1;
        else
            continue;
        const auto covered = m.subspan(5, m.size() - 6);
        const bool sound =
            std::none_of(covered.begin(), covered.end(), [](Byte b) { return b & 0x80; }) &&
            protocol::RolandChecksum(covered.first(covered.size() - 1)) == covered.back();
        if (!sound && std::find(damaged.begin(), damaged.end(), patch) == damaged.end())
            damaged.push_back(patch);
    }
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
    const bool temporaryOnly = one && patches[0] < 0;
    return std::string(one ? "the file's message for " : "the file's messages for ") +
           (temporaryOnly ? "" : (one ? "patch " : "patches ")) + list +
           (one ? " has a wrong checksum (the instrument ignores it)"
                : " have wrong checksums (the instrument ignores them)");
}

VerifyOutcome VerifySentPatches(TransferControl& control, std::span<const Byte> image,
                                protocol::DeviceByte device) {
    const std::vector<WrittenPatch> patches = PatchesWritten(image);
    VerifyOutcome outcome;
    for (const WrittenPatch& patch : patches) {
        if (patch.whole)
            ++outcome.patches;
        else
            outcome.partial.push_back(patch.patch);
    }
    std::sort(outcome.partial.begin(), outcome.partial.end());
    AnswerReader reader(control);
    std::vector<const WrittenPatch*> toRead;
    for (const WrittenPatch& patch : patches)
        toRead.push_back(&patch);

    for (int round = 0;; ++round) {
        const auto differing = ReadBack(control, reader, device, toRead);
        if (!differing) {
            outcome.differing.clear();
            outcome.error = reader.Error();
            return outcome;
        }
        outcome.differing = *differing;
        outcome.rounds = round;
        if (differing->empty()) {
            // What the instrument took is right; a message it ignored leaves its patch other
            // than the file has it, and no sending again mends the file.
            const std::vector<int> damaged = DamagedPatches(image);
            outcome.verified = damaged.empty();
            if (!damaged.empty()) {
                outcome.error = "The JD990 holds what it took of the file, but " +
                                DamagedMessagesText(damaged) +
                                ".\n\nThe file itself is damaged: sending it again does not "
                                "help. Send another copy of it.";
            }
            return outcome;
        }
        if (round == kMaxVerifyRounds)
            return outcome;

        // Each patch that differs is written again whole, as the file holds it.
        toRead.clear();
        for (const WrittenPatch& patch : patches) {
            if (std::find(differing->begin(), differing->end(), patch.patch) == differing->end())
                continue;
            toRead.push_back(&patch);
            for (const std::span<const Byte> message : patch.messages)
                if (!SendMessageAndPause(control, message)) {
                    outcome.differing.clear();
                    return outcome; // already shown, or a stop
                }
        }
    }
}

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

std::string StillDifferText(const std::vector<WrittenPatch>& patches,
                            const std::vector<int>& differing) {
    std::string list;
    for (const WrittenPatch& patch : patches) {
        if (std::find(differing.begin(), differing.end(), patch.patch) == differing.end())
            continue;
        list += (list.empty() ? "" : ", ") + patch.Label();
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
