#include "library/dump_sender.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <climits>

namespace tessaloom::library {

namespace {
constexpr const char* kNoFileListed = "<None>";
}

std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto end = std::find(begin, image.end(), protocol::kEndOfExclusive);
    return static_cast<std::size_t>(end - begin) + (end == image.end() ? 0 : 1);
}

void RunDumpSender(TransferControl& control) {
    GuardedView& view = control.View();
    const std::string path = view.ListedFilePath();
    if (path == kNoFileListed) {
        control.FailSilently("no dump file is listed");
        return;
    }
    protocol::FileImage image = protocol::ReadFileImage(path);
    if (!image.opened) {
        control.FailSilently("cannot read " + path + ": " + image.error);
        return;
    }

    g_sysexSentEvent.Create();
    const std::span<const protocol::Byte> bytes(image.bytes);
    const std::size_t total = bytes.size();
    // The progress bar takes a 32-bit range; a dump file never comes near its end.
    view.SetProgressRange(static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
    view.SetProgressPosition(0);

    std::size_t pos = 0;
    while (pos < total && !control.StopRequested()) {
        view.SetProgressPosition(static_cast<int>(std::min<std::size_t>(pos, INT_MAX)));
        const std::size_t length = MessageLengthAt(bytes, pos);
        if (!TakeSysexBuffer(control, static_cast<int>(std::min<std::size_t>(length, INT_MAX))))
            break;
        // Sent from the image itself: a message longer than the buffer's data area goes out whole.
        PointSysexBufferAt(bytes.subspan(pos, length));
        if (!SendSysexBuffer()) {
            control.FailSilently("the message at offset " + std::to_string(pos) +
                                 " did not go out");
            break;
        }
        if (!control.Sleep(std::chrono::milliseconds(g_sysexDelayMs.load())))
            break;
        pos += length;
    }
    if (pos >= total)
        control.SetCompleted();
    else if (control.StopRequested())
        control.FailSilently("the send was stopped");

    // These steps run after a stopped send too: whatever reached the instrument, the file is
    // taken to be what it now holds.
    g_sysexSentEvent.Close();
    view.SelectFirstPatch();
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, g_midiChannel.load()), 0));
    view.SetProgressPosition(0);
    view.SetLastSentFile(path);
}

} // namespace tessaloom::library
