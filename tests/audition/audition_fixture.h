#pragma once

// The audition engines against the in-process virtual JD-990: the instrument is the MIDI driver,
// the ports' notices come back to the test's main thread through the program's relay, and the
// instrument's log shows every byte that went out. The player and the audition worker wait in
// simulated time; each message the player sends is noted with its simulated moment.

#include "base/ui/qt_thread_mailbox.h"
#include "midi_test_support.h"
#include "simulated_waiter.h"
#include "test_support.h"

#include "audition/audition_worker.h"
#include "audition/preview_player.h"

#include "audition/preview_settings.h"
#include "instrument/instrument_driver.h"
#include "midi/main_thread_relay.h"
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaloom::test {

// The relay's target: hands short input messages on, as the window does.
class ForwardingTarget : public midi::DefaultMidiTarget {
public:
    std::function<void(std::uint32_t)> onShort;
    void RecordShortMessage(std::uint32_t packed) override {
        if (onShort)
            onShort(packed);
    }
};

class AuditionTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    instrument::Jd990Model& Model() { return m_driver->Model(); }
    instrument::InstrumentDriver& Driver() { return *m_driver; }
    midi::MidiListener* Listener() { return &m_relay; }

    // What the instrument has been given so far, once everything handed over has reached it.
    std::vector<instrument::LoggedMessage> Log();
    std::vector<protocol::Bytes> Messages();
    // Only the channel messages, and only the SysEx messages.
    std::vector<protocol::Bytes> ChannelMessages();
    std::vector<protocol::Bytes> SysexMessages();
    // Waits (serving this thread's events) until the instrument's log satisfies `done`.
    bool WaitForLog(const std::function<bool(const std::vector<instrument::LoggedMessage>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the playing preview to end, then returns the channel messages.
    std::vector<protocol::Bytes> PlayedMessages();
    // The simulated moments (ms after the waiter's start) at which the player handed its
    // messages over, since the last ClearLog of the fixture.
    std::vector<long long> SentAt();
    void ClearLog();

    // Hands a request to the worker and waits for it to be written; its outcome.
    audition::AuditionResult Hear(const audition::AuditionRequest& request);
    static audition::AuditionRequest FilePatch(const std::filesystem::path& path, int index);

    TempDir library;
    TempDir programDir;
    RecordingPrompter prompter;
    ForwardingTarget target;
    SimulatedWaiter waiter;
    audition::PreviewPlayer player{g_previewSettings, waiter};
    audition::AuditionWorker worker{player, g_previewSettings, waiter};

private:
    std::mutex m_sentMutex;
    std::vector<long long> m_sentAt;
    std::shared_ptr<instrument::InstrumentDriver> m_driver;
    QtThreadMailbox m_context;
    midi::MainThreadRelay m_relay{&m_context, &target};
};

// 90 3C 64 and the like.
protocol::Bytes B(std::initializer_list<int> bytes);

} // namespace tessaloom::test
