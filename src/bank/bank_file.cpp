#include "bank/bank_file.h"

#include "base/atomic_file.h"
#include "protocol/patch_file_reader.h"

namespace tessaloom::bank {

protocol::Bytes BankFileBytes(const Bank& bank, protocol::DeviceByte device) {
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
    if (outcome.status == protocol::PatchFileScanner::Status::CannotOpen)
        return {BankLoadResult::Status::CannotOpen, outcome.error};
    if (outcome.status == protocol::PatchFileScanner::Status::NoRecord)
        return {BankLoadResult::Status::NoRecord, {}};
    for (std::size_t s = 0; s < protocol::kBankSlots; ++s)
        bank.slots[s] = scanner.Body(s);
    return {BankLoadResult::Status::Loaded, {}};
}

} // namespace tessaloom::bank
