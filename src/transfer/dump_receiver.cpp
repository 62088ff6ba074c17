#include "transfer/dump_receiver.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace tessaloom::transfer {

namespace {

constexpr std::size_t kInputBufferSize = 2048;

std::string WriteErrorText(const std::filesystem::path& path, const std::string& error) {
    return "Unable to write to " + path.string() + ":\n" + error;
}

std::string NotOpenText() {
    return g_midiDriver ? g_midiDriver->NotOpenText() : std::string(midi::kMidiPortNotOpenText);
}

std::string PartName(int patch, int part) {
    return "patch " + protocol::SlotIndex{patch}.Label() + ", part " + std::to_string(part);
}

// How a message names piece `piece` (0-based) of `block`: "patch 23, part 2", "performance P04,
// part 1", "the system settings".
std::string PieceName(const protocol::MemoryBlock& block, std::size_t piece) {
    using protocol::BlockKind;
    const bool card = block.area == protocol::MemoryArea::Card;
    if (block.kind == BlockKind::Patch && !card)
        return PartName(block.index, static_cast<int>(piece) + 1);
    std::string name;
    switch (block.kind) {
    case BlockKind::System:
        name = "the system settings";
        break;
    case BlockKind::Performance:
        name = (card ? "card performance " : "performance ") + block.Label();
        break;
    case BlockKind::Patch:
        name = "card patch " + block.Label();
        break;
    case BlockKind::RhythmSetup:
        name = card ? "the card's rhythm setup" : "the rhythm setup";
        break;
    }
    if (block.Form().split.size() > 1)
        name += ", part " + std::to_string(piece + 1);
    return name;
}

std::size_t RequestedSize(std::span<const protocol::Byte> request) {
    if (request.size() != protocol::kDataRequestSize)
        return 0;
    return (std::size_t{request[9]} << 21) | (std::size_t{request[10]} << 14) |
           (std::size_t{request[11]} << 7) | request[12];
}

// What is wrong with `piece` as the Data Set that carries the block `request` asks for from its
// `got`th data byte on; empty when nothing is. It is checked as the answer to a request for the
// rest of the block, from the address that follows the bytes already in, or for as much of it as
// the piece brings.
std::string PieceProblem(std::span<const protocol::Byte> piece,
                         std::span<const protocol::Byte> request, std::size_t got) {
    if (request.size() != protocol::kDataRequestSize)
        return protocol::AnswerProblem(piece, request);
    const std::size_t rest = RequestedSize(request) - got;
    const std::size_t data =
        piece.size() > protocol::kDataSetOverhead ? piece.size() - protocol::kDataSetOverhead : 0;
    const std::size_t size = data >= 1 && data <= rest ? data : rest;
    // Addresses count in 7-bit bytes, the first one highest.
    std::size_t address = 0;
    for (std::size_t i = 5; i < 9; ++i)
        address = (address << 7) | request[i];
    address += got;
    std::array<protocol::Byte, protocol::kDataRequestSize> asked{};
    std::copy(request.begin(), request.end(), asked.begin());
    for (std::size_t i = 0; i < 4; ++i) {
        asked[8 - i] = static_cast<protocol::Byte>((address >> (7 * i)) & 0x7F);
        asked[12 - i] = static_cast<protocol::Byte>((size >> (7 * i)) & 0x7F);
    }
    return protocol::AnswerProblem(piece, asked);
}

} // namespace

std::string NoGoodAnswerText(const std::string& what, const std::string& lastProblem) {
    return "The JD990 gave no good answer for " + what + " in " +
           std::to_string(kMaxAttemptsPerPart) + " attempts (the last one: " + lastProblem +
           "), so the transfer was stopped.";
}

std::string PartFailedText(int patch, int part, const std::string& lastProblem) {
    return NoGoodAnswerText(PartName(patch, part), lastProblem);
}

const char* const kNoCardText = "No card answers: is a memory card in the instrument?";

std::span<const protocol::MemoryBlock> ReceivedBlocks(ReceiveScope scope) {
    static const std::vector<protocol::MemoryBlock> patches = [] {
        std::vector<protocol::MemoryBlock> blocks;
        for (const protocol::MemoryBlock& block : protocol::InternalBackupBlocks())
            if (block.kind == protocol::BlockKind::Patch)
                blocks.push_back(block);
        return blocks;
    }();
    switch (scope) {
    case ReceiveScope::Patches:
        return patches;
    case ReceiveScope::WholeInstrument:
        return protocol::InternalBackupBlocks();
    case ReceiveScope::Card:
        return protocol::CardBlocks();
    }
    return {};
}

int ReceiveRequestCount(ReceiveScope scope) {
    std::size_t count = scope == ReceiveScope::Card ? 1 : 0;
    for (const protocol::MemoryBlock& block : ReceivedBlocks(scope))
        count += block.Form().split.size();
    return static_cast<int>(count);
}

// The buffers of one attempt's answer, made afresh for every attempt: one for each Data Set the
// answer may come in, all queued before the request goes out, so that Data Sets that follow each
// other closely each find one.
struct AnswerReader::AnswerBuffers {
    struct Piece {
        std::array<protocol::Byte, kInputBufferSize> bytes{};
        midi::InputBuffer header{};
    };
    std::array<Piece, kMaxAnswerPieces> pieces;
    int taken = 0;              // pieces looked at, in the order the input fills them
    std::size_t got = 0;        // data bytes of the block they brought
    std::size_t lastLength = 0; // the length of the last one, for the message of a short answer
};

AnswerReader::AnswerReader(TransferControl& control) : m_control(control) {}

AnswerReader::~AnswerReader() {
    HandBackQueuedBuffer();
}

std::optional<std::span<const protocol::Byte>>
AnswerReader::Read(std::span<const protocol::Byte> request, const std::string& what) {
    std::string lastProblem;
    for (int attempt = 1;; ++attempt) {
        const Attempt outcome = Ask(request);
        if (outcome == Attempt::Stop)
            return std::nullopt;
        if (outcome == Attempt::Answered) {
            m_answeredOnce = true;
            lastProblem = m_problem;
            if (lastProblem.empty())
                return std::span<const protocol::Byte>(m_joined);
            // A wrong answer (another device on the cable, a message damaged on the way) is
            // dropped and the block asked for again.
        } else if (!m_answeredOnce) {
            // Not a single answer yet: the instrument is not there or not listening (or, when
            // asked, the part of its memory asked for is not there).
            m_error = m_silenceText.empty() ? std::string(kNotRespondingText) : m_silenceText;
            return std::nullopt;
        } else {
            // One answer lost on the way; the instrument has shown that it is there.
            lastProblem = "no answer";
        }
        if (attempt >= kMaxAttemptsPerPart) {
            m_error = NoGoodAnswerText(what, lastProblem);
            return std::nullopt;
        }
        if (!m_control.Sleep(3 * m_control.Pause()))
            return std::nullopt;
    }
}

void AnswerReader::TreatSilenceAs(const std::string& text) {
    m_silenceText = text;
    m_answeredOnce = false;
}

void AnswerReader::HandBackQueuedBuffer() {
    if (m_queued) {
        if (auto input = g_midiIn.Get())
            input->Reset();
        m_queued = false;
    }
    m_answer.reset();
}

AnswerReader::Attempt AnswerReader::Ask(std::span<const protocol::Byte> request) {
    if (m_control.StopRequested())
        return Attempt::Stop;
    if (const auto lost = m_control.DeviceLost()) {
        m_error = *lost;
        return Attempt::Stop;
    }

    // The answer's buffers are queued before the request goes out, so an answer that comes at
    // once finds them.
    m_answer.reset(new (std::nothrow) AnswerBuffers);
    if (!m_answer) {
        m_error = "Unable to alloc memory block";
        return Attempt::Stop;
    }
    const auto input = g_midiIn.Get();
    if (!input) {
        m_error = NotOpenText();
        return Attempt::Stop;
    }
    for (AnswerBuffers::Piece& piece : m_answer->pieces) {
        piece.header.data = piece.bytes;
        if (const midi::MidiStatus status = input->AddBuffer(&piece.header); !status) {
            m_error = status.errorText;
            return Attempt::Stop;
        }
        m_queued = true;
    }

    std::string error;
    if (!TakeSysexBuffer(m_control, static_cast<int>(request.size()), error)) {
        m_error = error;
        return Attempt::Stop;
    }
    std::copy(request.begin(), request.end(), SysexData().begin());
    switch (m_control.SendHeldBuffer(error)) {
    case TransferControl::Send::Done:
        break;
    case TransferControl::Send::Failed:
        m_error = error;
        return Attempt::Stop;
    case TransferControl::Send::Stopped:
        return Attempt::Stop;
    }
    return Collect(request);
}

AnswerReader::Attempt AnswerReader::Collect(std::span<const protocol::Byte> request) {
    m_joined.clear();
    m_problem.clear();
    for (;;) {
        TransferControl::Clock::time_point at;
        switch (m_control.WaitForReceived(m_control.Timings().answerTimeout, &at)) {
        case TransferControl::Wait::Signalled:
            // A notice may stand for more than one filled buffer, or for none of this answer's
            // (a hand-back): the buffers themselves say which are filled.
            if (TakeFilledPieces(request)) {
                m_answeredAt = at;
                TakeBackQueuedBuffers();
                return Attempt::Answered;
            }
            continue; // the rest of the answer has its own time
        case TransferControl::Wait::TimedOut:
            break;
        case TransferControl::Wait::Stopped:
            return Attempt::Stop;
        }

        // Once the input has handed back the buffers still queued, every Data Set that came is
        // in its buffer.
        TakeBackQueuedBuffers();
        const bool ended = TakeFilledPieces(request);
        if (m_answer->taken == 0) {
            if (const auto lost = m_control.DeviceLost()) {
                // No answer because the device is gone: say that, not "not responding".
                m_error = *lost;
                return Attempt::Stop;
            }
            return m_control.StopRequested() ? Attempt::Stop : Attempt::TimedOut;
        }
        m_answeredAt = TransferControl::Clock::now();
        if (!ended) {
            // The answer stopped short of the block.
            const std::size_t size = RequestedSize(request);
            m_problem =
                m_answer->taken == 1
                    ? std::to_string(m_answer->lastLength) + " bytes where " +
                          std::to_string(size + protocol::kDataSetOverhead) + " were expected"
                    : std::to_string(m_answer->got) + " of the " + std::to_string(size) +
                          " bytes asked for, in " + std::to_string(m_answer->taken) + " Data Sets";
        }
        return Attempt::Answered;
    }
}

bool AnswerReader::TakeFilledPieces(std::span<const protocol::Byte> request) {
    AnswerBuffers& answer = *m_answer;
    const std::size_t size = RequestedSize(request);
    while (answer.taken < kMaxAnswerPieces) {
        const AnswerBuffers::Piece& buffer = answer.pieces[static_cast<std::size_t>(answer.taken)];
        if (!buffer.header.filled.load(std::memory_order_acquire))
            return false;
        ++answer.taken;
        const std::span<const protocol::Byte> piece(buffer.bytes.data(),
                                                    buffer.header.bytesRecorded);
        answer.lastLength = piece.size();
        m_problem = PieceProblem(piece, request, answer.got);
        if (!m_problem.empty())
            return true;
        if (m_joined.empty())
            m_joined.assign(piece.begin(), piece.begin() + protocol::kDataSetHeaderSize);
        m_joined.insert(m_joined.end(), piece.begin() + protocol::kDataSetHeaderSize,
                        piece.end() - 2);
        answer.got += piece.size() - protocol::kDataSetOverhead;
        if (answer.got == size) {
            // The whole block, as the one Data Set the instrument would send if it sent it in one.
            m_joined.push_back(
                protocol::RolandChecksum(std::span<const protocol::Byte>(m_joined).subspan(5)));
            m_joined.push_back(protocol::kEndOfExclusive);
            return true;
        }
    }
    return false;
}

// The buffers still queued are handed back by a reset, and the input started again for the next
// request. The hand-back's notices are taken here; were one left, it would only wake the next
// wait, which then finds no buffer filled.
void AnswerReader::TakeBackQueuedBuffers() {
    const auto input = g_midiIn.Get();
    if (!input)
        return;
    input->Reset();
    m_queued = false;
    m_control.WaitForReceived(std::chrono::milliseconds(0));
    input->Start();
}

namespace {

class Receiver {
public:
    Receiver(TransferControl& control, DumpWriter& file, protocol::DeviceByte device,
             ReceiveScope scope)
        : m_control(control), m_file(file), m_device(device), m_scope(scope),
          m_total(ReceiveRequestCount(scope)), m_reader(control) {}

    // True when every piece of every block is in the file.
    bool Run() {
        m_control.View().SetProgressRange(m_total);
        m_control.View().SetProgressPosition(0);
        if (m_scope == ReceiveScope::Card) {
            // The system settings are asked for first and not kept: an instrument that does not
            // answer them is not there at all, one that does but is silent for the card has none
            // in. What the real instrument answers for a missing card is not known; silence is
            // what this expects, and any other answer is dropped as a wrong one and asked again.
            const protocol::MemoryBlock& system = protocol::InternalBackupBlocks().front();
            const auto request = protocol::BuildDataRequestAt(m_device, system.base, system.Size());
            if (!m_reader.Read(request, PieceName(system, 0)) || !Step())
                return false;
            m_reader.TreatSilenceAs(kNoCardText);
        }
        for (const protocol::MemoryBlock& block : ReceivedBlocks(m_scope)) {
            const std::vector<protocol::BlockPiece> pieces = protocol::SplitPieces(block);
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                if (!ReceivePiece(block, pieces[k], k) || !Step())
                    return false;
            }
        }
        return true;
    }

    // Why the receive ended early; empty after a stop.
    const std::string& Error() const { return m_error.empty() ? m_reader.Error() : m_error; }

    void HandBackQueuedBuffer() { m_reader.HandBackQueuedBuffer(); }

private:
    // The pause after an answer, and the progress step once it is over.
    bool Step() {
        const bool last = m_received + 1 == m_total;
        if (last && !FinishDuringLastPause())
            return false;
        if (!m_control.PauseAfter(m_reader.AnsweredAt()))
            return false;
        m_control.View().SetProgressPosition(++m_received);
        return true;
    }

    // With the last answer in, the input has nothing more to bring and the file nothing more to
    // take: both are done with while the instrument has its last pause, which still runs whole.
    // The file takes the target's place only after that pause, so a stop during it saves nothing.
    bool FinishDuringLastPause() {
        ReleaseMidiInput(InputUser::Receive);
        std::string error;
        if (!m_file.Sync(error)) {
            m_error = WriteErrorText(m_file.Path(), error);
            return false;
        }
        return true;
    }

    bool ReceivePiece(const protocol::MemoryBlock& block, const protocol::BlockPiece& piece,
                      std::size_t index) {
        // Built once: the answer is checked against the very request it answers. Each piece is
        // asked for on its own, so each answer is the one Data Set the instrument sends for it
        // and goes to the file as it is.
        const auto request = protocol::BuildDataRequestAt(
            m_device, block.base + static_cast<protocol::FlatAddress>(piece.offset), piece.size);
        const auto answer = m_reader.Read(request, PieceName(block, index));
        if (!answer)
            return false;
        std::string error;
        if (!m_file.Append(*answer, error)) {
            m_error = WriteErrorText(m_file.Path(), error);
            return false;
        }
        return true;
    }

    TransferControl& m_control;
    DumpWriter& m_file;
    const protocol::DeviceByte m_device;
    const ReceiveScope m_scope;
    const int m_total;
    int m_received = 0;
    AnswerReader m_reader;
    std::string m_error;
};

} // namespace

void RunDumpReceiver(TransferControl& control, DumpWriter& file, protocol::DeviceByte device,
                     ReceiveScope scope) {
    control.InstallEvents(true);
    Receiver receiver(control, file, device, scope);
    bool complete = receiver.Run();
    std::string error = receiver.Error();

    control.View().SetProgressPosition(0);
    receiver.HandBackQueuedBuffer();
    ReleaseMidiInput(InputUser::Receive);
    control.RemoveEvents();

    if (complete) {
        std::string commitError;
        complete = file.Commit(commitError);
        if (!complete)
            error = WriteErrorText(file.Path(), commitError);
    }
    // The card's contents say nothing of what the instrument's own memory holds.
    const bool ofInstrument = scope != ReceiveScope::Card;
    if (complete) {
        control.SetCompleted();
        if (ofInstrument)
            control.View().SetLastSentFile(file.Path().string());
    } else {
        file.Discard();
        if (control.StopRequested())
            control.FailSilently("The receive was stopped. " + NothingSavedText(file));
        else
            control.Fail((error.empty() ? std::string("The receive failed.") : error) + "\n\n" +
                         NothingSavedText(file));
        // Nothing is known of what the instrument holds now.
        if (ofInstrument)
            control.View().SetLastSentFile(std::string());
    }
    control.View().RefreshLibrary();
}

} // namespace tessaloom::transfer
