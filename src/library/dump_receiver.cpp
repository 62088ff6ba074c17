#include "library/dump_receiver.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace tessaloom::library {

namespace {

constexpr std::size_t kInputBufferSize = 2048;

std::string SystemText(int error) {
    return std::strerror(error ? error : EIO);
}

// One answer's buffer, made afresh for every attempt.
struct AnswerBuffer {
    std::array<protocol::Byte, kInputBufferSize> bytes{};
    midi::InputBuffer header{};
};

std::string WriteErrorText(const std::filesystem::path& path, const std::string& error) {
    return "Unable to write to " + path.string() + ":\n" + error;
}

std::chrono::milliseconds Pause(int times) {
    return std::chrono::milliseconds(std::max(0, g_sysexDelayMs.load()) * times);
}

std::string NotOpenText() {
    return g_midiDriver ? g_midiDriver->NotOpenText() : std::string("The MIDI port is not open.");
}

} // namespace

DumpWriter::~DumpWriter() {
    std::string ignored;
    Close(ignored);
}

bool DumpWriter::Open(const std::filesystem::path& path, std::string& error) {
    std::string ignored;
    Close(ignored);
    errno = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        error = SystemText(errno);
        return false;
    }
    m_path = path;
    m_size = 0;
    return true;
}

bool DumpWriter::Append(std::span<const protocol::Byte> bytes, std::string& error) {
    if (!m_file) {
        error = SystemText(EBADF);
        return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    if (written == bytes.size() && std::fflush(m_file) == 0) {
        m_size += bytes.size();
        return true;
    }
    error = SystemText(errno);
    CutBackToWholeAnswers();
    return false;
}

void DumpWriter::CutBackToWholeAnswers() {
    // The stream holds bytes it could not write; closing drops them, then the file is cut back
    // to the answers that were written whole. A device such as /dev/full has nothing to cut.
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code ec;
    if (std::filesystem::is_regular_file(m_path, ec) &&
        std::filesystem::file_size(m_path, ec) != m_size)
        std::filesystem::resize_file(m_path, m_size, ec);
}

bool DumpWriter::Close(std::string& error) {
    if (!m_file)
        return true;
    errno = 0;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!ok)
        error = SystemText(errno);
    return ok;
}

std::string WrongLengthText(int patch, int part, std::size_t lastLength) {
    return "The JD990 answered " + std::to_string(kMaxAttemptsPerPart) +
           " times with a message of the wrong length for patch " +
           protocol::SlotIndex{patch}.Label() + ", part " + std::to_string(part) + " (" +
           std::to_string(lastLength) + " bytes where " +
           std::to_string(protocol::Part(part).messageLength) +
           " were expected).\n\nThe transfer was stopped; the file keeps the parts received so "
           "far.";
}

namespace {

// One attempt at one part: queue the answer buffer, send the request, wait for both notices.
enum class Attempt { Answered, Stop };

class Receiver {
public:
    Receiver(TransferControl& control, DumpWriter& file) : m_control(control), m_file(file) {}

    void Run() {
        m_control.View().SetProgressRange(protocol::kDumpMessageCount);
        m_control.View().SetProgressPosition(0);
        int received = 0;
        for (int patch = 0; patch < protocol::kBankSlots; ++patch) {
            for (int part = 1; part <= protocol::kPartCount; ++part) {
                if (!ReceivePart(patch, part))
                    return;
                m_control.View().SetProgressPosition(++received);
            }
        }
        m_control.SetCompleted();
    }

    // After a stop while an answer buffer is still queued at the input: a reset hands it back,
    // so the driver is done with it before it is released.
    void HandBackQueuedBuffer() {
        if (!m_answer)
            return;
        if (m_queued) {
            if (auto input = g_midiIn.Get())
                input->Reset();
            m_queued = false;
        }
        m_answer.reset();
    }

private:
    bool ReceivePart(int patch, int part) {
        const std::size_t expected = protocol::Part(part).messageLength;
        for (int attempt = 1;; ++attempt) {
            if (RequestPart(patch, part) == Attempt::Stop)
                return false;
            const std::size_t recorded = m_answer->header.bytesRecorded;
            if (recorded == expected) {
                std::string error;
                const bool written = m_file.Append(
                    std::span<const protocol::Byte>(m_answer->bytes.data(), recorded), error);
                m_answer.reset();
                if (!written) {
                    m_control.Fail(WriteErrorText(m_file.Path(), error));
                    return false;
                }
                return m_control.Sleep(Pause(1));
            }
            m_answer.reset();
            if (attempt >= kMaxAttemptsPerPart) {
                m_control.Fail(WrongLengthText(patch, part, recorded));
                return false;
            }
            if (!m_control.Sleep(Pause(3)))
                return false;
        }
    }

    Attempt RequestPart(int patch, int part) {
        if (m_control.StopRequested())
            return Attempt::Stop;

        // The answer's buffer is queued before the request goes out, so an answer that comes at
        // once finds it.
        m_answer.reset(new (std::nothrow) AnswerBuffer);
        if (!m_answer) {
            m_control.Fail("Unable to alloc memory block");
            return Attempt::Stop;
        }
        m_answer->header.data = m_answer->bytes;
        const auto input = g_midiIn.Get();
        if (!input) {
            m_control.Fail(NotOpenText());
            return Attempt::Stop;
        }
        if (const midi::MidiStatus status = input->AddBuffer(&m_answer->header); !status) {
            m_control.Fail(status.errorText);
            return Attempt::Stop;
        }
        m_queued = true;

        if (!TakeSysexBuffer(m_control, static_cast<int>(protocol::kDataRequestSize)))
            return Attempt::Stop;
        const auto request = protocol::BuildDataRequest(patch, part);
        std::copy(request.begin(), request.end(), SysexData().begin());
        // Shows the driver's text or the not-responding message itself, and always releases the
        // buffer.
        if (!SendSysexBuffer()) {
            m_control.FailSilently("the request for patch " + protocol::SlotIndex{patch}.Label() +
                                   ", part " + std::to_string(part) + " did not go out");
            return Attempt::Stop;
        }

        switch (m_control.WaitFor(g_sysexReceivedEvent, kNoticeTimeout)) {
        case TransferControl::Wait::Signalled:
            m_queued = false;
            return Attempt::Answered;
        case TransferControl::Wait::TimedOut:
            m_control.Fail(g_notRespondingText);
            return Attempt::Stop;
        case TransferControl::Wait::Stopped:
            return Attempt::Stop;
        }
        return Attempt::Stop;
    }

    TransferControl& m_control;
    DumpWriter& m_file;
    std::unique_ptr<AnswerBuffer> m_answer;
    bool m_queued = false;
};

} // namespace

void RunDumpReceiver(TransferControl& control, DumpWriter& file,
                     midi::MidiListener* inputListener) {
    g_sysexReceivedEvent.Create();
    g_sysexSentEvent.Create();
    StartMidiInput(inputListener);

    Receiver receiver(control, file);
    receiver.Run();
    if (control.StopRequested())
        control.FailSilently("the receive was stopped");

    control.View().SetProgressPosition(0);
    std::string error;
    if (file.IsOpen() && !file.Close(error))
        control.Fail(WriteErrorText(file.Path(), error));
    g_sysexReceivedEvent.Close();
    g_sysexSentEvent.Close();
    receiver.HandBackQueuedBuffer();
    CloseMidiInput();
    control.View().RefreshLibrary();
}

} // namespace tessaloom::library
