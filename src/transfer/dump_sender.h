#pragma once

// Sending a dump file: the whole messages of the file named by the library view go to the
// instrument as the file holds them, one at a time, with the pause of the timing setting after
// each. A message that is not whole (a download cut short, bytes of no message) never goes out: at
// the instrument's input it would run into the next one. The instrument stores the patches as they
// arrive; afterwards the file is the last-sent file and patch 11 is selected.

#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"
#include "transfer/transfer_control.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::transfer {

// Length of the message that starts at `pos`: up to and including the next 0xF7, or to the end
// of the image when no 0xF7 follows. Nothing but the 0xF7s is looked at: for images of whole
// messages, as a send keeps of a file (SplitMessages finds them).
std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos);

// Why a file without a single patch record is not sent (a text file, an empty file).
std::string NoPatchRecordText(const std::filesystem::path& file);

// What a send of a file puts on the wire and what it replaces in the instrument, known before
// anything goes out.
struct SendPlan {
    // The file's whole messages, in its order: the only ones sent. They point into the file's
    // messages the plan was made of.
    std::vector<std::span<const protocol::Byte>> messages;
    protocol::MessageSplit leftOut;
    bool endsInsidePatch = false;
    std::size_t wholePatches = 0; // the patches the file lists
    // The bytes of the internal patches its messages write (those the instrument takes).
    BytesWritten internal{};
    bool temporary = false; // it writes the temporary patch
    // The patches (0..63, -1 the temporary one) with a message whose checksum is wrong.
    std::vector<int> damaged;
};
SendPlan PlanSend(const protocol::SysexMessages& file);

// What the send replaces: "Internal patches 11-48 will be replaced.", "The temporary patch will be
// replaced.", and the patches of which it writes only part.
std::string ReplacedText(const SendPlan& plan);
// What the send leaves out, FILE as the file's name ("FILE ends inside patch 57: 38 whole patches;
// its cut-off last message is not sent."); empty when every byte is part of a whole message.
std::string LeftOutText(const std::string& file, const SendPlan& plan);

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

} // namespace tessaloom::transfer
