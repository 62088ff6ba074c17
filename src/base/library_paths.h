#pragma once

// Where the library lives and which dump file the instrument is taken to hold. Touched on the
// main window's thread only; worker threads post their changes there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaloom {

// What tells one version of a file from another without reading it: its size and the time of its
// last change, in nanoseconds.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file `path` names (links followed); none for anything else.
std::optional<FileStamp> StampOfFile(const std::filesystem::path& path);

// The dump file the instrument holds as the program last wrote or read it, and the stamp the file
// had then: a file changed since (rewritten, replaced) is no longer what the instrument holds.
struct LastSentFile {
    std::string path; // "" when no file is known to be in the instrument
    std::optional<FileStamp> stamp;
};

extern std::string g_libraryDir;   // full path of the library directory
extern std::string g_lastSentFile; // full path of the dump file last sent or received, or ""
extern std::optional<FileStamp> g_lastSentStamp; // the stamp of g_lastSentFile when it was sent

// g_lastSentFile and g_lastSentStamp as one value.
LastSentFile CurrentLastSentFile();
// Sets both and stores them in the settings in one write ("DerPath" and "DerStamp").
void StoreLastSentFile(const LastSentFile& file);
// Sets both from the settings; a stored path without a valid stamp gets none.
void LoadLastSentFile();

// A file of the library directory: g_libraryDir joined with the bare file name.
std::filesystem::path LibraryFilePath(const std::string& fileName);

} // namespace tessaloom
