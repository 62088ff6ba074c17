#include "base/library_paths.h"

namespace tessaloom {

std::string g_libraryDir;
std::string g_lastSentFile;

std::filesystem::path LibraryFilePath(const std::string& fileName) {
    return std::filesystem::path(g_libraryDir) / fileName;
}

} // namespace tessaloom
