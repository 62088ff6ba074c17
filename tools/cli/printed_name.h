#pragma once

// A name (a file's or a patch's) as a line of output shows it: a file name may hold any byte but
// '/' and NUL, and a patch name any 7-bit byte; one holding a line break would read as two lines,
// one holding an escape sequence would retitle or clear the terminal. Control characters and the
// backslash are written as ls -b writes them (\n, \t, \\, other control bytes in octal), and so
// is each byte that is not part of a valid UTF-8 sequence and each C1 control character (U+0080
// to U+009F, which some terminals obey as escape sequences); every other character, as UTF-8, is
// the name's own.

#include "base/utf8.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaloom::cli {

namespace printed_name_detail {

inline void AppendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// The length of the valid UTF-8 sequence of a printable character at the start of `in`, or 0.
inline std::size_t PrintableSequence(std::string_view in) {
    const std::optional<Utf8Char> c = DecodeUtf8(in);
    return c && c->value > 0x9F ? c->length : 0;
}

} // namespace printed_name_detail

inline std::string PrintedName(std::string_view name) {
    using namespace printed_name_detail;
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const char c = name.front();
        const auto byte = static_cast<unsigned char>(c);
        std::size_t taken = 1;
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                AppendOctal(out, byte);
            } else if (byte < 0x80) {
                out += c;
            } else if (const std::size_t length = PrintableSequence(name); length > 0) {
                out.append(name.substr(0, length));
                taken = length;
            } else {
                AppendOctal(out, byte);
            }
        }
        name.remove_prefix(taken);
    }
    return out;
}

} // namespace tessaloom::cli
