/*
 * Prepares each audition test and cleans up after it. A fresh in-process instrument driver becomes
 * the global MIDI driver. The program's globals are reset: paths into two temporary directories,
 * channel 1, device 17, timing 8 and the preview settings. All custom motifs are emptied, and the
 * output is opened through the relay. The player's send observer notes each hand-over in simulated
 * milliseconds into a list that SentAt and ClearLog share under a mutex. The log helpers first
 * wait for the driver to go idle, then split the instrument's log into channel and SysEx messages.
 */
#include "audition_fixture.h"

#include "audition/preview_settings.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>

#include <thread>

namespace tessaloom::test {

using namespace std::chrono_literals;

void AuditionTest::SetUp() {
    // A new driver per test, so no earlier test's log or temporary patch carries over; the global
    // shares ownership with the fixture until TearDown resets it.
    m_driver = std::make_shared<instrument::InstrumentDriver>();
    g_midiDriver = m_driver;
    g_prompter = &prompter;
    g_programPaths = ProgramPaths{programDir.Path(), library.Path()};
    g_libraryDir = library.Path().string();
    g_lastSentFile = "";
    g_midiChannel = 1;
    g_deviceId = 17;
    g_midiTiming = 8;
    g_midiInName = instrument::kInProcessInstrumentName;
    g_previewSettings.range = 4;
    g_previewSettings.velocity = 100;
    g_previewSettings.tempo = 140;
    g_previewSettings.type = 0;
    g_previewSettings.autoPreview = 0;
    // Every motif starts empty, so a preview of a custom type plays nothing recorded by another
    // test.
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EmptyCustomMotif(motif);
    // The relay is the listener, so the port's notices reach this thread through the mailbox
    // rather than the sending thread.
    OpenMidiOut(instrument::kInProcessInstrumentName, g_midiOut, &m_relay);
    ASSERT_TRUE(g_midiOut.IsOpen());
    // What the opening's reset sent is not the test's.
    ASSERT_TRUE(m_driver->WaitUntilIdle(5s));
    // The moment recorded is the hand-over, not the scheduled one, converted to milliseconds since
    // the waiter's start.
    player.SetSendObserver([this](std::uint32_t, audition::PreviewClock::time_point,
                                  audition::PreviewClock::time_point handedOver) {
        std::lock_guard lock(m_sentMutex);
        m_sentAt.push_back(waiter.MsSinceStart(handedOver));
    });
    // Clears both the instrument's log and the send moments, so the reset sent by opening counts
    // in neither.
    ClearLog();
}

void AuditionTest::TearDown() {
    // The worker and player stop first, so neither can still be sending when the ports close
    // below.
    worker.Shutdown();
    player.Join();
    CloseMidiPorts();
    // Serves the notices the relay queued for this thread while the ports closed, before the
    // globals they may read are cleared.
    QCoreApplication::processEvents();
    g_midiInName = kNoPortName;
    g_midiDriver.reset();
    g_prompter = nullptr;
    g_lastSentFile = "";
}

std::vector<instrument::LoggedMessage> AuditionTest::Log() {
    // A timeout is reported as a failure but the log so far is still returned.
    EXPECT_TRUE(m_driver->WaitUntilIdle(5s));
    return Model().Log();
}

std::vector<protocol::Bytes> AuditionTest::Messages() {
    std::vector<protocol::Bytes> messages;
    for (const auto& logged : Log())
        messages.push_back(logged.bytes);
    return messages;
}

std::vector<protocol::Bytes> AuditionTest::ChannelMessages() {
    std::vector<protocol::Bytes> messages;
    for (const auto& logged : Log())
        if (!logged.bytes.empty() && logged.bytes[0] != protocol::kExclusiveStart)
            messages.push_back(logged.bytes);
    return messages;
}

std::vector<protocol::Bytes> AuditionTest::SysexMessages() {
    std::vector<protocol::Bytes> messages;
    for (const auto& logged : Log())
        if (!logged.bytes.empty() && logged.bytes[0] == protocol::kExclusiveStart)
            messages.push_back(logged.bytes);
    return messages;
}

bool AuditionTest::WaitForLog(
    const std::function<bool(const std::vector<instrument::LoggedMessage>&)>& done,
    std::chrono::milliseconds timeout) {
    return PumpUntil(
        [&] {
            // Each poll gives the driver up to a second to drain; its result is ignored because
            // `done` alone decides, and PumpUntil keeps serving events between polls until the
            // timeout.
            m_driver->WaitUntilIdle(1s);
            return done(Model().Log());
        },
        timeout);
}

std::vector<protocol::Bytes> AuditionTest::PlayedMessages() {
    // Up to 20 s of waiting for the preview to end; the channel messages are returned even if it
    // did not.
    EXPECT_TRUE(player.WaitForEnd(20s));
    return ChannelMessages();
}

std::vector<long long> AuditionTest::SentAt() {
    std::lock_guard lock(m_sentMutex);
    return m_sentAt;
}

void AuditionTest::ClearLog() {
    Model().ClearLog();
    std::lock_guard lock(m_sentMutex);
    m_sentAt.clear();
}

audition::AuditionResult AuditionTest::Hear(const audition::AuditionRequest& request) {
    worker.Submit(request);
    // The last result is read even when the wait timed out, so a stale result can show up beside
    // the failed expectation.
    EXPECT_TRUE(worker.WaitIdle(20s));
    return worker.LastResult();
}

audition::AuditionRequest AuditionTest::FilePatch(const std::filesystem::path& path, int index) {
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::FilePatch;
    request.path = path;
    request.index = index;
    return request;
}

// Each int is narrowed to a byte, so B({0x90, 60, 100}) gives the three bytes 90 3C 64.
protocol::Bytes B(std::initializer_list<int> bytes) {
    protocol::Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<protocol::Byte>(b));
    return out;
}

} // namespace tessaloom::test
