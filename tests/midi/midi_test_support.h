#pragma once

// What the MIDI tests share: a prompter that records what it is asked to show, a notification
// target that records, a relay that counts the SysEx notices, and a way to run a transfer-like
// worker while the test's main thread serves the queued calls as the main window would.

#include "base/prompter.h"
#include "midi/main_thread_relay.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessaloom::test {

// Keeps every warning, from any thread, and gives `answer` to every question.
class RecordingPrompter : public Prompter {
public:
    explicit RecordingPrompter(bool answer = false) : m_answer(answer) {}

    void ShowWarning(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_warnings.push_back(text);
    }
    bool AskYesNo(const std::string&) override { return m_answer; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }

    std::vector<std::string> Warnings() const {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

private:
    const bool m_answer;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

// Keeps the short messages it is given, as the motif recorder would.
class RecordingTarget : public midi::DefaultMidiTarget {
public:
    void RecordShortMessage(std::uint32_t packed) override { shortMessages.push_back(packed); }

    std::vector<std::uint32_t> shortMessages; // main thread only
};

// The program's relay, counting the SysEx notices the ports give it (on the driver's thread).
class CountingRelay : public midi::MainThreadRelay {
public:
    using MainThreadRelay::MainThreadRelay;
    void OnLongMessageDone(midi::DoneTicket ticket,
                           std::chrono::steady_clock::time_point leftAt) override {
        ++sent;
        MainThreadRelay::OnLongMessageDone(ticket, leftAt);
    }
    void OnLongData(midi::InputBuffer* buffer) override {
        ++received;
        MainThreadRelay::OnLongData(buffer);
    }

    std::atomic<int> sent{0};
    std::atomic<int> received{0};
};

// Serves queued calls on this thread until `done` holds or the time-out passes; true if done.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs `work` on a worker thread that owns g_sysexReceivedEvent for its lifetime, as a receiving
// thread does, and serves queued calls here meanwhile.
void RunAsWorker(const std::function<void()>& work);

} // namespace tessaloom::test
