#pragma once

// A bank on disk is an ordinary dump file: 64 records addressed to the instrument's internal
// patches 0..63, exactly what a receive from the instrument writes. So a saved bank is at once a
// library file: listed, searched and sent like any other.

#include "bank/bank.h"

#include <filesystem>
#include <string>

namespace tessaloom::bank {

// The 192 Data Set messages of a bank, slot by slot and part by part, each addressed to internal
// patch s, with `device` as their device byte and fresh checksums. Built in a buffer of the
// caller's own: the program's one SysEx buffer is not involved, so a transfer that holds it
// cannot make a save lose a message.
protocol::Bytes BankFileBytes(const Bank& bank, protocol::DeviceByte device);

struct BankSaveResult {
    bool saved = false;
    std::string error; // the system's reason when !saved
};

// Writes the bank's messages, with `device` as their device byte, to `path` whole or not at all:
// the bytes go to a new file beside the target, which replaces the target only once every byte is
// written and flushed. On any failure (a missing or read-only directory, a full disk) an existing
// file is left as it was.
BankSaveResult SaveBankFile(const Bank& bank, const std::filesystem::path& path,
                            protocol::DeviceByte device);

struct BankLoadResult {
    enum class Status { Loaded, CannotOpen, NoRecord };
    Status status = Status::CannotOpen;
    std::string error; // the system's reason, for CannotOpen
};

// Fills every slot s from record s of the file, whatever patch its messages are addressed to.
// Slots past the file's last record get what the reader gives at the end of a file (a name of
// spaces, parameters 0); records past the 64th are not read. A file that cannot be read, or
// holds no patch record, leaves every slot untouched.
BankLoadResult LoadBankFile(Bank& bank, const std::filesystem::path& path);

} // namespace tessaloom::bank
