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

FillResult FillAuditionMessage(std::span<const Byte> file, std::size_t& pos, int part,
                               std::span<Byte> out) {
    const protocol::PartLayout& layout = protocol::Part(part);
    const std::size_t first = protocol::kDataSetHeaderSize;
    const std::size_t end = first + layout.dataBytes;
    const Byte header[protocol::kDataSetHeaderSize] = {protocol::kExclusiveStart,
                                                       protocol::kRolandId,
                                                       protocol::DeviceByte(),
                                                       protocol::kJd990ModelId,
                                                       protocol::kDataSetCommand,
                                                       protocol::kTemporaryPatchArea,
                                                       0x00,
                                                       layout.offsetHi,
                                                       layout.offsetLo};
    std::copy(std::begin(header), std::end(header), out.begin());

    // The stored record is read as one stream: its messages need not end where the outgoing ones
    // do, and the stream carries on from one outgoing message to the next.
    std::size_t write = first;
    while (write < end) {
        if (pos >= file.size())
            return FillResult::FileEnded;
        Byte b = file[pos++];
        if (b == protocol::kExclusiveStart) {
            // A stored message begins: its header (manufacturer, device, model, command and
            // address) is not copied.
            pos += protocol::kDataSetHeaderSize - 1;
            if (pos >= file.size())
                return FillResult::FileEnded;
            b = file[pos++];
        }
        if (b == protocol::kEndOfExclusive) {
            // The byte before a stored F7 was that message's checksum.
            if (write > first)
                --write;
            continue;
        }
        out[write++] = b;
    }
    // A byte above 7F inside a SysEx message would end it early on the instrument's side.
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first),
                    out.begin() + static_cast<std::ptrdiff_t>(end),
                    [](Byte b) { return b > 0x7F; }))
        return FillResult::DamagedData;
    out[end] = protocol::RolandChecksum(out.subspan(5, end - 5));
    out[end + 1] = protocol::kEndOfExclusive;
    return FillResult::Complete;
}

AuditionResult AuditionFilePatch(const std::string& fileName, int index) {
    using Outcome = AuditionResult::Outcome;
    const std::filesystem::path name(fileName);
    const std::filesystem::path path = name.has_parent_path() ? name : LibraryFilePath(fileName);
    // Nothing is read or sent while a preview plays.
    StopPreview();

    AuditionResult result;
    const protocol::FileImage image = protocol::ReadFileImage(path);
    if (!image.opened) {
        result.outcome = Outcome::CannotOpen;
        return result;
    }
    const auto firstRecord = protocol::FindFirstPatchRecord(image.bytes);
    if (!firstRecord) {
        result.outcome = Outcome::NoRecord;
        return result;
    }
    std::size_t pos = *firstRecord +
                      protocol::kPatchRecordSize * static_cast<std::size_t>(std::max(index, 0)) +
                      protocol::kDataSetHeaderSize;
    pos = std::min(pos, image.bytes.size());

    for (int part = 1; part <= protocol::kPartCount; ++part) {
        const std::size_t length = protocol::Part(part).messageLength;
        if (!AllocSysexBuffer(static_cast<int>(length))) {
            result.outcome = Outcome::BufferHeld;
            return result;
        }
        const FillResult fill =
            FillAuditionMessage(image.bytes, pos, part, SysexData().first(length));
        if (fill != FillResult::Complete) {
            FreeSysexBuffer();
            result.outcome =
                fill == FillResult::FileEnded ? Outcome::FileEnded : Outcome::DamagedData;
            return result;
        }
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

AuditionResult OnPatchSelected(const std::string& fileName, int index) {
    AuditionResult result;
    if (fileName.empty() || index < 0)
        return result;
    const std::filesystem::path name(fileName);
    const std::string path = (name.has_parent_path() ? name : LibraryFilePath(fileName)).string();
    if (IsLastSentFile(path)) {
        // The instrument holds this file's patches: select the patch there. A playing preview
        // goes on.
        SendShortMessage(
            PackShortMessage(ChannelStatus(kProgramChange, g_midiChannel.load()), index & 0x7F));
        result.outcome = AuditionResult::Outcome::ProgramChange;
    } else {
        result = AuditionFilePatch(fileName, index);
    }
    if (g_autoPreview.load())
        StartPreview();
    return result;
}

} // namespace tessaloom::audition
