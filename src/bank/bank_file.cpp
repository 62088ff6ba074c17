/*
 * Turns a Bank into the bytes of a dump file and reads one back into it. BankFileBytes lays the 64
 * slots out as consecutive Data Set messages, and SaveBankFile hands those bytes to
 * WriteFileAtomically. LoadBankFile scans the file with PatchFileScanner and copies only whole
 * patches into the slots.
 */
#include "bank/bank_file.h"

#include "base/atomic_file.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>

namespace tessaloom::bank {

protocol::Bytes BankFileBytes(const Bank& bank, protocol::DeviceByte device) {
    // Each BuildDataSetInto call writes one message at the front of `out` and returns its length.
    // The subspan then moves past that message, so the next part of the slot, or the next slot,
    // follows it directly.
    protocol::Bytes bytes(protocol::kDumpFileSize);
    std::span<protocol::Byte> out(bytes);
    for (int s = 0; s < protocol::kBankSlots; ++s) {
        for (int part = 1; part <= protocol::kPartCount; ++part) {
            const std::size_t length =
                protocol::BuildDataSetInto(out, device, protocol::kInternalPatchArea, s, part,
                                           bank.slots[static_cast<std::size_t>(s)]);
            out = out.subspan(length);
        }
    }
    return bytes;
}

BankSaveResult SaveBankFile(const Bank& bank, const std::filesystem::path& path,
                            protocol::DeviceByte device) {
    const protocol::Bytes bytes = BankFileBytes(bank, device);
    std::string error;
    if (!WriteFileAtomically(path, bytes, error))
        return {false, error};
    return {true, {}};
}

BankLoadResult LoadBankFile(Bank& bank, const std::filesystem::path& path) {
    protocol::PatchFileScanner scanner;
    const auto outcome = scanner.Scan(path, {0, protocol::kBankSlots});
    // Both failure returns come before any slot is assigned, so the caller's bank keeps every byte
    // it had.
    if (outcome.status == protocol::PatchFileScanner::Status::CannotOpen)
        return {BankLoadResult::Status::CannotOpen, outcome.error, {}};
    if (outcome.status == protocol::PatchFileScanner::Status::NoRecord)
        return {BankLoadResult::Status::NoRecord, {}, {}};
    // Slots below `whole` take the scanner's bodies and the rest become empty. A file with 40
    // whole patches fills slots 0..39 and empties slots 40..63.
    const std::size_t whole = std::min<std::size_t>(scanner.Count(), protocol::kBankSlots);
    for (std::size_t s = 0; s < protocol::kBankSlots; ++s)
        bank.slots[s] = s < whole ? scanner.Body(s) : protocol::EmptyPatchBody();
    BankLoadResult result{BankLoadResult::Status::Loaded, {}, {}};
    if (outcome.endsInsidePatch && whole < protocol::kBankSlots) {
        // `cut` == `last` only when 63 patches are whole, giving "slot 88 stays empty". With 40
        // whole patches the note reads "slots 61-88 stay empty".
        const std::string cut = protocol::SlotIndex{static_cast<int>(whole)}.Label();
        const std::string last = protocol::SlotIndex{protocol::kBankSlots - 1}.Label();
        result.note = protocol::EndsInsidePatchText(path.filename().string(), whole) +
                      ". Its patch " + cut + " is not whole and was not taken: slot" +
                      (cut == last ? " " + cut + " stays" : "s " + cut + "-" + last + " stay") +
                      " empty.";
    }
    return result;
}

} // namespace tessaloom::bank
