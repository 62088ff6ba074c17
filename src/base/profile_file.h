#pragma once

// The settings file: INI sections of key=value lines. Reads behave like the classic profile
// functions the settings format comes from: section and key names match without regard to case,
// a key present with an empty value gives "", an integer is the leading decimal number of the text
// ("17abc" gives 17, text without digits gives 0), and a missing file, section or key gives the
// caller's default. A write changes or adds one line and keeps the rest of the file as it was.
//
// Values are written escaped, so that no value (a file name holding a line end, say) can start a
// line of its own and so set another key: a backslash becomes "\\", a tab, CR and LF "\t",
// "\r", "\n", any other control character, a byte that is no part of valid UTF-8 and a space at
// either end "\xHH". Reads undo it, so a value comes back byte for byte as it was written. A
// backslash before anything else is read as it stands (a value a user typed by hand).
//
// The file is read only when it is a regular file of at most 1 MiB: anything else (a FIFO, a link
// to a device, a huge file) is ignored with one line on stderr, the defaults apply, and it is not
// overwritten. A write goes through the program's atomic writer (whole or not at all, through a
// symbolic link to the file it names).

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

namespace tessaloom {

inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// One value to store: WriteValues stores several in one replacement of the file.
struct ProfileEntry {
    std::string section;
    std::string key;
    std::string value;
};

class ProfileFile {
public:
    // Told of the first failed write to the file SetPath named last, with the text to show (outside
    // the file's lock); returns true when it told the user. A failure it did not tell stays for
    // TakeUntoldWriteFailure().
    using FailureReport = std::function<bool(const std::string&)>;

    ProfileFile() = default;
    explicit ProfileFile(std::filesystem::path path) : m_path(std::move(path)) {}

    void SetPath(std::filesystem::path path);
    std::filesystem::path Path() const;

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) const;
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
    // False when the value was not written; the first failure of a run is reported (see
    // SetFailureReport), a file left alone because it is no settings file is not.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& key, int value);
    // Every entry in one write of the file: a program killed meanwhile leaves all of them or
    // none. True also for no entries (nothing is written then).
    bool WriteValues(const std::vector<ProfileEntry>& entries);

    void SetFailureReport(FailureReport report);
    // The text of a failed write that nobody was told of yet, once; empty otherwise.
    std::string TakeUntoldWriteFailure();

private:
    // The file's text; none when it exists but is no settings file (said once on stderr).
    std::optional<std::string> ReadTextLocked() const;

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
    mutable bool m_strangeFileTold = false;
    FailureReport m_report;
    bool m_failed = false;
    std::string m_untoldFailure;
};

// The program's settings file ("tessaloom.ini" in the program's own directory).
extern ProfileFile g_profile;

// Leading decimal number of a text: blanks skipped, an optional sign, digits up to the first other
// character; 0 without digits.
int LeadingInteger(const std::string& text);

// The rules of the file on its text, without the disk.
namespace profile {
// The value of `key` in `section`; none when either is missing.
std::optional<std::string> Lookup(std::string_view text, const std::string& section,
                                  const std::string& key);
// The text with `key` of `section` set to `value`: its line changed, or a new line after the
// section's last key, or a new section at the end; every other line and the line ends as they
// were.
std::string WithValue(std::string_view text, const std::string& section, const std::string& key,
                      const std::string& value);
// A value as it is written into a line, and back (see the top of this file).
std::string EscapeValue(std::string_view value);
std::string UnescapeValue(std::string_view stored);
} // namespace profile

} // namespace tessaloom
