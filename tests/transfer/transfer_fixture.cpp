/*
 * Implements the test doubles and helpers that run a transfer against the in-process instrument. A
 * view and a prompter record every call the transfer worker makes, each under its own mutex, so
 * the test thread can read them while the worker writes. Helpers read back what the instrument
 * received, or build the bytes its memory would dump. The fixture points the program's global MIDI
 * settings at that instrument. It must set those globals before opening the output and creating
 * the Transfers object, and its destructor undoes them in reverse. PumpUntil and WaitForEnd serve
 * the main thread's Qt events, so calls queued by the worker run while a test waits.
 */
#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace tessaloom::test {

// Called only by the test; ListedFilePath later hands this path to the transfer as the file to
// send.
void RecordingView::SetListedFile(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_listed = path;
}

std::filesystem::path RecordingView::ListedFilePath() {
    std::lock_guard lock(m_mutex);
    return m_listed;
}

void RecordingView::SetProgressRange(int maximum) {
    std::lock_guard lock(m_mutex);
    m_range = maximum;
}

void RecordingView::SetProgressPosition(int position) {
    std::lock_guard lock(m_mutex);
    m_positions.push_back(position);
}

void RecordingView::SelectFirstPatch() {
    std::lock_guard lock(m_mutex);
    ++m_firstPatchSelections;
}

// The path is recorded under the lock, and the lock is released before queueing. g_lastSentFile
// itself changes only when the main thread serves its events, through PumpUntil, WaitForEnd or
// ServeCarriedCalls.
void RecordingView::SetLastSentFile(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        m_lastSent.push_back(path);
    }
    QMetaObject::invokeMethod(
        m_mainThread, [path] { g_lastSentFile = path; }, Qt::QueuedConnection);
}

void RecordingView::RefreshLibrary() {
    std::lock_guard lock(m_mutex);
    ++m_refreshes;
}

// m_range starts at -1, so -1 here means SetProgressRange was never called.
int RecordingView::ProgressRange() const {
    std::lock_guard lock(m_mutex);
    return m_range;
}

std::vector<int> RecordingView::ProgressPositions() const {
    std::lock_guard lock(m_mutex);
    return m_positions;
}

int RecordingView::FirstPatchSelections() const {
    std::lock_guard lock(m_mutex);
    return m_firstPatchSelections;
}

std::vector<std::string> RecordingView::LastSentFiles() const {
    std::lock_guard lock(m_mutex);
    return m_lastSent;
}

int RecordingView::Refreshes() const {
    std::lock_guard lock(m_mutex);
    return m_refreshes;
}

void ScriptedPrompter::ShowWarning(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_warnings.push_back(text);
}

std::optional<std::string> ScriptedPrompter::SaveFile(const FileDialogOptions& options) {
    std::lock_guard lock(m_mutex);
    m_saveDialogs.push_back(options);
    return saveAnswer;
}

std::vector<std::string> ScriptedPrompter::Warnings() const {
    std::lock_guard lock(m_mutex);
    return m_warnings;
}

std::vector<FileDialogOptions> ScriptedPrompter::SaveDialogs() const {
    std::lock_guard lock(m_mutex);
    return m_saveDialogs;
}

// Serves pending events of the calling thread for at most `slice`, skipping user input; the queued
// g_lastSentFile assignments run here.
void RecordingView::ServeCarriedCalls(std::chrono::milliseconds slice) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                    static_cast<int>(slice.count()));
}

// A 2 ms timer polls the condition, and each tick quits the loop once `done` holds or the deadline
// has passed. The result is `done()` read after the loop, so a condition that turns true right at
// the deadline still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // A condition that already holds returns at once, without starting a loop.
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

std::vector<protocol::Bytes> ReceivedMessages(instrument::InstrumentDriver& driver) {
    // Waits up to 5 s for the instrument to take in messages still in flight, so the log includes
    // them; the wait's result is ignored.
    driver.WaitUntilIdle(std::chrono::seconds(5));
    std::vector<protocol::Bytes> messages;
    for (const instrument::LoggedMessage& logged : driver.Model().Log())
        messages.push_back(logged.bytes);
    return messages;
}

// Keeps only messages whose byte 0 is the exclusive start and byte 4 is `command`. Messages of 4
// bytes or fewer are skipped, so bytes[4] is only read when it exists.
std::vector<protocol::Bytes> ReceivedSysex(instrument::InstrumentDriver& driver,
                                           protocol::Byte command) {
    std::vector<protocol::Bytes> messages;
    for (protocol::Bytes& bytes : ReceivedMessages(driver))
        if (bytes.size() > 4 && bytes[0] == protocol::kExclusiveStart && bytes[4] == command)
            messages.push_back(std::move(bytes));
    return messages;
}

protocol::Bytes InstrumentDump(instrument::InstrumentDriver& driver) {
    protocol::Bytes dump;
    // One record per bank slot, in slot order, each built from the model's internal patch with the
    // factory device byte, appended one after another.
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        const auto record = protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p,
                                                       driver.Model().InternalPatch(p));
        dump.insert(dump.end(), record.begin(), record.end());
    }
    return dump;
}

protocol::Bytes BlocksDump(const instrument::Jd990Model& model,
                           std::span<const protocol::MemoryBlock> blocks) {
    protocol::Bytes dump;
    for (const protocol::MemoryBlock& block : blocks) {
        // Reads block.Size() bytes at block.base and appends the messages built from them, keeping
        // the blocks in the order given.
        const protocol::Bytes data = model.Memory(block.base, block.Size());
        const protocol::Bytes messages =
            protocol::BuildBlockMessages(protocol::kFactoryDeviceByte, block, data);
        dump.insert(dump.end(), messages.begin(), messages.end());
    }
    return dump;
}

TransferFixture::TransferFixture() : driver(std::make_shared<instrument::InstrumentDriver>()) {
    // Every byte of the instrument's memory different, so a part written to the wrong place shows.
    driver->Model().FillRandomMemory(kRandomMemorySeed);
    // Points the program's globals at the in-process instrument: both port names, channel 1,
    // device ID 17, timing 8, and the temporary directory as the library.
    g_midiDriver = driver;
    g_midiOutName = instrument::kInProcessInstrumentName;
    g_midiInName = instrument::kInProcessInstrumentName;
    g_midiChannel = 1;
    g_deviceId = 17;
    g_midiTiming = 8;
    g_libraryDir = dir.Path().string();
    // Cleared so a value left by an earlier test cannot show up in this one.
    g_lastSentFile.clear();
    g_prompter = &prompter;
    // The relay is the port's listener, so the port's notices reach the main thread through the
    // mailbox.
    OpenMidiOut(g_midiOutName, g_midiOut, relay.get());
    transfers = std::make_unique<transfer::Transfers>(&view, relay);
}

TransferFixture::~TransferFixture() {
    // The worker is stopped and joined, with 5 s allowed, before the ports close and before the
    // driver is dropped.
    transfers->StopAndJoin(std::chrono::seconds(5));
    transfers.reset();
    CloseMidiPorts();
    // Notices still queued for this thread refer to the relay's target; let them run out.
    QCoreApplication::processEvents();
    // The driver is released only after the ports are closed and the queued notices have run.
    g_midiDriver.reset();
    g_prompter = nullptr;
}

void TransferFixture::SetPause(std::chrono::milliseconds pause) {
    // Only the pause changes; the other fields of `timings` are pushed again as they stand.
    timings.pause = pause;
    transfers->SetTimings(timings);
}

void TransferFixture::SetTimeouts(std::chrono::milliseconds noticeGrace,
                                  std::chrono::milliseconds answerTimeout) {
    // Both times are multiplied by kSanitizerSlowdown, so a test asking for 100 ms gets 100 ms
    // times that factor; the pause is not scaled.
    timings.noticeGrace = noticeGrace * kSanitizerSlowdown;
    timings.answerTimeout = answerTimeout * kSanitizerSlowdown;
    transfers->SetTimings(timings);
}

bool TransferFixture::WaitForEnd(std::chrono::milliseconds timeout) {
    const bool ended = PumpUntil([this] { return !transfers->IsRunning(); }, timeout);
    // What the worker carried over to this thread last (g_lastSentFile) runs now.
    QCoreApplication::processEvents();
    // The instrument takes in the last messages on its own thread, as a real one would after the
    // bytes have left the port.
    return driver->WaitUntilIdle(timeout) && ended;
}

} // namespace tessaloom::test
