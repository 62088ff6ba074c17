/*
 * Saves recovered banks as new files named by the local time, lists those of a directory not
 * loaded yet, and remembers loaded ones. The loaded names live in one settings value joined by
 * '/': RecoveredBanksNotLoaded reads it and drops names whose files are gone, and NoteBankLoaded
 * appends to it. SaveRecoveredBank writes each bank under a fresh name and moves on to a numbered
 * one only when the name is taken.
 */
#include "app/recovered_banks.h"

#include "base/atomic_file.h"
#include "base/settings_keys.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace tessaloom::ui {

namespace {

constexpr std::string_view kPrefix = "recovered-bank-";
constexpr std::string_view kExtension = ".syx";
// No end can come this often within one second; past it, something else is wrong.
constexpr int kMaxSameSecond = 100;

// Earlier versions saved every recovered bank under this one name; one left by them is named too.
constexpr std::string_view kEarlierName = "recovered-bank.syx";

bool IsRecoveredBankName(const std::string& name) {
    // Something must stand between prefix and extension, so "recovered-bank-.syx" alone is not a
    // recovered bank.
    return name == kEarlierName || (name.size() > kPrefix.size() + kExtension.size() &&
                                    name.starts_with(kPrefix) && name.ends_with(kExtension));
}

// The file names of the recovered banks loaded so far, as stored: separated by '/', which no
// file name holds.
std::vector<std::string> LoadedNames() {
    std::vector<std::string> names;
    const std::string stored = settings::Read(settings::kRecoveredBanksLoaded);
    // Empty pieces are skipped: "a//b" gives "a" (at 0, slash 1), nothing (slash 2 is not past at
    // 2), then "b" (no slash found, so slash is 4).
    for (std::size_t at = 0; at < stored.size();) {
        const std::size_t slash = std::min(stored.find('/', at), stored.size());
        if (slash > at)
            names.push_back(stored.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

void StoreLoadedNames(const std::vector<std::string>& names) {
    std::string stored;
    for (const std::string& name : names)
        stored += (stored.empty() ? "" : "/") + name;
    settings::Write(settings::kRecoveredBanksLoaded, stored);
}

std::string TimeText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The format yields 17 characters, so 32 leaves room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

} // namespace

RecoveredBankSave SaveRecoveredBank(const std::filesystem::path& directory,
                                    std::span<const std::uint8_t> bytes,
                                    std::chrono::system_clock::time_point now) {
    RecoveredBankSave result;
    const std::string stem = std::string(kPrefix) + TimeText(now);
    const std::string taken = SystemErrorText(EEXIST);
    // Trace: n=1 tries "recovered-bank-<time>.syx", n=2 tries "...-2.syx". Only the error text of
    // EEXIST goes on to the next number. After 100 taken names the result holds the last path
    // tried and its error.
    for (int n = 1; n <= kMaxSameSecond; ++n) {
        result.path =
            directory / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(kExtension));
        result.saved = WriteNewFileAtomically(result.path, bytes, result.error);
        if (result.saved || result.error != taken)
            return result;
    }
    return result;
}

std::vector<std::filesystem::path> RecoveredBanksNotLoaded(const std::filesystem::path& directory) {
    const std::vector<std::string> loaded = LoadedNames();
    std::vector<std::string> stillThere;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!IsRecoveredBankName(name) || !it->is_regular_file(typeError))
            continue;
        // A loaded name still on disk is kept for the stored list; every other bank is collected
        // with its write time.
        if (std::find(loaded.begin(), loaded.end(), name) != loaded.end())
            stillThere.push_back(name);
        else
            found.emplace_back(it->last_write_time(typeError), it->path());
    }
    // By age; two saved within one second have their times of writing apart.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> banks;
    for (auto& bank : found)
        banks.push_back(std::move(bank.second));
    // Names of banks deleted since are forgotten.
    if (stillThere.size() != loaded.size())
        StoreLoadedNames(stillThere);
    return banks;
}

void NoteBankLoaded(const std::filesystem::path& directory, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    // A bare file name has an empty parent, compared as "." (the current directory). If the check
    // fails with an error, equivalent returns false and nothing is noted.
    if (!IsRecoveredBankName(name) ||
        !std::filesystem::equivalent(path.parent_path().empty() ? "." : path.parent_path(),
                                     directory, ec))
        return;
    std::vector<std::string> loaded = LoadedNames();
    // A name already listed is not stored twice.
    if (std::find(loaded.begin(), loaded.end(), name) != loaded.end())
        return;
    loaded.push_back(name);
    StoreLoadedNames(loaded);
}

} // namespace tessaloom::ui
