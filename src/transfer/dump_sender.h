#pragma once

// Sending a dump file: the whole messages of the file named by the library view go to the
// instrument as the file holds them, one at a time, with the pause of the timing setting after
// each. A message that is not whole (a download cut short, bytes of no message) never goes out: at
// the instrument's input it would run into the next one. The instrument stores what they hold as it
// arrives, whichever block of its memory that is (patches, performances, the system settings, the
// rhythm setup, a card's); afterwards the file is the last-sent file and patch 11 is selected.

#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"
#include "transfer/transfer_control.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::transfer {

// Length of the message that starts at `pos`: up to and including the next 0xF7, or to the end
// of the image when no 0xF7 follows. Nothing but the 0xF7s is looked at: for images of whole
// messages, as a send keeps of a file (SplitMessages finds them).
std::size_t MessageLengthAt(std::span<const protocol::Byte> image, std::size_t pos);

// Why a file with nothing for the instrument's memory is not sent (a text file, an empty file).
std::string NoPatchRecordText(const std::filesystem::path& file);

// Which bytes of one block of the memory a file's messages write.
struct BlockCoverage {
    const protocol::MemoryBlock* block = nullptr;
    std::vector<bool> written; // one for each byte of the block
    bool Whole() const;
};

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
    // Every block the instrument takes data for, internal patches and the temporary patch
    // included, in address order.
    std::vector<BlockCoverage> blocks;
    // The patches (0..63, -1 the temporary one) with a message whose checksum is wrong.
    std::vector<int> damaged;
    // The other blocks (performances, the system, a rhythm setup, a card's patches) with such a
    // message, in address order.
    std::vector<const protocol::MemoryBlock*> damagedBlocks;
    // Something in the file is for the instrument's memory: a patch the reader finds, or a Data
    // Set that the instrument takes.
    bool WritesMemory() const;
};
SendPlan PlanSend(const protocol::SysexMessages& file);

// What the send replaces: "Internal patches 11-48 will be replaced.", "The temporary patch will be
// replaced.", and the patches of which it writes only part. A file that writes more than patches
// names every kind of block in the memory's order: "The system settings, performances 1-16,
// internal patches 11-88 and the rhythm setup will be replaced.", the card's as "card performances
// 1-16, card patches 11-88 and the card rhythm setup", and "... will be replaced in part." for
// blocks it writes only part of.
std::string ReplacedText(const SendPlan& plan);
// How a block is named in the program's messages: "the system settings", "performance P03",
// "patch 11", "the temporary patch", "the rhythm setup", "card performance P03", "card patch 11",
// "the card rhythm setup".
std::string BlockNoun(const protocol::MemoryBlock& block);

// "a", "a and b", "a, b and c".
std::string JoinedList(const std::vector<std::string>& items);

// The blocks named kind by kind in the memory's order, as the send question names them: "the
// system settings", "performances 1-4, 7", "card patches 11-18"; "" for none.
std::string BlockListText(std::vector<const protocol::MemoryBlock*> blocks);

// The blocks other than the internal and temporary patches (DamagedPatches of dump_verifier.h
// gives those) with a Data Set of `image` that the instrument ignores, its checksum wrong or a data
// byte above 7F; in address order. `image` holds whole messages back to back.
std::vector<const protocol::MemoryBlock*> DamagedOtherBlocks(std::span<const protocol::Byte> image);

// The messages of a file that the instrument will ignore: DamagedMessagesText (dump_verifier.h)
// when only patches have such messages, other blocks named after them by BlockNoun ("the file's
// messages for patch 11 and performance P03 have wrong checksums (the instrument ignores them)").
std::string DamagedText(const std::vector<int>& patches,
                        const std::vector<const protocol::MemoryBlock*>& others);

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
