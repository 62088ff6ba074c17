/*
 * Keeps the library directory and the dump file the instrument is taken to hold as process
 * globals, and mirrors the latter into the settings. StampOfFile reads a file's size and change
 * time with stat, StoreLastSentFile sets path and stamp and writes both entries in one settings
 * write, and LoadLastSentFile reads them back, turning the stored "SIZE NANOSECONDS" text into a
 * FileStamp with ParseStamp.
 */
#include "base/library_paths.h"

#include "base/settings_keys.h"

#include <charconv>

#include <sys/stat.h>

namespace tessaloom {

std::string g_libraryDir;
std::string g_lastSentFile;
std::optional<FileStamp> g_lastSentStamp;

namespace {

// "SIZE NANOSECONDS", as stored.
std::string StampText(const FileStamp& stamp) {
    return std::to_string(stamp.size) + ' ' + std::to_string(stamp.modified);
}

std::optional<FileStamp> ParseStamp(const std::string& text) {
    FileStamp stamp;
    const char* const end = text.data() + text.size();
    const auto [afterSize, sizeError] = std::from_chars(text.data(), end, stamp.size);
    // The size must be followed by a space: "10" or "10x" gives no stamp, and a leading '-' fails
    // the unsigned parse.
    if (sizeError != std::errc() || afterSize == end || *afterSize != ' ')
        return std::nullopt;
    const auto [afterTime, timeError] = std::from_chars(afterSize + 1, end, stamp.modified);
    // Text after the time rejects the whole stamp, so "10 5 " gives none while "10 5" gives size
    // 10, time 5.
    if (timeError != std::errc() || afterTime != end)
        return std::nullopt;
    return stamp;
}

} // namespace

std::optional<FileStamp> StampOfFile(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one count: 2 s and 500 ns give 2000000500.
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec};
}

LastSentFile CurrentLastSentFile() {
    return {g_lastSentFile, g_lastSentStamp};
}

void StoreLastSentFile(const LastSentFile& file) {
    g_lastSentFile = file.path;
    // With no path no stamp is kept, so a stored stamp always belongs to a stored path.
    g_lastSentStamp = file.path.empty() ? std::nullopt : file.stamp;
    settings::Write({settings::Entry(settings::kLastSentFile, g_lastSentFile),
                     settings::Entry(settings::kLastSentStamp,
                                     g_lastSentStamp ? StampText(*g_lastSentStamp) : "")});
}

void LoadLastSentFile() {
    g_lastSentFile = settings::Read(settings::kLastSentFile);
    // An empty stored stamp, as written when there was none, fails ParseStamp and loads as none.
    g_lastSentStamp = g_lastSentFile.empty() ? std::nullopt
                                             : ParseStamp(settings::Read(settings::kLastSentStamp));
}

std::filesystem::path LibraryFilePath(const std::string& fileName) {
    return std::filesystem::path(g_libraryDir) / fileName;
}

} // namespace tessaloom
