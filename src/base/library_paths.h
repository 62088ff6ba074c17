#pragma once

// Where the library lives and which dump file the instrument is taken to hold. Touched on the
// main window's thread only; worker threads post their changes there.

#include <filesystem>
#include <string>

namespace tessaloom {

extern std::string g_libraryDir;   // full path of the library directory
extern std::string g_lastSentFile; // full path of the dump file last sent or received, or ""

// A file of the library directory: g_libraryDir joined with the bare file name.
std::filesystem::path LibraryFilePath(const std::string& fileName);

} // namespace tessaloom
