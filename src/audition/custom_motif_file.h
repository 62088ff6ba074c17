#pragma once

// "custom.dat": the eight custom motifs, for each motif its 1000 packed messages and then its
// 1000 times, every entry a signed 32-bit little-endian integer; no header, 64,000 bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::audition {

inline constexpr const char* kCustomMotifFileName = "custom.dat";
inline constexpr std::size_t kCustomMotifFileSize = 64000;
// The longest wait between two entries of a motif a file may hold (ms): a longer one is damage, not
// a phrase (the largest time a file can hold would keep a preview waiting for 24 days).
inline constexpr std::int32_t kMaxMotifGapMs = 60000;

// A channel message (status 0x80..0xEF) whose data bytes are 7-bit and whose top byte is 0: what
// the recorder stores, what the loader keeps, and all that a player sends from a motif.
bool PlayableMotifEvent(std::int32_t event);

// Fills the motif storage from the bytes of a motif file as far as they reach (a short file leaves
// the rest as it was), then ends each motif at its first entry that is no channel message with
// 7-bit data bytes, whose time is earlier than the one before, or more than kMaxMotifGapMs after
// it, so that nothing a damaged file holds is ever played and no preview waits for ever.
void LoadCustomMotifBytes(std::span<const std::uint8_t> bytes);

// The motif storage as the file holds it.
std::vector<std::uint8_t> CustomMotifBytes();

// Reads the file into the motif storage; false, with the storage untouched, when it cannot be
// read.
bool LoadCustomMotifFile(const std::filesystem::path& path);

struct MotifFileResult {
    bool ok = false;
    std::string error; // the system's reason when !ok
};
// Writes the motif storage to a new file beside `path` and renames it over `path` once complete:
// a failed save leaves the old file whole.
MotifFileResult SaveCustomMotifFile(const std::filesystem::path& path);

} // namespace tessaloom::audition
