#pragma once

// The banks saved unasked when the program was made to end (a session that logs out) with
// changes in the Bank Builder. Each one is a file of its own in the program's directory, named
// with the date and time it was saved ("recovered-bank-2026-12-17-154210.syx"), never written
// over: two windows ending together, or two ends before the first bank was loaded again, keep
// every bank. A start names every recovered bank that has not been loaded in the Bank Builder
// (also one an earlier version saved under its one name, "recovered-bank.syx").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::ui {

struct RecoveredBankSave {
    bool saved = false;
    std::filesystem::path path; // the file written, or the name tried last
    std::string error;          // the system's reason when !saved
};

// Writes `bytes` as a new recovered bank in `directory`, named with the local time `now`; a name
// already taken gets "-2", "-3", ... before its extension.
RecoveredBankSave SaveRecoveredBank(const std::filesystem::path& directory,
                                    std::span<const std::uint8_t> bytes,
                                    std::chrono::system_clock::time_point now);

// The recovered banks of `directory` not loaded yet, oldest first.
std::vector<std::filesystem::path> RecoveredBanksNotLoaded(const std::filesystem::path& directory);

// Notes that the bank at `path` was loaded in the Bank Builder: a recovered bank of `directory` is
// then no longer named at a start. Any other file changes nothing.
void NoteBankLoaded(const std::filesystem::path& directory, const std::filesystem::path& path);

} // namespace tessaloom::ui
