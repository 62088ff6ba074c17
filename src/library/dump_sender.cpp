#include "library/dump_sender.h"

#include "base/midi_settings.h"
#include "library/dump_verifier.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <climits>

namespace tessaloom::library {

std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto end = std::find(begin, image.end(), protocol::kEndOfExclusive);
    return static_cast<std::size_t>(end - begin) + (end == image.end() ? 0 : 1);
}

std::string NoPatchRecordText(const std::filesystem::path& file) {
    return file.string() +
           " holds no patch for the JD990 (no patch record was found in it), so nothing was sent.";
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
    const std::span<const protocol::Byte> bytes(image.bytes);
    const std::size_t total = bytes.size();
    // The progress bar takes a 32-bit range; a dump file never comes near its end.
    view.SetProgressRange(static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
    view.SetProgressPosition(0);

    std::size_t pos = 0;
    while (pos < total) {
        view.SetProgressPosition(static_cast<int>(std::min<std::size_t>(pos, INT_MAX)));
        const std::size_t length = MessageLengthAt(bytes, pos);
        if (!SendMessageAndPause(control, bytes.subspan(pos, length)))
            break;
        pos += length;
    }
    bool completed = pos >= total;
    if (completed && options.verify) {
        view.BeginVerify();
        const VerifyOutcome outcome = VerifySentPatches(control, bytes, options.device);
        completed = outcome.verified;
        if (completed)
            control.SetSummary(VerifiedText(outcome.patches));
        else if (!outcome.error.empty())
            control.Fail(outcome.error);
        else if (!outcome.differing.empty())
            control.Fail(StillDifferText(PatchesWritten(bytes), outcome.differing));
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

} // namespace tessaloom::library
