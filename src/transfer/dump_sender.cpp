#include "transfer/dump_sender.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_verifier.h"
#include "transfer/transfers.h"

#include <algorithm>
#include <climits>

namespace tessaloom::transfer {

std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto end = std::find(begin, image.end(), protocol::kEndOfExclusive);
    return static_cast<std::size_t>(end - begin) + (end == image.end() ? 0 : 1);
}

std::string NoPatchRecordText(const std::filesystem::path& file) {
    return file.string() +
           " holds no patch for the JD990 (no patch record was found in it), so nothing was sent.";
}

SendPlan PlanSend(const protocol::SysexMessages& file) {
    SendPlan plan;
    plan.leftOut = file.split;
    plan.endsInsidePatch = file.endsInsidePatch;
    plan.wholePatches = file.wholePatches;
    const std::span<const protocol::Byte> bytes(file.bytes);
    protocol::Bytes image;
    for (const protocol::MessageSpan& whole : file.whole) {
        const auto message = bytes.subspan(whole.offset, whole.length);
        plan.messages.push_back(message);
        image.insert(image.end(), message.begin(), message.end());
        if (const auto writes = InternalBytesOf(message)) {
            for (std::size_t i = writes->offset; i < writes->offset + writes->size; ++i)
                plan.internal[static_cast<std::size_t>(writes->patch)].set(i);
        } else if (message.size() > protocol::kDataSetOverhead &&
                   message[3] == protocol::kJd990ModelId &&
                   message[4] == protocol::kDataSetCommand &&
                   message[5] == protocol::kTemporaryPatchArea && message[6] == 0) {
            plan.temporary = true;
        }
    }
    plan.damaged = DamagedPatches(image);
    return plan;
}

std::string ReplacedText(const SendPlan& plan) {
    const auto whole = [](const PatchBytes& bytes) { return bytes.all(); };
    const auto partly = [](const PatchBytes& bytes) { return bytes.any() && !bytes.all(); };
    const auto count = [&](auto take) {
        return std::count_if(plan.internal.begin(), plan.internal.end(), take);
    };
    std::string text;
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

bool SendMessageAndPause(TransferControl& control, std::span<const protocol::Byte> message) {
    if (control.StopRequested())
        return false;
    if (const auto lost = control.DeviceLost()) {
        control.Fail(*lost);
        return false;
    }
    std::string error;
    if (!TakeSysexBuffer(control, static_cast<int>(std::min<std::size_t>(message.size(), INT_MAX)),
                         error)) {
        if (!error.empty())
            control.Fail(error);
        return false;
    }
    PointSysexBufferAt(message);
    TransferControl::Clock::time_point doneAt;
    const TransferControl::Send sent = control.SendHeldBuffer(error, &doneAt);
    if (sent == TransferControl::Send::Failed)
        control.Fail(error);
    if (sent != TransferControl::Send::Done)
        return false;
    return control.PauseAfter(doneAt);
}

void RunDumpSender(TransferControl& control, const std::filesystem::path& path,
                   const SendOptions& options) {
    GuardedView& view = control.View();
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
    // Refused before anything goes out: the bytes of a text file are no messages for the
    // instrument.
    if (!image.holdsPatch) {
        control.Fail(NoPatchRecordText(path));
        if (options.verify)
            ReleaseMidiInput(InputUser::Receive);
        return;
    }

    control.InstallEvents(options.verify);
    const SendPlan plan = PlanSend(image);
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
        view.SetProgressPosition(static_cast<int>(std::min<std::size_t>(pos, INT_MAX)));
        if (!SendMessageAndPause(control, message))
            break;
        pos += message.size();
    }
    bool completed = pos >= total;
    // What the line under the progress bar adds: what was left out, and the messages the
    // instrument ignored.
    std::string summary = LeftOutText(path.filename().string(), plan);
    if (!plan.damaged.empty()) {
        std::string damaged = DamagedMessagesText(plan.damaged);
        damaged[0] = 'T';
        summary += (summary.empty() ? "" : " ") + damaged + ".";
    }
    if (completed && options.verify) {
        view.BeginVerify();
        const VerifyOutcome outcome = VerifySentPatches(control, bytes, options.device);
        completed = outcome.verified;
        if (completed)
            summary = VerifiedText(outcome.patches, outcome.partial) +
                      (summary.empty() ? "" : ". " + summary);
        else if (!outcome.error.empty())
            control.Fail(outcome.error);
        else if (!outcome.differing.empty())
            control.Fail(StillDifferText(PatchesWritten(bytes), outcome.differing));
    }
    if (completed && !summary.empty()) {
        // The line ends with its own full stop.
        if (summary.back() == '.')
            summary.pop_back();
        control.SetSummary(summary);
    }
    if (options.verify)
        ReleaseMidiInput(InputUser::Receive);
    if (completed)
        control.SetCompleted();
    else if (control.StopRequested())
        control.FailSilently("the send was stopped");

    control.RemoveEvents();
    view.SelectFirstPatch();
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, options.channel), 0));
    view.SetProgressPosition(0);
    // After a send that stopped part way the instrument holds some of this file and some of what
    // it held before: no file is known to be in it, so auditions send the patch data itself.
    // After a check that found patches still differing, the same holds; and after a send of
    // patches that go elsewhere than 11, 12, ...: the file's patch i is not in internal patch i.
    view.SetLastSentFile(completed && image.patchesInPlace ? path.string() : std::string());
}

} // namespace tessaloom::transfer
