#pragma once

// A transfer against the in-process virtual JD-990: the instrument as the MIDI driver, the ports'
// notices carried to this (the test's main) thread by the program's relay, a window that records
// what the transfer shows, and a prompter that answers from a script.

#include "base/prompter.h"
#include "base/ui/qt_thread_mailbox.h"
#include "instrument/instrument_driver.h"
#include "midi/main_thread_relay.h"
#include "protocol/memory_blocks.h"
#include "test_support.h"
#include "transfer/transfer_view.h"
#include "transfer/transfers.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::test {

// What the window would show, recorded from whichever thread calls. g_lastSentFile is changed on
// the main thread, as the window does.
class RecordingView : public transfer::TransferView {
public:
    explicit RecordingView(QObject* mainThread) : m_mainThread(mainThread) {}

    void SetListedFile(const std::string& path);

    std::filesystem::path ListedFilePath() override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    void SelectFirstPatch() override;
    void SetLastSentFile(const std::string& path) override;
    void RefreshLibrary() override;
    // As the window does: the calls carried over to the main thread run while a transfer ends.
    void ServeCarriedCalls(std::chrono::milliseconds slice) override;

    int ProgressRange() const;
    std::vector<int> ProgressPositions() const;
    int FirstPatchSelections() const;
    std::vector<std::string> LastSentFiles() const;
    int Refreshes() const;

private:
    QObject* m_mainThread;
    mutable std::mutex m_mutex;
    std::string m_listed;
    int m_range = -1;
    std::vector<int> m_positions;
    int m_firstPatchSelections = 0;
    std::vector<std::string> m_lastSent;
    int m_refreshes = 0;
};

class ScriptedPrompter : public Prompter {
public:
    std::optional<std::string> saveAnswer;

    void ShowWarning(const std::string& text) override;
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions& options) override;
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }

    std::vector<std::string> Warnings() const;
    std::vector<FileDialogOptions> SaveDialogs() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_warnings;
    std::vector<FileDialogOptions> m_saveDialogs;
};

// Serves the main thread's events until `done` holds or the time is up; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The messages the instrument received, in order, optionally only those of one command byte.
std::vector<protocol::Bytes> ReceivedMessages(instrument::InstrumentDriver& driver);
std::vector<protocol::Bytes> ReceivedSysex(instrument::InstrumentDriver& driver,
                                           protocol::Byte command);

// The dump the instrument's memory amounts to: its 64 internal patches as records, each with the
// device byte it answers with.
protocol::Bytes InstrumentDump(instrument::InstrumentDriver& driver);
// The file a receive of `blocks` makes of `model`'s memory: each block's Data Sets in the
// instrument's split, in order, with the factory device byte.
protocol::Bytes BlocksDump(const instrument::Jd990Model& model,
                           std::span<const protocol::MemoryBlock> blocks);

class TransferFixture {
public:
    static constexpr std::uint32_t kRandomMemorySeed = 4;

    // Timing 8: no pauses, unless a test is about them.
    TransferFixture();
    ~TransferFixture();

    // Runs the transfer's worker until it has ended, serving events meanwhile.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The pause after each message and the time-outs of the transfers started from now on.
    void SetPause(std::chrono::milliseconds pause);
    void SetTimeouts(std::chrono::milliseconds noticeGrace,
                     std::chrono::milliseconds answerTimeout);

    transfer::TransferTimings timings;

    TempDir dir;
    QtThreadMailbox mainThread;
    midi::DefaultMidiTarget target;
    std::shared_ptr<midi::MainThreadRelay> relay =
        std::make_shared<midi::MainThreadRelay>(&mainThread, &target);
    std::shared_ptr<instrument::InstrumentDriver> driver;
    RecordingView view{&mainThread};
    ScriptedPrompter prompter;
    std::unique_ptr<transfer::Transfers> transfers;
};

} // namespace tessaloom::test
