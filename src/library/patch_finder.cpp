#include "library/patch_finder.h"

#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <utility>

namespace tessaloom::library {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 sequence at the start of `in` and its length; nothing for a
// byte that does not start one (a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short).
std::optional<std::pair<char32_t, std::size_t>> DecodeUtf8(std::string_view in) {
    const auto lead = static_cast<unsigned char>(in[0]);
    if (lead < 0x80)
        return std::pair{char32_t{lead}, std::size_t{1}};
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
        if (!IsContinuation(b))
            return std::nullopt;
        value = (value << 6) | (b & 0x3Fu);
    }
    if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return std::nullopt;
    return std::pair{value, length};
}

} // namespace

std::string QueryFromUtf8(std::string_view utf8) {
    std::string query;
    std::size_t units = 0;
    auto add = [&](char c) {
        if (units < kMaxQueryLength)
            query += c;
        ++units;
    };
    while (!utf8.empty() && units < kMaxQueryLength) {
        const auto decoded = DecodeUtf8(utf8);
        if (!decoded) {
            add('?');
            utf8.remove_prefix(1);
            continue;
        }
        const auto [value, length] = *decoded;
        if (value <= 0xFF) {
            add(static_cast<char>(value));
        } else {
            add('?');
            if (value > 0xFFFF)
                add('?');
        }
        utf8.remove_prefix(length);
    }
    return query;
}

bool NameContains(std::string_view name, std::string_view query) {
    if (query.size() > name.size())
        return false;
    for (std::size_t i = 0; i + query.size() <= name.size(); ++i) {
        std::size_t k = 0;
        while (k < query.size() && LowerAscii(name[i + k]) == LowerAscii(query[k]))
            ++k;
        if (k == query.size())
            return true;
    }
    return false;
}

PatchSearchResult FindPatchesInFiles(const std::filesystem::path& directory,
                                     const std::vector<std::string>& fileNames,
                                     std::string_view query) {
    PatchSearchResult result;
    // One reader for every file: the same rules as the patch list, and one buffer for them all.
    protocol::PatchFileScanner scanner;
    for (std::size_t f = 0; f < fileNames.size(); ++f) {
        const protocol::PatchFileScanner::Outcome outcome = scanner.Scan(directory / fileNames[f]);
        if (outcome.status == protocol::PatchFileScanner::Status::CannotOpen) {
            result.unread.push_back({f, outcome.error});
            continue;
        }
        for (std::size_t i = 0; i < scanner.Count(); ++i) {
            const std::string_view name = scanner.Name(i);
            if (NameContains(name, query)) {
                FoundPatch& found = result.found.emplace_back();
                found.file = f;
                found.record = static_cast<int>(i);
                std::copy(name.begin(), name.end(), found.nameBytes.begin());
                found.nameLength = static_cast<std::uint8_t>(name.size());
            }
        }
    }
    return result;
}

std::string FindResultLine(std::string_view fileName, int record, std::string_view name) {
    return std::string(fileName) + '\t' + PatchEntryText(record, std::string(name));
}

int RecordOfPatchNumber(int number) {
    return number % 10 + 8 * (number / 10) - 9;
}

} // namespace tessaloom::library
