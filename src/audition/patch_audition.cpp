#include "audition/patch_audition.h"

#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tessaloom::audition {

namespace {

using protocol::Byte;

void Pause(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string FoldCase(const std::string& path) {
    std::string folded = std::filesystem::path(path).lexically_normal().string();
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

} // namespace

bool IsLastSentFile(const std::string& path) {
    const std::string lastSent = g_lastSentFile;
    return !lastSent.empty() && FoldCase(path) == FoldCase(lastSent);
}

AuditionResult AuditionFilePatch(const std::string& path, int index) {
    using Outcome = AuditionResult::Outcome;
    // Nothing is read or sent while a preview plays.
    StopPreview();

    AuditionResult result;
    const protocol::PatchRead read = protocol::ReadPatch(path, index);
    if (read.status == protocol::PatchFileScanner::Status::CannotOpen) {
        result.outcome = Outcome::CannotOpen;
        return result;
    }
    if (read.status == protocol::PatchFileScanner::Status::NoRecord) {
        result.outcome = Outcome::NoRecord;
        return result;
    }

    for (int part = 1; part <= protocol::kPartCount; ++part) {
        const protocol::PartLayout& layout = protocol::Part(part);
        // Only whole parts go out: a file that ends within the patch sends the parts before.
        if (read.bytesRead < layout.bodyOffset + layout.dataBytes) {
            result.outcome = Outcome::FileEnded;
            return result;
        }
        // A byte above 7F inside a SysEx message would end it early on the instrument's side.
        const auto data =
            std::span<const Byte>(read.body).subspan(layout.bodyOffset, layout.dataBytes);
        if (std::any_of(data.begin(), data.end(), [](Byte b) { return b > 0x7F; })) {
            result.outcome = Outcome::DamagedData;
            return result;
        }
        if (!AllocSysexBuffer(static_cast<int>(layout.messageLength))) {
            result.outcome = Outcome::BufferHeld;
            return result;
        }
        protocol::BuildDataSetInto(SysexData().first(layout.messageLength),
                                   protocol::kTemporaryPatchArea, 0, part, read.body);
        if (!SendSysexBuffer()) {
            result.outcome = Outcome::SendFailed;
            return result;
        }
        ++result.messagesSent;
        // The instrument needs time to store each part; a preview starts only after the last
        // pause, once the whole patch is in place.
        Pause(part < protocol::kPartCount ? SysexDelayMs() : 3 * SysexDelayMs());
    }
    result.outcome = Outcome::Loaded;
    return result;
}

AuditionResult OnPatchSelected(const std::string& path, int index) {
    AuditionResult result;
    if (path.empty() || index < 0)
        return result;
    if (IsLastSentFile(path)) {
        // The instrument holds this file's patches: select the patch there. A playing preview
        // goes on.
        SendShortMessage(
            PackShortMessage(ChannelStatus(kProgramChange, g_midiChannel.load()), index & 0x7F));
        result.outcome = AuditionResult::Outcome::ProgramChange;
    } else {
        result = AuditionFilePatch(path, index);
    }
    if (g_autoPreview.load())
        StartPreview();
    return result;
}

} // namespace tessaloom::audition
