#pragma once

// File names are the system's bytes and typed text arrives as UTF-8; the bank, Find, the settings
// file and the command line's output each need to know where a valid UTF-8 character starts and
// ends, and nothing more of Unicode. No library of the project's does that without Qt.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tessaloom {

struct Utf8Char {
    char32_t value;
    std::size_t length; // bytes
};

// The code point of the valid UTF-8 sequence at the start of `in` and its length; nothing for a
// byte that does not start one (a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short) or for empty input.
inline std::optional<Utf8Char> DecodeUtf8(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(in[0]);
    if (lead < 0x80)
        return Utf8Char{char32_t{lead}, 1};
    std::size_t length = 0;
    char32_t least = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, least = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, least = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, least = 0x10000, value = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (in.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if ((b & 0xC0u) != 0x80u)
            return std::nullopt;
        value = (value << 6) | (b & 0x3Fu);
    }
    if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return std::nullopt;
    return Utf8Char{value, length};
}

} // namespace tessaloom
