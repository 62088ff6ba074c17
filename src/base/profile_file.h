#pragma once

// The settings file: INI sections of key=value lines. Reads behave like the classic profile
// functions the settings format comes from: section and key names match without regard to case,
// a key present with an empty value gives "", an integer is the leading decimal number of the text
// ("17abc" gives 17, text without digits gives 0), and a missing file, section or key gives the
// caller's default. A write changes or adds one line and keeps the rest of the file as it was.

#include <filesystem>
#include <mutex>
#include <string>

namespace tessaloom {

class ProfileFile {
public:
    ProfileFile() = default;
    explicit ProfileFile(std::filesystem::path path) : m_path(std::move(path)) {}

    void SetPath(std::filesystem::path path);
    std::filesystem::path Path() const;

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) const;
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
    // Failures are not reported to callers: false tells only the tests.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& key, int value);

private:
    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
};

// The program's settings file ("tessaloom.ini" in the program's own directory).
extern ProfileFile g_profile;

// Leading decimal number of a text: blanks skipped, an optional sign, digits up to the first other
// character; 0 without digits.
int LeadingInteger(const std::string& text);

} // namespace tessaloom
