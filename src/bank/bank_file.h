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
    // After a Load of a file cut short inside a patch: which patch was left out and which slots
    // stay empty. Empty otherwise.
    std::string note;
};

// Fills slot s with the file's patch s as the patch list lists it (record s of a dump, whatever
// patch its messages are addressed to). Only whole patches are taken: a patch whose later parts
// the file does not hold (a download cut short) is not, and its slot stays empty ("<None>"), as
// do the slots past the file's last patch; patches past the 64th are not read. A file that cannot
// be read, or holds no patch record, leaves every slot untouched.
BankLoadResult LoadBankFile(Bank& bank, const std::filesystem::path& path);

} // namespace tessaloom::bank
