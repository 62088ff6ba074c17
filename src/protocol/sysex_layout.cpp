/*
 * Builds and checks the JD-990 exclusive messages that carry a patch. WriteDataSet writes one
 * part's DT1 into a buffer from that part's layout. BuildDataSet, BuildDataSetInto and
 * BuildPatchRecord differ only in where the bytes come from and where they go. BuildDataRequest
 * writes the RQ1 for a part, and AnswerProblem checks a received DT1 against the request it
 * answers, using the same RolandChecksum.
 */
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace tessaloom::protocol {

const std::array<char, kPatchNameSize> g_emptySlotName = {'<', 'N', 'o', 'n', 'e', '>', ' ', ' ',
                                                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The body is zero-filled first, so only the 16 name bytes differ from zero.
PatchBody EmptyPatchBody() {
    PatchBody body{};
    std::copy(g_emptySlotName.begin(), g_emptySlotName.end(), body.begin());
    return body;
}

// The group may run past one digit: 64 gives "91" and 72 gives "101".
std::string SlotIndex::Label() const {
    return std::to_string(Group()) + std::to_string(Number());
}

Byte RolandChecksum(std::span<const Byte> covered) {
    // The total is summed as unsigned and then reduced. A sum of 300 leaves 44 and gives 84; a sum
    // of 256 leaves 0 and gives 0 rather than 128.
    const unsigned sum = std::accumulate(covered.begin(), covered.end(), 0u);
    const unsigned r = 128 - sum % 128;
    return static_cast<Byte>(r == 128 ? 0 : r);
}

namespace {

// Writes the nine bytes before the data, so out must have room for them.
void WriteHeader(Byte* out, DeviceByte device, Byte command, Byte a0, Byte a1, Byte a2, Byte a3) {
    out[0] = kExclusiveStart;
    out[1] = kRolandId;
    out[2] = device.value;
    out[3] = kJd990ModelId;
    out[4] = command;
    out[5] = a0;
    out[6] = a1;
    out[7] = a2;
    out[8] = a3;
}

std::size_t WriteDataSet(Byte* out, DeviceByte device, Byte area, int patch, int part,
                         const Byte* data) {
    const PartLayout& layout = Part(part);
    // The temporary area always gets patch byte 0, whatever patch is passed; any other area gets
    // only the patch's low 7 bits.
    const Byte patchByte = area == kTemporaryPatchArea ? Byte{0} : static_cast<Byte>(patch & 0x7F);
    WriteHeader(out, device, kDataSetCommand, area, patchByte, layout.offsetHi, layout.offsetLo);
    // Each data byte is masked to 7 bits so that no status byte lands inside the message.
    for (std::size_t i = 0; i < layout.dataBytes; ++i)
        out[kDataSetHeaderSize + i] = static_cast<Byte>(data[i] & 0x7F);
    const std::size_t end = kDataSetHeaderSize + layout.dataBytes;
    // The checksum covers the address and data, from byte 5 up to the byte before it. Part 2's 256
    // data bytes cover bytes 5..264, the checksum goes at 265 and 0xF7 at 266, 267 bytes in all.
    out[end] = RolandChecksum(std::span<const Byte>(out + 5, end - 5));
    out[end + 1] = kEndOfExclusive;
    return layout.messageLength;
}

} // namespace

Bytes BuildDataSet(DeviceByte device, Byte area, int patch, int part, std::span<const Byte> data) {
    // Only debug builds check this size; data beyond the part's bytes is ignored.
    assert(data.size() >= Part(part).dataBytes);
    Bytes message(Part(part).messageLength);
    WriteDataSet(message.data(), device, area, patch, part, data.data());
    return message;
}

Bytes BuildDataSet(DeviceByte device, Byte area, int patch, int part, const PatchBody& body) {
    // The span starts at the part's body offset: 0, 118 or 374 for parts 1, 2 and 3.
    return BuildDataSet(device, area, patch, part,
                        std::span<const Byte>(body).subspan(Part(part).bodyOffset));
}

// Writes in place without allocating; out may be longer than the message.
std::size_t BuildDataSetInto(std::span<Byte> out, DeviceByte device, Byte area, int patch, int part,
                             const PatchBody& body) {
    assert(out.size() >= Part(part).messageLength);
    return WriteDataSet(out.data(), device, area, patch, part, body.data() + Part(part).bodyOffset);
}

std::array<Byte, kDataRequestSize> BuildDataRequest(DeviceByte device, int patch, int part) {
    const PartLayout& layout = Part(part);
    std::array<Byte, kDataRequestSize> message{};
    WriteHeader(message.data(), device, kDataRequestCommand, kInternalPatchArea,
                static_cast<Byte>(patch & 0x7F), layout.offsetHi, layout.offsetLo);
    message[9] = 0;
    message[10] = 0;
    // The size goes out as four 7-bit bytes, the top two zero: part 2's 256 bytes give 2 and 0.
    message[11] = static_cast<Byte>(layout.dataBytes / 128);
    message[12] = static_cast<Byte>(layout.dataBytes % 128);
    // Covers the address and size bytes, 5..12.
    message[13] = RolandChecksum(std::span<const Byte>(message).subspan(5, 8));
    message[14] = kEndOfExclusive;
    return message;
}

std::string AnswerProblem(std::span<const Byte> answer, std::span<const Byte> request) {
    if (request.size() != kDataRequestSize)
        return "no request to compare with";
    // Decodes the request's four 7-bit size bytes; the answer must be that size plus the 11
    // framing bytes.
    const std::size_t size = (std::size_t{request[9]} << 21) | (std::size_t{request[10]} << 14) |
                             (std::size_t{request[11]} << 7) | request[12];
    const std::size_t expected = size + kDataSetOverhead;
    if (answer.size() != expected)
        return std::to_string(answer.size()) + " bytes where " + std::to_string(expected) +
               " were expected";
    // Checked only after the size matches, so answer[expected - 1] is inside the message; byte 2
    // must match the device the request went to.
    if (answer[0] != kExclusiveStart || answer[1] != kRolandId || answer[2] != request[2] ||
        answer[3] != kJd990ModelId || answer[4] != kDataSetCommand ||
        answer[expected - 1] != kEndOfExclusive)
        return "a message that is not the JD990's answer";
    if (!std::equal(answer.begin() + 5, answer.begin() + 9, request.begin() + 5))
        return "the data of another address";
    // The address plus the data: expected - 7 bytes from byte 5, ending just before the checksum
    // at expected - 2.
    const std::span<const Byte> covered = answer.subspan(5, expected - 7);
    if (std::any_of(covered.begin(), covered.end(), [](Byte b) { return b > 0x7F; }) ||
        RolandChecksum(covered) != answer[expected - 2])
        return "a wrong checksum";
    // An empty string means the answer passed every check.
    return {};
}

PatchRecord BuildPatchRecord(DeviceByte device, int patch, const PatchBody& body) {
    PatchRecord record{};
    // Each part's message lands at its record offset (0, 129 or 396), and all three are addressed
    // to the internal area.
    for (int k = 1; k <= kPartCount; ++k)
        WriteDataSet(record.data() + Part(k).recordOffset, device, kInternalPatchArea, patch, k,
                     body.data() + Part(k).bodyOffset);
    return record;
}

std::string PatchName(std::span<const Byte> nameBytes) {
    // Reads at most 16 bytes and keeps padding spaces; a shorter span is read to its end.
    const std::size_t n = std::min(nameBytes.size(), kPatchNameSize);
    const auto end = std::find(nameBytes.begin(), nameBytes.begin() + static_cast<long>(n), 0);
    return std::string(nameBytes.begin(), end);
}

} // namespace tessaloom::protocol
