/*
 * Finds patch and block names in dump files. QueryFromUtf8 turns a typed query into the query
 * box's single-byte form, NameContains compares names case-blind on ASCII, and FindPatchesInFiles
 * reads each listed file once, matching the scanner's patch names first and then the block names
 * in the same bytes. FindResultLine formats a hit for the result list, and RecordOfPatchNumber
 * maps a shown patch number to its record.
 */
#include "library/patch_finder.h"

#include "base/utf8.h"
#include "library/dump_files.h"
#include "protocol/file_contents.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <utility>

namespace tessaloom::library {

namespace {

// Only A to Z are folded, so Latin-1 letters above 0x7F match only in the same case.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string QueryFromUtf8(std::string_view utf8) {
    std::string query;
    std::size_t units = 0;
    // Counts a unit even when it no longer fits. With 18 units taken, a character beyond U+FFFF
    // appends one "?", reaches 20 units, and the loop stops.
    auto add = [&](char c) {
        if (units < kMaxQueryLength)
            query += c;
        ++units;
    };
    while (!utf8.empty() && units < kMaxQueryLength) {
        const auto decoded = DecodeUtf8(utf8);
        // A byte that starts no valid sequence becomes one "?" and only that byte is skipped, so
        // decoding resumes at the next byte.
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
    // Tries every start position in turn. An empty query matches at i = 0 even in an empty name.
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
    // One reader for every file, its buffers kept from file to file: the same rules as the
    // library view. Each file is read once; its patches and its other blocks are found in the
    // same bytes.
    protocol::FileImage image;
    protocol::PatchFileScanner scanner;
    protocol::BlockNameReader blockNames;
    auto add = [&result](std::size_t file, int record, std::string_view name,
                         const protocol::MemoryBlock* block) {
        FoundPatch& found = result.found.emplace_back();
        found.file = file;
        found.record = record;
        found.block = block;
        // The name must fit the 16 bytes of nameBytes.
        std::copy(name.begin(), name.end(), found.nameBytes.begin());
        found.nameLength = static_cast<std::uint8_t>(name.size());
    };
    for (std::size_t f = 0; f < fileNames.size(); ++f) {
        protocol::ReadFileImage(directory / fileNames[f], image);
        if (!image.opened) {
            result.unread.push_back({f, image.error});
            continue;
        }
        scanner.ScanBytes(image.bytes);
        for (std::size_t i = 0; i < scanner.Count(); ++i) {
            const std::string_view name = scanner.Name(i);
            if (NameContains(name, query))
                add(f, static_cast<int>(i), name, nullptr);
        }
        // Block names of a MIDI file come from the SysEx the scanner drew out of it, so this must
        // follow ScanBytes on the same image.
        const std::span<const protocol::Byte> stream =
            protocol::IsMidiFile(image.bytes) ? scanner.MidiSysex()
                                              : std::span<const protocol::Byte>(image.bytes);
        for (const protocol::FoundBlockName& block : blockNames.Read(stream)) {
            if (NameContains(block.Name(), query))
                add(f, -1, block.Name(), block.block);
        }
    }
    return result;
}

std::string FindResultLine(std::string_view fileName, int record, std::string_view name) {
    return std::string(fileName) + '\t' + PatchEntryText(record, std::string(name));
}

std::string FindResultLine(std::string_view fileName, const FoundPatch& found,
                           std::string_view name) {
    if (!found.block)
        return FindResultLine(fileName, found.record, name);
    return std::string(fileName) + '\t' + protocol::BlockEntryText(*found.block, name);
}

int RecordOfPatchNumber(int number) {
    // (number % 10 - 1) + 8 * (number / 10 - 1), folded into one expression: 12 gives 2 + 8 - 9 =
    // 1.
    return number % 10 + 8 * (number / 10) - 9;
}

} // namespace tessaloom::library
