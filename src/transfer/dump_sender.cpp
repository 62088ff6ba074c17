/*
 * Plans and runs the send of a dump file. PlanSend keeps the file's whole messages and records
 * which internal patch bytes, which memory blocks and whether the temporary patch they write,
 * along with the patches and other blocks whose messages the instrument ignores. RunDumpSender
 * reads the file, refuses one with nothing for the memory, and sends each planned message through
 * SendMessageAndPause. When asked, it then hands the same bytes to VerifySentBlocks, sets the
 * summary line and records the last-sent file. The naming helpers all walk kBlockGroups, so every
 * text names blocks kind by kind in the same order.
 */
#include "transfer/dump_sender.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_verifier.h"
#include "transfer/transfers.h"

#include <algorithm>
#include <climits>
#include <map>

namespace tessaloom::transfer {

// Expects `pos` no greater than the image's size. For example, with the next 0xF7 four bytes after
// `pos`, the length is 5.
std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto end = std::find(begin, image.end(), protocol::kEndOfExclusive);
    // The +1 takes the 0xF7 itself into the message; when none is found `end` is the image's end
    // and nothing is added.
    return static_cast<std::size_t>(end - begin) + (end == image.end() ? 0 : 1);
}

std::string NoPatchRecordText(const std::filesystem::path& file) {
    return file.string() +
           " holds no patch for the JD990 (no patch record was found in it), so nothing was sent.";
}

// An empty `written` also counts as whole, since all_of holds on an empty range.
bool BlockCoverage::Whole() const {
    return std::all_of(written.begin(), written.end(), [](bool w) { return w; });
}

// `blocks` is filled only from messages that BlockWriteOf maps to a block, so this is true once
// any sent message writes a known block.
bool SendPlan::WritesMemory() const {
    return !blocks.empty();
}

// Walks the image message by message, as BlocksWritten and DamagedPatches do, and keeps the blocks
// of JD990 Data Sets that BlockWriteOf does not take as writes.
std::vector<const protocol::MemoryBlock*>
DamagedOtherBlocks(std::span<const protocol::Byte> image) {
    std::vector<const protocol::MemoryBlock*> damaged;
    for (std::size_t pos = 0; pos < image.size();) {
        const std::size_t length = MessageLengthAt(image, pos);
        const std::span<const protocol::Byte> chunk = image.subspan(pos, length);
        pos += length;
        // A chunk with no 0xF0 gives an empty `m`, which fails the size test below and is skipped.
        const auto start = std::find(chunk.begin(), chunk.end(), protocol::kExclusiveStart);
        const std::span<const protocol::Byte> m(start, chunk.end());
        // Any message BlockWriteOf accepts is passed over here, so only Data Sets that it rejects
        // remain to be named.
        if (m.size() <= protocol::kDataSetOverhead || m[1] != protocol::kRolandId ||
            m[3] != protocol::kJd990ModelId || m[4] != protocol::kDataSetCommand ||
            m.back() != protocol::kEndOfExclusive || BlockWriteOf(m))
            continue;
        // An address byte with its top bit set gives no address to look up, so such a message
        // names no block.
        if (std::any_of(m.begin() + 5, m.begin() + 9, [](protocol::Byte b) { return b & 0x80; }))
            continue;
        const protocol::MemoryBlock* block =
            protocol::BlockAt(protocol::FlatAddressOf(m[5], m[6], m[7], m[8]));
        // Internal and temporary patches are left to DamagedPatches. Each block is listed once,
        // however many of its messages are damaged.
        if (block &&
            !(block->kind == protocol::BlockKind::Patch &&
              block->area != protocol::MemoryArea::Card) &&
            std::find(damaged.begin(), damaged.end(), block) == damaged.end())
            damaged.push_back(block);
    }
    // Sorted by base address so the list follows the memory's order whatever order the file has.
    std::sort(damaged.begin(), damaged.end(),
              [](const auto* a, const auto* b) { return a->base < b->base; });
    return damaged;
}

// Builds the plan without sending anything. The spans in `messages` point into `file.bytes`, so
// the plan must not outlive `file`.
SendPlan PlanSend(const protocol::SysexMessages& file) {
    SendPlan plan;
    plan.leftOut = file.split;
    plan.endsInsidePatch = file.endsInsidePatch;
    plan.wholePatches = file.wholePatches;
    const std::span<const protocol::Byte> bytes(file.bytes);
    protocol::Bytes image;
    // Keyed by base address, so iterating the map later yields the blocks in address order.
    std::map<protocol::FlatAddress, BlockCoverage> covered; // by the block's base: address order
    for (const protocol::MessageSpan& whole : file.whole) {
        const auto message = bytes.subspan(whole.offset, whole.length);
        plan.messages.push_back(message);
        // `image` gathers only the whole messages, so the damage scans below see exactly what will
        // be sent.
        image.insert(image.end(), message.begin(), message.end());
        // A write to an internal patch sets one bit for each byte it covers. For example, offset
        // 10 and size 4 set bits 10 to 13 of that patch's set.
        if (const auto writes = InternalBytesOf(message)) {
            for (std::size_t i = writes->offset; i < writes->offset + writes->size; ++i)
                plan.internal[static_cast<std::size_t>(writes->patch)].set(i);
        } else if (message.size() > protocol::kDataSetOverhead &&
                   message[3] == protocol::kJd990ModelId &&
                   message[4] == protocol::kDataSetCommand &&
                   message[5] == protocol::kTemporaryPatchArea && message[6] == 0) {
            plan.temporary = true;
        }
        // Checked independently of the test above, so an internal patch write also shows up in
        // `blocks`.
        if (const auto writes = BlockWriteOf(message)) {
            BlockCoverage& into = covered[writes->block->base];
            // The first write to a block sizes its coverage to the block with no byte yet written;
            // later writes to it only set more bytes.
            if (!into.block) {
                into.block = writes->block;
                into.written.assign(writes->block->Size(), false);
            }
            std::fill_n(into.written.begin() + static_cast<std::ptrdiff_t>(writes->offset),
                        writes->size, true);
        }
    }
    // Moving out of the map keeps address order, which ReplacedText and NamedBlocks rely on.
    for (auto& [base, coverage] : covered)
        plan.blocks.push_back(std::move(coverage));
    plan.damaged = DamagedPatches(image);
    plan.damagedBlocks = DamagedOtherBlocks(image);
    return plan;
}

// The Patch case tests for the temporary area before the card prefix, so the temporary patch never
// gets "card ".
std::string BlockNoun(const protocol::MemoryBlock& block) {
    const bool card = block.area == protocol::MemoryArea::Card;
    switch (block.kind) {
    case protocol::BlockKind::System:
        return "the system settings";
    case protocol::BlockKind::Performance:
        // "card performance P03", without the card label's C.
        return std::string(card ? "card " : "") + "performance " +
               block.Label().substr(card ? 1 : 0);
    case protocol::BlockKind::Patch:
        if (block.area == protocol::MemoryArea::Temporary)
            return "the temporary patch";
        return std::string(card ? "card " : "") + "patch " +
               protocol::SlotIndex{block.index}.Label();
    case protocol::BlockKind::RhythmSetup:
        return card ? "the card rhythm setup" : "the rhythm setup";
    }
    // Reached only for a kind the switch does not list, and gives an empty name.
    return {};
}

// For {"a", "b", "c"} this gives "a, b and c": a comma before each later item except the last,
// which gets " and ". An empty list gives "".
std::string JoinedList(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

namespace {

// Only an ASCII lower-case first letter changes; any other first character, or an empty string, is
// returned as it is.
std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The kinds of block in the order the question names them: the internal memory, the temporary
// patch, then the card. A kind with one block is named by BlockNoun.
struct BlockGroup {
    protocol::BlockKind kind;
    protocol::MemoryArea area;
    const char* one;  // "performance " for one block of a kind with many; "" for a single block
    const char* many; // for several
};
// The order of these entries is the order in which every list of blocks is worded; entries whose
// `one` is empty are the single-block kinds.
constexpr BlockGroup kBlockGroups[] = {
    {protocol::BlockKind::System, protocol::MemoryArea::Internal, "", ""},
    {protocol::BlockKind::Performance, protocol::MemoryArea::Internal, "performance ",
     "performances "},
    {protocol::BlockKind::Patch, protocol::MemoryArea::Internal, "internal patch ",
     "internal patches "},
    {protocol::BlockKind::RhythmSetup, protocol::MemoryArea::Internal, "", ""},
    {protocol::BlockKind::Patch, protocol::MemoryArea::Temporary, "", ""},
    {protocol::BlockKind::Performance, protocol::MemoryArea::Card, "card performance ",
     "card performances "},
    {protocol::BlockKind::Patch, protocol::MemoryArea::Card, "card patch ", "card patches "},
    {protocol::BlockKind::RhythmSetup, protocol::MemoryArea::Card, "", ""},
};

// "3" for performance 3, "11" for patch 11.
std::string IndexLabel(protocol::BlockKind kind, int index) {
    return kind == protocol::BlockKind::Patch ? protocol::SlotIndex{index}.Label()
                                              : std::to_string(index + 1);
}

// The blocks named kind by kind: "performances 1-4, 7", "the rhythm setup"; runs of neighbours
// joined as the patch ranges are.
std::vector<std::string> NamedBlocks(const std::vector<const protocol::MemoryBlock*>& blocks) {
    std::vector<std::string> items;
    for (const BlockGroup& group : kBlockGroups) {
        std::vector<int> indices;
        const protocol::MemoryBlock* single = nullptr;
        for (const protocol::MemoryBlock* block : blocks)
            if (block->kind == group.kind && block->area == group.area) {
                indices.push_back(block->index);
                // Keeps the last matching block, which is the one named for a single-block group.
                single = block;
            }
        if (indices.empty())
            continue;
        // An empty `one` marks a single-block kind: it is named by BlockNoun and takes no index
        // range.
        if (*group.one == '\0') {
            items.push_back(BlockNoun(*single));
            continue;
        }
        std::sort(indices.begin(), indices.end());
        // A block listed twice gives one index only, so the range and the choice of `one` or
        // `many` count distinct blocks.
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        std::string runs;
        // Folds runs of consecutive indices. For example, performance indices {0,1,2,3,6} become
        // "1-4, 7", since IndexLabel adds one to each.
        for (std::size_t i = 0; i < indices.size(); ++i) {
            std::size_t last = i;
            while (last + 1 < indices.size() && indices[last + 1] == indices[last] + 1)
                ++last;
            runs += (runs.empty() ? "" : ", ") + IndexLabel(group.kind, indices[i]);
            if (last > i)
                runs += "-" + IndexLabel(group.kind, indices[last]);
            // Jumping to the run's end lets the loop's ++i start at the next run.
            i = last;
        }
        items.push_back((indices.size() == 1 ? group.one : group.many) + runs);
    }
    return items;
}

// The blocks of `plan` that `take` accepts, named.
std::vector<std::string> NamedBlocks(const SendPlan& plan, bool (*take)(const BlockCoverage&)) {
    std::vector<const protocol::MemoryBlock*> blocks;
    for (const BlockCoverage& coverage : plan.blocks)
        if (take(coverage))
            blocks.push_back(coverage.block);
    return NamedBlocks(blocks);
}

// A file of internal patches (and the temporary patch) is named as it always was.
bool OnlyPatches(const SendPlan& plan) {
    return std::all_of(plan.blocks.begin(), plan.blocks.end(), [](const BlockCoverage& c) {
        return c.block->kind == protocol::BlockKind::Patch &&
               c.block->area != protocol::MemoryArea::Card;
    });
}

// Works from the per-patch byte sets. A patch with every bit set is whole, one with only some bits
// set is partly written, and each class gets its own sentence.
std::string PatchesReplacedText(const SendPlan& plan) {
    const auto whole = [](const PatchBytes& bytes) { return bytes.all(); };
    const auto partly = [](const PatchBytes& bytes) { return bytes.any() && !bytes.all(); };
    const auto count = [&](auto take) {
        return std::count_if(plan.internal.begin(), plan.internal.end(), take);
    };
    std::string text;
    // All slots whole gives one fixed sentence in place of a range list.
    if (count(whole) == protocol::kBankSlots)
        text = "Its 64 internal patches will be replaced.";
    else if (const std::string ranges = PatchRanges(plan.internal, whole); !ranges.empty())
        text += (count(whole) == 1 ? "Internal patch " : "Internal patches ") + ranges +
                " will be replaced.";
    if (const std::string ranges = PatchRanges(plan.internal, partly); !ranges.empty())
        text += std::string(text.empty() ? "" : " ") +
                (count(partly) == 1 ? "Internal patch " : "Internal patches ") + ranges +
                " will be replaced in part.";
    if (plan.temporary)
        text += std::string(text.empty() ? "" : " ") + "The temporary patch will be replaced.";
    if (text.empty())
        text = "None of the patches will be replaced.";
    return text;
}

} // namespace

std::string BlockListText(std::vector<const protocol::MemoryBlock*> blocks) {
    return JoinedList(NamedBlocks(blocks));
}

// Past the first test at least one block is written, and each block is either whole or not, so at
// least one sentence results.
std::string ReplacedText(const SendPlan& plan) {
    if (OnlyPatches(plan))
        return PatchesReplacedText(plan);
    std::string text;
    const std::vector<std::string> whole =
        NamedBlocks(plan, [](const BlockCoverage& c) { return c.Whole(); });
    if (!whole.empty())
        text = Capitalised(JoinedList(whole)) + " will be replaced.";
    const std::vector<std::string> partly =
        NamedBlocks(plan, [](const BlockCoverage& c) { return !c.Whole(); });
    if (!partly.empty())
        text += (text.empty() ? "" : " ") + Capitalised(JoinedList(partly)) +
                " will be replaced in part.";
    return text;
}

// With no other blocks the patch-only wording of DamagedMessagesText is kept. Otherwise each patch
// is named on its own ("patch 11"), followed by the other blocks in the order given.
std::string DamagedText(const std::vector<int>& patches,
                        const std::vector<const protocol::MemoryBlock*>& others) {
    if (others.empty())
        return DamagedMessagesText(patches);
    std::vector<std::string> items;
    for (const int patch : patches)
        items.push_back(patch < 0 ? std::string("the temporary patch")
                                  : "patch " + protocol::SlotIndex{patch}.Label());
    for (const protocol::MemoryBlock* block : others)
        items.push_back(BlockNoun(*block));
    const bool one = items.size() == 1;
    // The text starts in lower case; RunDumpSender capitalises it for the summary, and the
    // verifier embeds it mid-sentence.
    return std::string(one ? "the file's message for " : "the file's messages for ") +
           JoinedList(items) +
           (one ? " has a wrong checksum (the instrument ignores it)"
                : " have wrong checksums (the instrument ignores them)");
}

// A file cut inside a patch gets the reader's wording. Any other leftover is counted in bytes: for
// example, n = 1 gives "1 byte of FILE is not part of a whole message and not sent."
std::string LeftOutText(const std::string& file, const SendPlan& plan) {
    if (plan.leftOut.leftOutBytes == 0)
        return {};
    if (plan.endsInsidePatch && plan.leftOut.endsInsideMessage)
        return protocol::EndsInsidePatchText(file, plan.wholePatches) +
               "; its cut-off last message is not sent.";
    const std::size_t n = plan.leftOut.leftOutBytes;
    return std::to_string(n) + (n == 1 ? " byte" : " bytes") + " of " + file +
           (n == 1 ? " is" : " are") + " not part of a whole message and not sent.";
}

// Checks in order: a requested stop, a lost device, then the SysEx buffer, all before anything
// goes out. Only then is the buffer pointed at the message and sent.
bool SendMessageAndPause(TransferControl& control, std::span<const protocol::Byte> message) {
    if (control.StopRequested())
        return false;
    if (const auto lost = control.DeviceLost()) {
        control.Fail(*lost);
        return false;
    }
    std::string error;
    // The length is clamped to INT_MAX because TakeSysexBuffer takes an int.
    if (!TakeSysexBuffer(control, static_cast<int>(std::min<std::size_t>(message.size(), INT_MAX)),
                         error)) {
        // Fail is called only when there is a message; an empty error returns false with nothing
        // shown.
        if (!error.empty())
            control.Fail(error);
        return false;
    }
    PointSysexBufferAt(message);
    TransferControl::Clock::time_point doneAt;
    const TransferControl::Send sent = control.SendHeldBuffer(error, &doneAt);
    // Only a Failed send is reported here; any other result but Done ends the transfer without a
    // message.
    if (sent == TransferControl::Send::Failed)
        control.Fail(error);
    if (sent != TransferControl::Send::Done)
        return false;
    // The pause is timed from the moment the send finished, not from now.
    return control.PauseAfter(doneAt);
}

void RunDumpSender(TransferControl& control, const std::filesystem::path& path,
                   const SendOptions& options) {
    GuardedView& view = control.View();
    // Every early return releases the MIDI input when verification was asked for, because the
    // command opened it for the check.
    if (path.empty()) {
        control.FailSilently("no dump file is listed");
        if (options.verify)
            ReleaseMidiInput(InputUser::Receive);
        return;
    }
    // The file's messages as stored (a MIDI file's, not its own bytes).
    const protocol::SysexMessages image = protocol::ReadSysexMessages(path);
    if (!image.opened) {
        if (image.tooLarge)
            control.Fail(protocol::TooLargeText(path));
        else
            control.FailSilently("cannot read " + path.string() + ": " + image.error);
        if (options.verify)
            ReleaseMidiInput(InputUser::Receive);
        return;
    }
    const SendPlan plan = PlanSend(image);
    // Refused before anything goes out: the bytes of a text file are no messages for the
    // instrument. A file of performances, the system settings or a card holds no patch and is
    // still a backup to restore.
    if (!image.holdsPatch && !plan.WritesMemory()) {
        control.Fail(NoPatchRecordText(path));
        if (options.verify)
            ReleaseMidiInput(InputUser::Receive);
        return;
    }

    // Installs the transfer's event handling before the first message, passing whether a check
    // will follow.
    control.InstallEvents(options.verify);
    // The whole messages only, back to back: what the instrument is sent and what a check reads
    // back.
    protocol::Bytes sent;
    for (const std::span<const protocol::Byte> message : plan.messages)
        sent.insert(sent.end(), message.begin(), message.end());
    const std::span<const protocol::Byte> bytes(sent);
    const std::size_t total = bytes.size();
    // The progress bar takes a 32-bit range; a dump file never comes near its end.
    view.SetProgressRange(static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
    view.SetProgressPosition(0);

    std::size_t pos = 0;
    for (const std::span<const protocol::Byte> message : plan.messages) {
        // The bar shows the bytes already sent before each message goes out.
        view.SetProgressPosition(static_cast<int>(std::min<std::size_t>(pos, INT_MAX)));
        if (!SendMessageAndPause(control, message))
            break;
        pos += message.size();
    }
    // `pos` grows only after a message is sent, so a break leaves it short of `total`. A plan with
    // no messages has both at 0 and counts as complete.
    bool completed = pos >= total;
    // What the line under the progress bar adds: what was left out, and the messages the
    // instrument ignored.
    std::string summary = LeftOutText(path.filename().string(), plan);
    if (!plan.damaged.empty() || !plan.damagedBlocks.empty()) {
        std::string damaged = DamagedText(plan.damaged, plan.damagedBlocks);
        // Both damage texts begin with "the", so this capitalises the sentence.
        damaged[0] = 'T';
        summary += (summary.empty() ? "" : " ") + damaged + ".";
    }
    // A check runs only after every message went out; its result replaces `completed`.
    if (completed && options.verify) {
        view.BeginVerify();
        const VerifyOutcome outcome = VerifySentBlocks(control, bytes, options.device);
        completed = outcome.verified;
        if (completed)
            summary = VerifiedText(outcome) + (summary.empty() ? "" : ". " + summary);
        else if (!outcome.error.empty())
            control.Fail(outcome.error);
        else if (!outcome.differing.empty())
            control.Fail(StillDifferText(BlocksWritten(bytes), outcome.differing));
    }
    if (completed && !summary.empty()) {
        // The line ends with its own full stop.
        if (summary.back() == '.')
            summary.pop_back();
        control.SetSummary(summary);
    }
    if (options.verify)
        ReleaseMidiInput(InputUser::Receive);
    // A send that neither completed nor was stopped has already reported its failure.
    if (completed)
        control.SetCompleted();
    else if (control.StopRequested())
        control.FailSilently("the send was stopped");

    control.RemoveEvents();
    view.SelectFirstPatch();
    // Program Change 0 on the send's channel, sent after every outcome, goes with the view
    // selecting its first patch.
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, options.channel), 0));
    view.SetProgressPosition(0);
    // After a send that stopped part way the instrument holds some of this file and some of what
    // it held before: no file is known to be in it, so auditions send the patch data itself.
    // After a check that found patches still differing, the same holds; and after a send of
    // patches that go elsewhere than 11, 12, ...: the file's patch i is not in internal patch i.
    view.SetLastSentFile(completed && image.patchesInPlace ? path.string() : std::string());
}

} // namespace tessaloom::transfer
