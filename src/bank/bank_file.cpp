#include "bank/bank_file.h"

#include "protocol/patch_file_reader.h"

#include <QFile>
#include <QSaveFile>

namespace tessaloom::bank {

protocol::Bytes BankFileBytes(const Bank& bank) {
    protocol::Bytes bytes(protocol::kDumpFileSize);
    std::span<protocol::Byte> out(bytes);
    for (int s = 0; s < protocol::kBankSlots; ++s) {
        for (int part = 1; part <= protocol::kPartCount; ++part) {
            const std::size_t length =
                protocol::BuildDataSetInto(out, protocol::kInternalPatchArea, s, part,
                                           bank.slots[static_cast<std::size_t>(s)]);
            out = out.subspan(length);
        }
    }
    return bytes;
}

BankSaveResult SaveBankFile(const Bank& bank, const std::filesystem::path& path) {
    // The device byte is taken now, before anything touches the disk.
    const protocol::Bytes bytes = BankFileBytes(bank);
    QSaveFile file(QFile::decodeName(path.c_str()));
    // Unbuffered, so a write error (a full disk) shows at the write, with its reason: commit()
    // closes the file first, and closing forgets the reason. A write that stops short is asked
    // for the rest, which then fails with the system's reason. The new file is discarded when
    // `file` goes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString().toStdString()};
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const qint64 size = static_cast<qint64>(bytes.size());
    for (qint64 written = 0; written < size;) {
        const qint64 n = file.write(data + written, size - written);
        if (n <= 0)
            return {false, file.errorString().toStdString()};
        written += n;
    }
    if (!file.commit())
        return {false, file.errorString().toStdString()};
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
