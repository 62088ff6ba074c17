#pragma once

// Receiving a bulk dump: the instrument's 64 internal patches, its whole memory or its memory
// card's are asked for block by block, each block in the Data Sets the instrument sends it in.
// Each answer that is the instrument's Data Set for the piece asked for is appended unchanged to a
// new file, which takes the target's place only once every piece is in.

#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"
#include "transfer/dump_writer.h"
#include "transfer/transfer_control.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tessaloom::transfer {

// Attempts at one part whose answers keep coming back wrong (or, once the instrument has answered
// at all, do not come back).
inline constexpr int kMaxAttemptsPerPart = 10;
// The most Data Sets one answer is taken in. The instrument puts at most 256 data bytes in one,
// and no block the program asks for is larger than that; the room to spare takes an instrument
// (or a MIDI interface) that cuts its answers smaller.
inline constexpr int kMaxAnswerPieces = 8;

// The message shown when a part never came back right; `lastProblem` says how the last attempt
// went wrong.
std::string PartFailedText(int patch, int part, const std::string& lastProblem);
// The same for a block of the instrument's memory named by `what` ("patch 23, part 2").
std::string NoGoodAnswerText(const std::string& what, const std::string& lastProblem);

// Shown when the instrument answers for its own memory but not for the card's.
extern const char* const kNoCardText;

// Asks the instrument for blocks of its memory, one Data Request at a time, as a receive and the
// check of a send both do. The answer may come as one Data Set or as several (at most
// kMaxAnswerPieces) whose addresses follow each other from the one asked for; each must be the
// instrument's, from the device asked, with a right checksum, and together they must hold exactly
// the bytes asked for. The time-out counts from the request and again from each Data Set that
// comes. A block whose answer comes back wrong (another device on the cable, a message damaged on
// the way, an answer that stops short) or, once the instrument has answered at all, not at all is
// asked for again, at most kMaxAttemptsPerPart times. The MIDI input must be open and started, and
// the transfer's events installed for receiving.
class AnswerReader {
public:
    explicit AnswerReader(TransferControl& control);
    ~AnswerReader();
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // The instrument's answer to `request` (a 15-byte Data Request), checked against it, as the
    // one Data Set of the whole block (an answer in several is joined into one, with its own
    // checksum); valid until the next call. None when the transfer has to end: Error() then says
    // why, and is empty after a stop. `what` names the block in the message of a block that never
    // came back right.
    std::optional<std::span<const protocol::Byte>> Read(std::span<const protocol::Byte> request,
                                                        const std::string& what);
    // Until the next answer comes, a request that gets none ends the transfer with `text`, as the
    // first request of a transfer ends with the not-responding message: for an area of the
    // memory that may not be there.
    void TreatSilenceAs(const std::string& text);
    // When the last answer came in; the pause after it counts from there.
    TransferControl::Clock::time_point AnsweredAt() const { return m_answeredAt; }
    const std::string& Error() const { return m_error; }

    // After a stop while answer buffers are still queued at the input: a reset hands them back,
    // so the driver is done with them before they are released.
    void HandBackQueuedBuffer();

private:
    enum class Attempt { Answered, TimedOut, Stop };
    struct AnswerBuffers;

    // Answered: the answer is in m_joined, or m_problem says what is wrong with it.
    Attempt Ask(std::span<const protocol::Byte> request);
    Attempt Collect(std::span<const protocol::Byte> request);
    // Takes in the filled buffers not yet looked at, in order, until the answer is whole or
    // wrong; true then.
    bool TakeFilledPieces(std::span<const protocol::Byte> request);
    void TakeBackQueuedBuffers();

    TransferControl& m_control;
    std::unique_ptr<AnswerBuffers> m_answer;
    protocol::Bytes m_joined;
    std::string m_problem;
    TransferControl::Clock::time_point m_answeredAt;
    bool m_queued = false;
    bool m_answeredOnce = false;
    std::string m_silenceText;
    std::string m_error;
};

// The blocks a receive of `scope` writes to its file, in address order.
std::span<const protocol::MemoryBlock> ReceivedBlocks(ReceiveScope scope);
// The requests a receive of `scope` sends, one step of its progress each: one per Data Set of
// every block, and for a card the request for the system settings that goes first.
int ReceiveRequestCount(ReceiveScope scope);

// The receiving thread's work: the requests, each with `device` as its device byte, the answers
// written to `file` in address order, and the end steps. The MIDI input is open and started (the
// command opened it); it is closed at the end. Only a receive that got every piece commits the
// file; one of the instrument's own memory then makes it the last-sent file. Any other leaves the
// target as it was, clears the last-sent file (a card's receive leaves it alone: it says nothing
// of the internal memory) and says that nothing was saved.
void RunDumpReceiver(TransferControl& control, DumpWriter& file, protocol::DeviceByte device,
                     ReceiveScope scope = ReceiveScope::Patches);

} // namespace tessaloom::transfer
