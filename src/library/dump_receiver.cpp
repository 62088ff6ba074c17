#include "library/dump_receiver.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>

namespace tessaloom::library {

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

} // namespace

std::string NoGoodAnswerText(const std::string& what, const std::string& lastProblem) {
    return "The JD990 gave no good answer for " + what + " in " +
           std::to_string(kMaxAttemptsPerPart) + " attempts (the last one: " + lastProblem +
           "), so the transfer was stopped.";
}

std::string PartFailedText(int patch, int part, const std::string& lastProblem) {
    return NoGoodAnswerText(PartName(patch, part), lastProblem);
}

// One answer's buffer, made afresh for every attempt.
struct AnswerReader::AnswerBuffer {
    std::array<protocol::Byte, kInputBufferSize> bytes{};
    midi::InputBuffer header{};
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
            const std::span<const protocol::Byte> answer(m_answer->bytes.data(),
                                                         m_answer->header.bytesRecorded);
            lastProblem = protocol::AnswerProblem(answer, request);
            if (lastProblem.empty())
                return answer;
            // A wrong answer (another device on the cable, a message damaged on the way) is
            // dropped and the block asked for again.
            m_answer.reset();
        } else if (!m_answeredOnce) {
            // Not a single answer yet: the instrument is not there or not listening.
            m_error = kNotRespondingText;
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

    // The answer's buffer is queued before the request goes out, so an answer that comes at
    // once finds it.
    m_answer.reset(new (std::nothrow) AnswerBuffer);
    if (!m_answer) {
        m_error = "Unable to alloc memory block";
        return Attempt::Stop;
    }
    m_answer->header.data = m_answer->bytes;
    const auto input = g_midiIn.Get();
    if (!input) {
        m_error = NotOpenText();
        return Attempt::Stop;
    }
    if (const midi::MidiStatus status = input->AddBuffer(&m_answer->header); !status) {
        m_error = status.errorText;
        return Attempt::Stop;
    }
    m_queued = true;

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

    switch (m_control.WaitForReceived(m_control.Timings().answerTimeout, &m_answeredAt)) {
    case TransferControl::Wait::Signalled:
        m_queued = false;
        return Attempt::Answered;
    case TransferControl::Wait::TimedOut:
        TakeBackUnansweredBuffer();
        if (const auto lost = m_control.DeviceLost()) {
            // No answer because the device is gone: say that, not "not responding".
            m_error = *lost;
            return Attempt::Stop;
        }
        return m_control.StopRequested() ? Attempt::Stop : Attempt::TimedOut;
    case TransferControl::Wait::Stopped:
        break;
    }
    return Attempt::Stop;
}

// The buffer of an unanswered request is still queued. A reset hands it back; its notice is
// waited for here, so that it is not taken for the answer of the next attempt.
void AnswerReader::TakeBackUnansweredBuffer() {
    const auto input = g_midiIn.Get();
    if (!input)
        return;
    input->Reset();
    if (m_control.WaitForReceived(m_control.Timings().answerTimeout) ==
        TransferControl::Wait::Stopped)
        return;
    m_queued = false;
    m_answer.reset();
    input->Start();
}

namespace {

class Receiver {
public:
    Receiver(TransferControl& control, DumpWriter& file, protocol::DeviceByte device)
        : m_control(control), m_file(file), m_device(device), m_reader(control) {}

    // True when all 192 parts are in the file.
    bool Run() {
        m_control.View().SetProgressRange(protocol::kDumpMessageCount);
        m_control.View().SetProgressPosition(0);
        int received = 0;
        for (int patch = 0; patch < protocol::kBankSlots; ++patch) {
            for (int part = 1; part <= protocol::kPartCount; ++part) {
                if (!ReceivePart(patch, part))
                    return false;
                const bool last = received + 1 == protocol::kDumpMessageCount;
                if (last && !FinishDuringLastPause())
                    return false;
                if (!m_control.PauseAfter(m_reader.AnsweredAt()))
                    return false;
                m_control.View().SetProgressPosition(++received);
            }
        }
        return true;
    }

    // Why the receive ended early; empty after a stop.
    const std::string& Error() const { return m_error.empty() ? m_reader.Error() : m_error; }

    void HandBackQueuedBuffer() { m_reader.HandBackQueuedBuffer(); }

private:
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

    bool ReceivePart(int patch, int part) {
        // Built once: the answer is checked against the very request it answers.
        const auto request = protocol::BuildDataRequest(m_device, patch, part);
        const auto answer = m_reader.Read(request, PartName(patch, part));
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
    AnswerReader m_reader;
    std::string m_error;
};

} // namespace

void RunDumpReceiver(TransferControl& control, DumpWriter& file, protocol::DeviceByte device) {
    control.InstallEvents(true);
    Receiver receiver(control, file, device);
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
    if (complete) {
        control.SetCompleted();
        control.View().SetLastSentFile(file.Path().string());
    } else {
        file.Discard();
        if (control.StopRequested())
            control.FailSilently("The receive was stopped. " + NothingSavedText(file));
        else
            control.Fail((error.empty() ? std::string("The receive failed.") : error) + "\n\n" +
                         NothingSavedText(file));
        // Nothing is known of what the instrument holds now.
        control.View().SetLastSentFile(std::string());
    }
    control.View().RefreshLibrary();
}

} // namespace tessaloom::library
