#include "base/profile_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace tessaloom {

ProfileFile g_profile;

namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The line end the file uses: a file written on Windows keeps its CR LF when a line changes.
const char* LineEndOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    return in && !first.empty() && first.back() == '\r' ? "\r\n" : "\n";
}

std::optional<std::string> SectionName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string::npos)
            return Trim(t.substr(1, close - 1));
    }
    return std::nullopt;
}

// Key and value of a key=value line; none for comments and other lines.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

std::optional<std::string> Lookup(const std::filesystem::path& path, const std::string& section,
                                  const std::string& key) {
    bool inSection = false;
    for (const std::string& line : ReadLines(path)) {
        if (auto name = SectionName(line)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = KeyValue(line); kv && SameName(kv->first, key))
            return kv->second;
    }
    return std::nullopt;
}

} // namespace

int LeadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        value = std::min<long long>(value, static_cast<long long>(INT_MAX) + 1);
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void ProfileFile::SetPath(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

std::filesystem::path ProfileFile::Path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

std::string ProfileFile::GetString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    std::lock_guard lock(m_mutex);
    return Lookup(m_path, section, key).value_or(defaultValue);
}

int ProfileFile::GetInt(const std::string& section, const std::string& key,
                        int defaultValue) const {
    std::lock_guard lock(m_mutex);
    const auto value = Lookup(m_path, section, key);
    return value ? LeadingInteger(*value) : defaultValue;
}

bool ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines = ReadLines(m_path);
    const char* const lineEnd = LineEndOf(m_path);

    // Find the section and, inside it, the key; remember where the section's last
    // key line stands so a new key goes right after it.
    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> insertAt;
    bool inSection = false;
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto name = SectionName(lines[i])) {
            if (inSection)
                break;
            inSection = SameName(*name, section);
            if (inSection) {
                sectionLine = i;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = KeyValue(lines[i])) {
            if (SameName(kv->first, key)) {
                lines[i] = kv->first + "=" + value;
                done = true;
            } else {
                insertAt = i + 1;
            }
        }
    }
    if (!done) {
        if (sectionLine) {
            lines.insert(lines.begin() + static_cast<long>(*insertAt), key + "=" + value);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        }
    }

    // Write beside the file and rename over it, so an interrupted write never leaves half a
    // settings file behind.
    std::filesystem::path temp = m_path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << lineEnd;
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, m_path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

bool ProfileFile::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

} // namespace tessaloom
