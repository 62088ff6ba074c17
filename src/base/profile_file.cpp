/*
 * Reads and edits the settings, an INI-style text file of [section] headers and key=value lines.
 * Every Get reads the whole file again under m_mutex, finds the key and unescapes its value; every
 * write reads it, rewrites lines in memory with WithValue and replaces the file through
 * WriteFileAtomically. Section and key names match without regard to ASCII case, and values are
 * escaped so control bytes, invalid UTF-8 and spaces at either end survive the trimming of a read.
 * A file that cannot be read is reported once on stderr, gives the defaults and is never written;
 * a failed write is reported once to the callback or kept for TakeUntoldWriteFailure.
 */
#include "base/profile_file.h"

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "base/utf8.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaloom {

ProfileFile g_profile;

namespace {

// Spaces, tabs and CRs go from both ends; a line of nothing else becomes empty.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // Bytes go through unsigned char first, as tolower needs for bytes above 0x7F.
               return std::tolower(x) == std::tolower(y);
           });
}

// The text's lines without their line ends, as views into it.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line))
            return;
        // A last line without a newline is still visited, and a final newline adds no empty line:
        // "a\nb" and "a\nb\n" both give "a" and "b".
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    }
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&lines](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// The line end the file uses: a file written on Windows keeps its CR LF when a line changes.
const char* LineEndOf(std::string_view text) {
    const std::string_view first = text.substr(0, text.find('\n'));
    // Only the first line decides; text without a CR there, or empty text, gets "\n".
    return !first.empty() && first.back() == '\r' ? "\r\n" : "\n";
}

std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = Trim(line);
    // "[ Main ] x" names "Main": the name ends at the first ']' and is trimmed, and anything after
    // it is ignored.
    if (t.size() >= 2 && t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string_view::npos)
            return Trim(t.substr(1, close - 1));
    }
    return std::nullopt;
}

// Key and value of a key=value line; none for comments and other lines.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    const std::string_view t = Trim(line);
    // A line starting with ';' is a comment even if it holds '='.
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    // Split at the first '=', so a value may itself contain '='.
    return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

// The length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const std::optional<Utf8Char> c = DecodeUtf8(text);
    return c ? c->length : 0;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
        // Capped at INT_MAX + 1 so that "-2147483648" comes out exact and a long run of digits
        // cannot overflow; "  -42abc" gives -42, "abc" gives 0, "99999999999" gives INT_MAX.
        value = std::min<long long>(value, static_cast<long long>(INT_MAX) + 1);
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

namespace profile {

// Gives the stored value still escaped, from the first matching key; a section name seen twice
// counts in each of its places.
std::optional<std::string> Lookup(std::string_view text, const std::string& section,
                                  const std::string& key) {
    bool inSection = false;
    std::optional<std::string> found;
    ForEachLine(text, [&](std::string_view line) {
        if (auto name = SectionName(line)) {
            inSection = SameName(*name, section);
            return true;
        }
        if (!inSection)
            return true;
        if (auto kv = KeyValue(line); kv && SameName(kv->first, key)) {
            found = std::string(kv->second);
            // Returning false ends ForEachLine, so a later duplicate key is never seen.
            return false;
        }
        return true;
    });
    return found;
}

std::string WithValue(std::string_view text, const std::string& section, const std::string& key,
                      const std::string& value) {
    // Only the first section of the name is searched and edited: the loop breaks at the next
    // section header after it.
    std::vector<std::string> lines = SplitLines(text);
    const char* const lineEnd = LineEndOf(text);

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
                // A new key goes after the section's last key line, not after trailing blanks or
                // comments: adding y=2 to "[A]\nx=1\n\n[B]" gives "[A]\nx=1\ny=2\n\n[B]".
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = KeyValue(lines[i])) {
            if (SameName(kv->first, key)) {
                // Keeps the key as spelled in the file, but drops the spaces around '=': "Port =
                // 3" becomes "Port=value".
                std::string changed = std::string(kv->first) + "=" + value;
                lines[i] = std::move(changed);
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
            // A section not in the file is appended at its end with the one key.
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + lineEnd;
    return out;
}

std::string EscapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F ||
                   (byte == ' ' && (i == 0 || i + 1 == value.size()))) {
            // A space at either end would be lost to the trimming of a read.
            AppendHexEscape(out, byte);
        } else if (const std::size_t length = Utf8SequenceLength(value.substr(i)); length == 0) {
            // A byte that starts no valid UTF-8 sequence is escaped alone, so a lone 0xFF becomes
            // "\xFF" and the file stays UTF-8.
            AppendHexEscape(out, byte);
        } else {
            // A valid multibyte character is copied whole and skipped past at once.
            out.append(value.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}

std::string UnescapeValue(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (stored[i] != '\\' || i + 1 == stored.size()) {
            out += stored[i];
            continue;
        }
        const char next = stored[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < stored.size() && HexDigit(stored[i + 2]) >= 0 &&
                   HexDigit(stored[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(stored[i + 2]) * 16 + HexDigit(stored[i + 3]));
            i += 3;
        } else {
            // An unknown escape such as "\q" keeps its backslash; the 'q' follows as a plain byte.
            out += stored[i];
        }
    }
    return out;
}

} // namespace profile

void ProfileFile::SetPath(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
    // A new path gets its own one-time stderr message and its own failure report.
    m_strangeFileTold = false;
    m_failed = false;
    m_untoldFailure.clear();
}

std::filesystem::path ProfileFile::Path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

// The caller holds m_mutex, which m_strangeFileTold relies on. A missing file reads as empty, so
// defaults apply and the first write creates it; the other outcomes give none.
std::optional<std::string> ProfileFile::ReadTextLocked() const {
    const RegularFileRead file = ReadRegularFile(m_path, kMaxSettingsFileSize);
    switch (file.status) {
    case RegularFileRead::Status::Read:
        return std::string(file.bytes.begin(), file.bytes.end());
    case RegularFileRead::Status::Missing:
        return std::string();
    case RegularFileRead::Status::NotRegular:
    case RegularFileRead::Status::TooLarge:
    case RegularFileRead::Status::CannotRead:
        break;
    }
    if (!m_strangeFileTold) {
        m_strangeFileTold = true;
        std::fprintf(stderr,
                     "%s: %s; the settings file is ignored and left as it is, the default "
                     "settings apply\n",
                     m_path.c_str(), file.error.c_str());
    }
    return std::nullopt;
}

std::string ProfileFile::GetString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    std::lock_guard lock(m_mutex);
    const auto text = ReadTextLocked();
    const auto value = text ? profile::Lookup(*text, section, key) : std::nullopt;
    // The default is used only when the key is absent or the file unreadable; a key with an empty
    // value gives "".
    return value ? profile::UnescapeValue(*value) : defaultValue;
}

int ProfileFile::GetInt(const std::string& section, const std::string& key,
                        int defaultValue) const {
    std::lock_guard lock(m_mutex);
    const auto text = ReadTextLocked();
    const auto value = text ? profile::Lookup(*text, section, key) : std::nullopt;
    // A stored value that is not a number gives 0, not the default.
    return value ? LeadingInteger(profile::UnescapeValue(*value)) : defaultValue;
}

bool ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    return WriteValues({{section, key, value}});
}

bool ProfileFile::WriteValues(const std::vector<ProfileEntry>& entries) {
    // Nothing to write is a success without reading the file.
    if (entries.empty())
        return true;
    std::string failure;
    FailureReport report;
    {
        std::lock_guard lock(m_mutex);
        const auto text = ReadTextLocked();
        // An unreadable file is never overwritten, and this failure is not reported to the
        // callback.
        if (!text)
            return false;
        std::string changed = *text;
        // Entries apply in order, so a key listed twice ends with its last value.
        for (const ProfileEntry& entry : entries)
            changed = profile::WithValue(changed, entry.section, entry.key,
                                         profile::EscapeValue(entry.value));
        std::string error;
        if (WriteFileAtomically(
                m_path,
                std::span(reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size()),
                error))
            return true;
        // Only the first failed write since SetPath is reported; later ones just return false.
        if (m_failed)
            return false;
        m_failed = true;
        failure = "The settings could not be saved to \"" + m_path.string() + "\": " + error +
                  ".\n\nThe choices made since the program started will be lost when it ends. "
                  "Make room on the disk or make the folder writable to keep them.";
        // The callback is copied so it runs after the lock is released: a report that shows a
        // dialog or writes settings cannot deadlock on m_mutex.
        report = m_report;
    }
    // With no callback, or one that returns false, the message is kept until
    // TakeUntoldWriteFailure asks for it.
    const bool told = report && report(failure);
    if (!told) {
        std::lock_guard lock(m_mutex);
        m_untoldFailure = failure;
    }
    return false;
}

bool ProfileFile::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

void ProfileFile::SetFailureReport(FailureReport report) {
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

std::string ProfileFile::TakeUntoldWriteFailure() {
    std::lock_guard lock(m_mutex);
    // Taking the message empties it, so each failure is handed out once.
    return std::exchange(m_untoldFailure, std::string());
}

} // namespace tessaloom
