#pragma once

// A file name as a line of output shows it: a name may hold any byte but '/' and NUL, and one
// holding a line break would read as two lines. Control characters and the backslash are written
// as ls -b writes them (\n, \t, \\, other control bytes in octal); every other byte, UTF-8 or not,
// is the name's own.

#include <string>

namespace tessaloom::cli {

inline std::string PrintedName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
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
                out += '\\';
                out += static_cast<char>('0' + (byte >> 6));
                out += static_cast<char>('0' + ((byte >> 3) & 7));
                out += static_cast<char>('0' + (byte & 7));
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace tessaloom::cli
