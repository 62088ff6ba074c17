#pragma once

// Finds the patches in a dump file: a stored SysEx stream, not an indexed file. Nothing is kept
// between calls; every operation reads the file afresh from its first byte.

#include "protocol/sysex_layout.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::protocol {

// No dump file comes near this size (a bank is 33,216 bytes); a larger file is refused rather than
// read into memory.
inline constexpr std::uintmax_t kMaxDumpFileSize = 64u * 1024 * 1024;

// The whole file in one buffered read, or the reason why it could not be read. Only regular
// files are read: a directory, a device or a pipe (which could block forever) is refused, and so
// is a file above kMaxDumpFileSize.
struct FileImage {
    bool opened = false;
    bool tooLarge = false;
    std::string error; // the system's text, or why the file was refused, when !opened
    Bytes bytes;
};
FileImage ReadFileImage(const std::filesystem::path& path);

// The message for a file refused for its size.
std::string TooLargeText(const std::filesystem::path& path);

// Offset of the first DT1 from a JD-990 to the internal patch area (F0 41 any 57 12 06), or none.
// Each byte is looked at once: a 0xF0 consumed as the device, model or command byte of a failed
// candidate does not start a new one.
std::optional<std::size_t> FindFirstPatchRecord(std::span<const Byte> file);

// The name of each whole 519-byte stride from offset `first` on.
std::vector<std::string> StrideNames(std::span<const Byte> file, std::size_t first);

struct PatchNames {
    enum class Status { Ok, CannotOpen, NoRecord };
    Status status = Status::CannotOpen;
    std::string error;              // the system's reason, for CannotOpen
    std::vector<std::string> names; // in file order, not limited to 64; may be empty
};
PatchNames ReadPatchNames(const std::filesystem::path& fullPath);

// Fills dest with PatchBody number `index` of the file, gathered from the stored messages.
// fileName is a path when it names a directory part; a bare name is taken from the library
// directory. A file that cannot be read, or holds no record, leaves dest untouched. When the
// file ends before 486 bytes are gathered, unread name bytes become spaces and unread parameter
// bytes 0.
void ReadPatchBody(PatchBody& dest, const std::string& fileName, int index);

// The gathering itself, on a file image; false (dest untouched) when the image has no record.
bool ReadPatchBody(PatchBody& dest, std::span<const Byte> file, int index);

} // namespace tessaloom::protocol
