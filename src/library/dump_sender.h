#pragma once

// Sending a dump file: the file named by the library view goes to the instrument byte for byte,
// one message at a time, with the pause of the timing setting after each. The instrument stores
// the patches as they arrive; afterwards the file is the last-sent file and patch 11 is selected.

#include "library/transfer_control.h"
#include "protocol/sysex_layout.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace tessaloom::library {

// Length of the message that starts at `pos`: up to and including the next 0xF7, or to the end
// of the image when no 0xF7 follows. Nothing but the 0xF7s is looked at, so bytes between an
// 0xF7 and the next 0xF0 go out at the front of the next message.
std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos);

// Why a file without a single patch record is not sent (a text file, an empty file).
std::string NoPatchRecordText(const std::filesystem::path& file);

// Sends one message cut from a file (the SysEx buffer points at it, so a message longer than its
// data area goes out whole), waits for its done notice and then the pause after it. False when the
// transfer has to end: a failure has been shown, or a stop was asked for.
bool SendMessageAndPause(TransferControl& control, std::span<const protocol::Byte> message);

// What a send needs beyond its file: the MIDI settings of the moment it started, fixed for its
// whole run.
struct SendOptions {
    // Read every patch back afterwards and write again those that differ (dump_verifier.h). The
    // MIDI input must be open and started (the command opens it); it is closed at the end.
    bool verify = false;
    // The device byte of the requests that read the patches back.
    protocol::DeviceByte device = protocol::kFactoryDeviceByte;
    // The channel (1..16) of the Program Change that ends the send.
    int channel = 1;
};

// The sending thread's work, from reading the file to the last-sent file. Only a send that ran to
// its end (and, when asked for, was verified) makes the file the last-sent one; after any other
// the instrument's contents are not known, and the last-sent file is cleared.
void RunDumpSender(TransferControl& control, const std::filesystem::path& path,
                   const SendOptions& options = {});

} // namespace tessaloom::library
