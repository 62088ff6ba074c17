#pragma once

// Every byte Tessaloom exchanges with a Roland JD-990, and every byte of a dump file.
//
// A patch (486 data bytes) always travels as three Data Set 1 (DT1) messages, one per part.
// A dump file is 64 such patch records back to back, without header or trailer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::protocol {

using Byte = std::uint8_t;
using Bytes = std::vector<Byte>;

inline constexpr Byte kExclusiveStart = 0xF0;
inline constexpr Byte kRolandId = 0x41;
inline constexpr Byte kJd990ModelId = 0x57;
inline constexpr Byte kDataSetCommand = 0x12;     // DT1
inline constexpr Byte kDataRequestCommand = 0x11; // RQ1
inline constexpr Byte kEndOfExclusive = 0xF7;

// First address byte of the two memory areas the program writes to.
inline constexpr Byte kTemporaryPatchArea = 0x03;
inline constexpr Byte kInternalPatchArea = 0x06;

// DT1 framing: 5 header bytes, 4 address bytes, data, checksum, 0xF7.
inline constexpr std::size_t kDataSetHeaderSize = 9;
inline constexpr std::size_t kDataSetOverhead = 11;
inline constexpr std::size_t kDataRequestSize = 15;

inline constexpr std::size_t kPatchNameSize = 16;
inline constexpr int kPartCount = 3;
inline constexpr int kBankSlots = 64;

// The one table of the protocol: the length of each part's DT1 message. Everything else about
// the parts (their data bytes, their offsets in the patch, the record and dump sizes) derives
// from these three numbers.
inline constexpr std::array<std::size_t, kPartCount> kPartMessageLengths = {129, 267, 123};

struct PartLayout {
    std::size_t messageLength; // length of the part's DT1 message
    std::size_t dataBytes;     // messageLength - 11
    std::size_t bodyOffset;    // first PatchBody byte of the part
    std::size_t recordOffset;  // offset of the part's message inside a PatchRecord
    Byte offsetHi;             // the part's offset in the patch as two 7-bit bytes
    Byte offsetLo;
};

namespace detail {
constexpr std::array<PartLayout, kPartCount> MakePartLayouts() {
    std::array<PartLayout, kPartCount> parts{};
    std::size_t body = 0;
    std::size_t record = 0;
    for (int k = 0; k < kPartCount; ++k) {
        const std::size_t length = kPartMessageLengths[static_cast<std::size_t>(k)];
        parts[static_cast<std::size_t>(k)] =
            PartLayout{length, length - kDataSetOverhead,     body,
                       record, static_cast<Byte>(body / 128), static_cast<Byte>(body % 128)};
        body += length - kDataSetOverhead;
        record += length;
    }
    return parts;
}
} // namespace detail

inline constexpr std::array<PartLayout, kPartCount> kParts = detail::MakePartLayouts();

inline constexpr std::size_t kPatchBodySize = kParts[2].bodyOffset + kParts[2].dataBytes; // 486
inline constexpr std::size_t kPatchRecordSize =
    kParts[2].recordOffset + kParts[2].messageLength;                       // 519
inline constexpr std::size_t kDumpFileSize = kPatchRecordSize * kBankSlots; // 33,216
inline constexpr int kDumpMessageCount = kPartCount * kBankSlots;           // 192

static_assert(kPatchBodySize == 486);
static_assert(kPatchRecordSize == 519);
static_assert(kDumpFileSize == 33216);

// Parts are numbered 1..3 where the instrument's documentation does; this is the 1-based view.
constexpr const PartLayout& Part(int k) {
    return kParts[static_cast<std::size_t>(k - 1)];
}

// The parameter block of one patch: a 16-character name padded with spaces, then 470 bytes the
// program moves unchanged.
using PatchBody = std::array<Byte, kPatchBodySize>;
// The three DT1 messages of one patch, back to back.
using PatchRecord = std::array<Byte, kPatchRecordSize>;

// "<None>" followed by ten spaces: the name of an empty bank slot.
extern const std::array<char, kPatchNameSize> g_emptySlotName;

// A body whose name is the empty name and whose parameters are all zero.
PatchBody EmptyPatchBody();

// A patch's position in a dump file or bank. Shown as a group digit s / 8 + 1 and a number digit
// s % 8 + 1: 0 is "11", 63 is "88", 64 (a 65th record) is "91".
struct SlotIndex {
    int value = 0;
    int Group() const { return value / 8 + 1; }
    int Number() const { return value % 8 + 1; }
    // "11", "88", "91", "101": the group digits followed by the number digit.
    std::string Label() const;
};

// Byte 2 of every message: which instrument on the cable a message is for, or from. Every builder
// takes it from its caller, which reads the device ID setting once when an operation starts.
struct DeviceByte {
    Byte value = 0;
    friend constexpr bool operator==(DeviceByte, DeviceByte) = default;
};

// The device byte of a device ID as the user counts it (1..128): the ID minus one. Every byte
// inside a SysEx message must stay below 0x80, so an ID outside 1..128 (a hand-edited settings
// file) is kept to 7 bits instead of putting a status byte in the middle of a message.
constexpr DeviceByte DeviceByteForId(int deviceId) {
    // Unsigned, so that no stored ID (INT_MIN included) can overflow.
    return DeviceByte{static_cast<Byte>((static_cast<unsigned>(deviceId) - 1u) & 0x7Fu)};
}

// The instrument's factory device ID, 17.
inline constexpr DeviceByte kFactoryDeviceByte = DeviceByteForId(17);

// 128 - (sum mod 128), with 128 written as 0: covered bytes plus checksum add up to a multiple
// of 128.
Byte RolandChecksum(std::span<const Byte> covered);

// DT1 of part k (1..3) to the given area: area kTemporaryPatchArea with patch 0, or
// kInternalPatchArea with patch p. data holds the part's bytes (Part(k).dataBytes of them).
Bytes BuildDataSet(DeviceByte device, Byte area, int patch, int part, std::span<const Byte> data);
// Same, taking the part's bytes out of a whole body.
Bytes BuildDataSet(DeviceByte device, Byte area, int patch, int part, const PatchBody& body);
// Writes the DT1 into out, which must hold Part(k).messageLength bytes; returns that length.
std::size_t BuildDataSetInto(std::span<Byte> out, DeviceByte device, Byte area, int patch, int part,
                             const PatchBody& body);

// The 15-byte RQ1 asking for part k (1..3) of internal patch p.
std::array<Byte, kDataRequestSize> BuildDataRequest(DeviceByte device, int patch, int part);

// Checks an answer to a Data Request: it must be the instrument's Data Set, from the device that
// was asked, for the requested address and size, with data bytes below 0x80 and a right checksum.
// Empty when it is; otherwise what is wrong with it, in a few words for a message.
std::string AnswerProblem(std::span<const Byte> answer, std::span<const Byte> request);

// The record of a body addressed to internal patch p, as a saved bank holds it.
PatchRecord BuildPatchRecord(DeviceByte device, int patch, const PatchBody& body);

// Name bytes of a body (first 16 bytes) as text, cut at the first zero byte.
std::string PatchName(std::span<const Byte> nameBytes);

} // namespace tessaloom::protocol
