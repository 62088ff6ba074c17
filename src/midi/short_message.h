#pragma once

// Channel and system messages other than SysEx, as bytes on the wire and as the packed value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaloom::midi {

// Bytes of a message with this status byte (1..3); 0 for a byte that starts no short message
// (a data byte, SysEx start or end).
constexpr std::size_t ShortMessageLength(std::uint8_t status) {
    if (status < 0x80)
        return 0;
    if (status < 0xF0) {
        const int kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF0:
    case 0xF7:
        return 0;
    default:
        return 1;
    }
}

struct ShortMessageBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> Span() const { return std::span(bytes).first(size); }
};

// The wire bytes of a packed message (status in bits 0..7); data bytes are kept to 7 bits so that
// a packed value can never put a status byte where a data byte belongs. Size 0 for no message.
constexpr ShortMessageBytes UnpackShortMessage(std::uint32_t packed) {
    ShortMessageBytes out;
    out.bytes = {static_cast<std::uint8_t>(packed & 0xFF),
                 static_cast<std::uint8_t>((packed >> 8) & 0x7F),
                 static_cast<std::uint8_t>((packed >> 16) & 0x7F)};
    out.size = ShortMessageLength(out.bytes[0]);
    return out;
}

// Status, then the data bytes present, packed as the input notices deliver them.
constexpr std::uint32_t PackShortBytes(std::span<const std::uint8_t> message) {
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < message.size() && i < 3; ++i)
        packed |= static_cast<std::uint32_t>(message[i]) << (8 * i);
    return packed;
}

} // namespace tessaloom::midi
