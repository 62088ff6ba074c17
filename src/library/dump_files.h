#pragma once

// The dump files of a library directory, in the order the library view lists them.

#include "base/text_order.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaloom::library {

// True when a file name ends in ".syx", ".mid" or ".midi", in any letter case.
bool HasDumpExtension(std::string_view fileName);

// The names (the system's bytes, whatever their encoding) sorted alphabetically without regard
// to case. Only regular files are listed: directories, devices and pipes are skipped, whatever
// their name. A directory that is missing or cannot be read gives an empty list, and `error`,
// when given, says why.
std::vector<std::string> ListDumpFiles(const std::filesystem::path& directory,
                                       std::error_code* error = nullptr);

using ::tessaloom::FileListLess;
using ::tessaloom::StartsWithIgnoringCase;

// The text of a patch list entry: "11- NAME" for SlotIndex 0.
std::string PatchEntryText(int slotIndex, const std::string& name);

// The mark after the entry of a patch whose message in the file has a wrong checksum, which the
// instrument ignores.
inline constexpr const char* kDamagedPatchMark = " (damaged)";

} // namespace tessaloom::library
