/*
 * Builds a bank for scripts by parsing the command line into an output path, an optional starting
 * bank file, a device ID and an ordered list of --set and --name edits. It then clears a Bank,
 * loads the starting file if one is given, applies each edit in turn and saves the result. Edits
 * run after the load, so they override it, and a later edit of the same slot overrides an earlier
 * one. A malformed edit returns 2, a patch that cannot be copied or a failed save returns 1, and
 * any failure stops the run before OUT is written.
 */
#include "bank_commands.h"

#include "bank/bank.h"
#include "bank/bank_file.h"
#include "printed_name.h"
#include "protocol/patch_file_reader.h"
#include "usage.h"
#include "words.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

namespace tessaloom::cli {

namespace {

constexpr const char* kSlotRule = "slots and patches are 11..88: group 1..8, then number 1..8";

// Returns what ParseSlotDigits makes of `digits`, or nothing after naming the text, the option it
// came from and the slot rule; `what` lets patch numbers share this check and its message.
std::optional<int> Slot(const std::string& digits, const std::string& option,
                        const char* what = "slot") {
    const std::optional<int> slot = bank::ParseSlotDigits(digits);
    if (!slot)
        std::cerr << "unknown " << what << " \"" << digits << "\" in " << option << ": "
                  << kSlotRule << '\n';
    return slot;
}

// Splits "SLOT=VALUE"; reports a missing "=" with the form expected.
std::optional<std::pair<std::string, std::string>>
SlotAssignment(const std::string& value, const std::string& shown, const char* form) {
    // Splits at the first '=', so the value may itself hold one: "--name 11=A=B" gives slot "11"
    // and name "A=B".
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) {
        std::cerr << shown << ": expected " << form << '\n';
        return std::nullopt;
    }
    return std::make_pair(value.substr(0, equals), value.substr(equals + 1));
}

// Copies patch `patchDigits` of `file` into `slot`, as a double-click in the patch list does, but
// a file that cannot be read or lacks the patch is an error here: a script must not get a bank
// that silently differs from what it asked for.
bool SetSlot(Bank& bank, int slot, const std::string& file, const std::string& patchDigits,
             const std::string& option) {
    // The patch number is parsed by the same rule as a slot; the parsed value is then compared
    // with the scanner's count and used as the index passed to Body.
    const std::optional<int> patch = Slot(patchDigits, option, "patch");
    if (!patch)
        return false;
    protocol::PatchFileScanner scanner;
    const auto outcome = scanner.Scan(file, {*patch, 1});
    if (outcome.status == protocol::PatchFileScanner::Status::CannotOpen) {
        std::cerr << CannotReadText(file, outcome.error) << '\n';
        return false;
    }
    if (outcome.status == protocol::PatchFileScanner::Status::NoRecord) {
        std::cerr << NoPatchText(file) << '\n';
        return false;
    }
    // A scan can succeed on a file that holds fewer patches than the one asked for, so the index
    // is checked before Body is read.
    const std::size_t patches = scanner.Count();
    if (static_cast<std::size_t>(*patch) >= patches) {
        std::cerr << PrintedName(file) << " has no patch " << patchDigits << " (it holds "
                  << Patches(patches) << ")\n";
        return false;
    }
    // Replaces the slot's whole content with the chosen patch's body.
    bank.slots[static_cast<std::size_t>(slot)] = scanner.Body(static_cast<std::size_t>(*patch));
    return true;
}

// The name is counted in decoded characters, not UTF-8 bytes, so a multibyte letter counts once;
// an overlong name is refused rather than cut.
bool RenameSlot(Bank& bank, int slot, const std::string& utf8Name, const std::string& option) {
    const std::u32string name = bank::TextFromUtf8(utf8Name);
    if (name.size() > protocol::kPatchNameSize) {
        std::cerr << "bad name in " << option << ": a name has at most " << protocol::kPatchNameSize
                  << " characters\n";
        return false;
    }
    bank::SetSlotName(bank.slots[static_cast<std::size_t>(slot)], bank::StoredName(name));
    return true;
}

} // namespace

int BankCommand(const std::vector<std::string>& args) {
    std::optional<std::string> out;
    std::optional<std::string> load;
    // Used when --device-id is not given; turned into the saved device byte by DeviceByteForId.
    int deviceId = 17;
    // --set and --name in the order given.
    std::vector<std::pair<std::string, std::string>> edits;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // These options consume the next argument; checking for it first makes a trailing "--set"
        // a usage error instead of a read past the end of args.
        const bool valued =
            arg == "--load" || arg == "--set" || arg == "--name" || arg == "--device-id";
        if (valued && i + 1 >= args.size())
            return UsageError("bank: " + arg + " needs a value", "bank");
        if (arg == "--load") {
            load = args[++i];
        } else if (arg == "--set" || arg == "--name") {
            // Only the raw text is kept here; it is parsed after the load, so edit errors come out
            // in command-line order.
            edits.emplace_back(arg, args[i + 1]);
            ++i;
        } else if (arg == "--device-id") {
            char* end = nullptr;
            const long value = std::strtol(args[++i].c_str(), &end, 10);
            // The end check refuses trailing text such as "17x", and the range check refuses "0"
            // and "129" while "128" passes.
            if (args[i].empty() || *end != '\0' || value < 1 || value > 128) {
                std::cerr << "--device-id takes a number from 1 to 128\n";
                return 2;
            }
            deviceId = static_cast<int>(value);
        } else if (arg.rfind("--", 0) == 0) {
            return UsageError("bank: unknown option " + PrintedName(arg), "bank");
        } else if (out) {
            return UsageError("bank takes one OUT; " + PrintedName(arg) + " is one too many",
                              "bank");
        } else {
            out = arg;
        }
    }
    if (!out)
        return UsageError("bank needs OUT", "bank");

    Bank bank;
    // The slots are cleared first, so a bank built without --load starts from cleared slots.
    bank::ClearBankSlots(bank);
    // A load that fails stops the command before any edit, and nothing is saved.
    if (load) {
        const bank::BankLoadResult loaded = bank::LoadBankFile(bank, *load);
        if (loaded.status == bank::BankLoadResult::Status::CannotOpen) {
            std::cerr << CannotReadText(*load, loaded.error) << '\n';
            return kFailureStatus;
        }
        if (loaded.status == bank::BankLoadResult::Status::NoRecord) {
            std::cerr << NoPatchText(*load) << '\n';
            return kFailureStatus;
        }
    }
    for (const auto& [option, value] : edits) {
        const std::string shown = option + " " + value;
        const auto assignment =
            SlotAssignment(value, shown, option == "--name" ? "SLOT=NAME" : "SLOT=FILE:PATCH");
        if (!assignment)
            return 2;
        const std::optional<int> slot = Slot(assignment->first, shown);
        if (!slot)
            return 2;
        if (option == "--name") {
            if (!RenameSlot(bank, *slot, assignment->second, shown))
                return 2;
            continue;
        }
        // The last colon splits file from patch, so a path that holds colons still works:
        // "C:\d\a.syx:12" gives file "C:\d\a.syx" and patch "12".
        const std::size_t colon = assignment->second.rfind(':');
        if (colon == std::string::npos) {
            std::cerr << shown << ": expected SLOT=FILE:PATCH\n";
            return 2;
        }
        // Returns 1 rather than 2: the command line was well formed, but the file did not supply
        // the patch.
        if (!SetSlot(bank, *slot, assignment->second.substr(0, colon),
                     assignment->second.substr(colon + 1), shown))
            return 1;
    }

    // Reached only when every edit succeeded, so OUT is written whole or not at all.
    const bank::BankSaveResult saved =
        bank::SaveBankFile(bank, *out, protocol::DeviceByteForId(deviceId));
    if (!saved.saved) {
        std::cerr << "cannot save " << PrintedName(*out) << ": " << saved.error << '\n';
        return 1;
    }
    return 0;
}

} // namespace tessaloom::cli
