#pragma once

// The audition engines against the in-process virtual JD-990: the instrument is the MIDI driver,
// the ports' notices come back to the test's main thread through the program's relay, and the
// instrument's log shows every byte that went out, with its time.

#include "midi_test_support.h"
#include "test_support.h"

#include "instrument/instrument_driver.h"
#include "midi/main_thread_relay.h"
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

    TempDir library;
    TempDir programDir;
    RecordingPrompter prompter;
    ForwardingTarget target;

private:
    std::shared_ptr<instrument::InstrumentDriver> m_driver;
    QObject m_context;
    midi::MainThreadRelay m_relay{&m_context, &target};
};

// 90 3C 64 and the like.
protocol::Bytes B(std::initializer_list<int> bytes);

} // namespace tessaloom::test
