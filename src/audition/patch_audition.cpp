#include "audition/patch_audition.h"

#include "base/library_paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tessaloom::audition {

namespace {

using protocol::Byte;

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

} // namespace tessaloom::audition
