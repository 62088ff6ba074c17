#pragma once

// Finding patches by name across the library: every patch of every listed dump file whose name
// contains a query, letters compared without regard to case, and every other named block the
// file holds (performances, rhythm setups, a card's patches). Nothing is indexed or kept between
// searches; each search reads the files afresh, so it sees every change on disk.

#include "protocol/memory_blocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::library {

// The query box holds at most this many characters; a longer query is cut to them.
inline constexpr std::size_t kMaxQueryLength = 19;

// What the query box makes of a query typed as UTF-8 (the command line's): at most
// kMaxQueryLength characters, counted as the box counts them (a character beyond U+FFFF is two),
// each a character of Latin-1 or "?" (also every byte that is not part of a valid UTF-8
// sequence).
std::string QueryFromUtf8(std::string_view utf8);

// True when `name` contains `query`, ASCII letters compared without regard to case. An empty
// query is contained in every name; a query longer than the name never is.
bool NameContains(std::string_view name, std::string_view query);

struct FoundPatch {
    std::size_t file = 0; // position of the file in the list that was searched
    int record = 0; // position of the patch in the file, from 0, not limited to 64; -1 for a block
    // The stored name: 16 bytes, or fewer when a zero byte ends it. Kept in place rather than in
    // a string: a search of a large library finds a hundred thousand of them.
    std::array<char, 16> nameBytes{};
    std::uint8_t nameLength = 0;

    // The block of the instrument's memory whose name this is, for a name found beside the
    // patches (a performance, a rhythm setup, a card's patch); none for a patch of the patch
    // list, which `record` gives.
    const protocol::MemoryBlock* block = nullptr;

    std::string_view Name() const { return {nameBytes.data(), nameLength}; }
};

// A file the search could not read: a link to nowhere, a file gone or replaced by something
// that is no file since it was listed, one too large to be a dump.
struct UnreadFile {
    std::size_t file = 0; // position of the file in the list that was searched
    std::string error;    // the reader's reason
};

struct PatchSearchResult {
    // In file order; within a file its patches in record order, then its other blocks in
    // address order.
    std::vector<FoundPatch> found;
    std::vector<UnreadFile> unread; // in file order
};

// Searches the files of `directory` named in `fileNames`, in that order, each read once and
// looked at as the library view does (the one reader of outside files): its patches as the patch
// list lists them, its other blocks as ReadFileContents finds them. A file without a name gives
// nothing; one that cannot be read is noted in `unread`, and the search goes on.
PatchSearchResult FindPatchesInFiles(const std::filesystem::path& directory,
                                     const std::vector<std::string>& fileNames,
                                     std::string_view query);

// The result list's line of a found patch: "pads.syx<TAB>35- Warm Strings    ", the name as
// stored with its trailing spaces. Bytes as they are: the file name in the system's encoding,
// the name in the instrument's single-byte characters.
std::string FindResultLine(std::string_view fileName, int record, std::string_view name);
// The same for any hit: a block beside the patches reads "perf.syx<TAB>P01: Split Pad       ".
// `name` as it is to be printed (the hit's name, or a form of it made printable).
std::string FindResultLine(std::string_view fileName, const FoundPatch& found,
                           std::string_view name);

// The record index of a shown patch number: group digits and number digit, (group - 1) * 8 +
// (number - 1): 11 gives 0, 35 gives 20, 88 gives 63, 101 gives 72.
int RecordOfPatchNumber(int number);

} // namespace tessaloom::library
