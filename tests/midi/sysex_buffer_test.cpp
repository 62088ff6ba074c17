/*
 * Tests the shared SysEx send buffer, the done-notice handshake a sending thread waits on, and the
 * in-process instrument's input path. The fixture installs a recording prompter and an in-process
 * instrument driver as the globals, and opens the output with a counting relay whose notices reach
 * a recording target through a Qt mailbox. TearDown frees the buffer and closes the ports before
 * clearing the globals. Worker tests send through RunAsWorker so that the main thread serves
 * queued calls meanwhile, and the last test races two threads for the buffer.
 */
#include "base/ui/qt_thread_mailbox.h"
#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "instrument/instrument_driver.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <numeric>
#include <thread>

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

class SysexBufferTest : public testing::Test {
protected:
    // The globals are set before any test opens a port, so warnings and the driver come from this
    // fixture.
    void SetUp() override {
        g_prompter = &m_prompter;
        g_midiDriver = m_driver;
    }
    void TearDown() override {
        // Freeing first releases a buffer that a failed assertion left held, so the next test can
        // allocate it.
        FreeSysexBuffer();
        CloseMidiPorts();
        g_midiDriver.reset();
        g_prompter = nullptr;
    }
    void OpenOutput() { OpenMidiOut(instrument::kInProcessInstrumentName, g_midiOut, &m_relay); }

    test::RecordingPrompter m_prompter;
    std::shared_ptr<instrument::InstrumentDriver> m_driver =
        std::make_shared<instrument::InstrumentDriver>();
    QtThreadMailbox m_context;
    test::RecordingTarget m_target;
    // Declared after the mailbox and the target it points to, so both exist when the relay is
    // built.
    test::CountingRelay m_relay{&m_context, &m_target};
};

TEST_F(SysexBufferTest, HeldBufferRefusesASecondHolderSilentlyAndStaysIntact) {
    ASSERT_TRUE(AllocSysexBuffer(4));
    const std::array<std::uint8_t, 4> message = {0xF0, 0x01, 0x02, 0xF7};
    std::copy(message.begin(), message.end(), SysexData().begin());
    // A second request, even of another size, fails while the first holder still has the buffer,
    // and it shows no warning.
    EXPECT_FALSE(AllocSysexBuffer(129));
    EXPECT_TRUE(SysexBufferHeld());
    EXPECT_TRUE(
        std::equal(message.begin(), message.end(), SysexMessage().begin(), SysexMessage().end()));
    EXPECT_TRUE(m_prompter.Warnings().empty());
    FreeSysexBuffer();
    EXPECT_FALSE(SysexBufferHeld());
    ASSERT_TRUE(AllocSysexBuffer(4));
    // Index 1 held 0x01 before the free, so reading 0 shows that the new allocation zeroed the
    // area.
    EXPECT_EQ(SysexData()[1], 0); // a new holder finds the area cleared
}

TEST_F(SysexBufferTest, WithoutAnOutputEachSendShowsTheNotOpenTextOnce) {
    // Each round allocates, fails to send for lack of an output, and finds the buffer released, so
    // the failure both warns and frees.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(AllocSysexBuffer(15));
        EXPECT_FALSE(SendSysexBuffer());
        EXPECT_FALSE(SysexBufferHeld());
    }
    EXPECT_EQ(m_prompter.Warnings(), std::vector<std::string>(2, m_driver->NotOpenText()));
}

TEST_F(SysexBufferTest, WorkerGivesUpAfterTwoSecondsWhenTheSendNeverCompletes) {
    OpenOutput();
    // With done notices held, the send's wait can only end by its time-out.
    m_driver->SetHoldDoneNotices(true);
    bool sent = true;
    std::chrono::steady_clock::duration took{};
    test::RunAsWorker([&] {
        const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 0, 1);
        ASSERT_TRUE(AllocSysexBuffer(static_cast<int>(request.size())));
        std::copy(request.begin(), request.end(), SysexData().begin());
        const auto start = std::chrono::steady_clock::now();
        sent = SendSysexBuffer();
        took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_FALSE(sent);
    // At least 1900 ms passed, so the send waited out its time-out rather than returning early;
    // the failure then warns with the not-responding text and frees the buffer.
    EXPECT_GE(took, 1900ms);
    EXPECT_FALSE(SysexBufferHeld());
    EXPECT_EQ(m_prompter.Warnings(), std::vector<std::string>{kNotRespondingText});
}

TEST_F(SysexBufferTest, WorkerSendWaitsForTheDoneNotice) {
    OpenOutput();
    bool sent = false;
    int sentBefore = -1;
    test::RunAsWorker([&] {
        const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 5, 2);
        ASSERT_TRUE(AllocSysexBuffer(static_cast<int>(request.size())));
        std::copy(request.begin(), request.end(), SysexData().begin());
        sent = SendSysexBuffer();
        sentBefore = m_relay.sent; // the notice was handled before the send returned
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(sentBefore, 1);
    EXPECT_TRUE(m_prompter.Warnings().empty());
    const auto log = m_driver->Model().Log();
    ASSERT_EQ(log.size(), 1u);
    // The logged bytes are the built request exactly as it left the port, checked whole.
    EXPECT_EQ(log[0].bytes, (protocol::Bytes{0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x05, 0x00, 0x76,
                                             0x00, 0x00, 0x02, 0x00, 0x7D, 0xF7}));
}

// The done notice reaches the worker's event from the driver's thread: the wait ends at it even
// while the main window's thread serves no events at all (a long search, a slow repaint).
TEST_F(SysexBufferTest, WorkerSendEndsAtTheDoneNoticeWhileTheMainThreadServesNothing) {
    OpenOutput();
    bool sent = false;
    std::chrono::steady_clock::duration took{};
    std::thread worker([&] {
        const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 1, 3);
        // A failed allocation leaves sent false, which the check after the join reports.
        if (AllocSysexBuffer(static_cast<int>(request.size()))) {
            std::copy(request.begin(), request.end(), SysexData().begin());
            const auto start = std::chrono::steady_clock::now();
            sent = SendSysexBuffer();
            took = std::chrono::steady_clock::now() - start;
        }
    });
    worker.join(); // no queued call is served on this thread meanwhile
    EXPECT_TRUE(sent);
    EXPECT_LT(took, 1500ms); // the notice ended the wait, not the 2 s time-out
    EXPECT_TRUE(m_prompter.Warnings().empty());
    EXPECT_EQ(m_relay.sent, 1);
}

TEST_F(SysexBufferTest, MainThreadSendDoesNotWait) {
    OpenOutput();
    m_driver->SetHoldDoneNotices(true); // a wait could only end by its time-out
    ASSERT_TRUE(AllocSysexBuffer(15));
    const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 0, 1);
    std::copy(request.begin(), request.end(), SysexData().begin());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SendSysexBuffer());
    // Returning in under 1500 ms with notices held shows the main-thread send did not wait for
    // one; it still releases the buffer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(SysexBufferHeld());
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

// A wait for a message's done notice ends only at that message's own notice: a notice without a
// ticket (a send that nobody waits for), another sender's, or one of an earlier message whose wait
// has ended never does; a cancel ends it at once; a notice that came first counts.
TEST(DoneNoticeTest, OnlyTheMessagesOwnNoticeEndsTheWait) {
    using Outcome = midi::DoneNotice::Outcome;
    // A fixed moment in the past, so a Done outcome can be checked to carry the notifier's time
    // and not the waiter's.
    const auto leftAt = std::chrono::steady_clock::now() - 3ms;
    struct Case {
        const char* what;
        std::function<void(midi::DoneNotice& own)> notify;
        Outcome expected;
    };
    // This ticket outlives its notice and stands for a message whose waiter is gone.
    midi::DoneTicket earlier = midi::kNoTicket;
    {
        midi::DoneNotice gone; // a message whose wait timed out
        earlier = gone.Ticket();
    }
    const Case cases[] = {
        {"its own", [&](midi::DoneNotice& own) { midi::DeliverDoneNotice(own.Ticket(), leftAt); },
         Outcome::Done},
        {"none", [&](midi::DoneNotice&) { midi::DeliverDoneNotice(midi::kNoTicket, leftAt); },
         Outcome::TimedOut},
        {"another sender's",
         [&](midi::DoneNotice&) {
             // The other notice does receive its own delivery, so the own notice's time-out in
             // this case is not due to a lost delivery.
             midi::DoneNotice other;
             midi::DeliverDoneNotice(other.Ticket(), leftAt);
             EXPECT_EQ(other.Wait(0ms), Outcome::Done);
         },
         Outcome::TimedOut},
        {"an earlier message's, late",
         [&](midi::DoneNotice&) { midi::DeliverDoneNotice(earlier, leftAt); }, Outcome::TimedOut},
        {"cancelled", [&](midi::DoneNotice& own) { own.Cancel(); }, Outcome::Cancelled},
    };
    for (const Case& c : cases) {
        midi::DoneNotice own;
        // From the driver's thread, as a port notifies, before or during the wait.
        std::thread driver([&] { c.notify(own); });
        // Joining before waiting makes each notice arrive ahead of the wait, so a notice that came
        // first must still count.
        driver.join();
        std::chrono::steady_clock::time_point at{};
        // Cases expected to time out wait only 50 ms; the others get 5 s, which the notice or the
        // cancel ends early.
        EXPECT_EQ(own.Wait(c.expected == Outcome::TimedOut ? 50ms : 5s, &at), c.expected) << c.what;
        if (c.expected == Outcome::Done) {
            EXPECT_EQ(at, leftAt) << c.what;
        }
    }
    // Every DoneNotice in the cases has been destroyed, so none may still be registered as
    // waiting.
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
}

// Two workers send at once through one output: each wait ends at its own message's notice, with
// that message's moment. The port notifies in its own order; tickets, not order, pair them.
TEST_F(SysexBufferTest, TwoSendersEachGetTheirOwnDoneNotice) {
    OpenOutput();
    m_driver->SetHoldDoneNotices(true);
    auto a = std::make_shared<midi::DoneNotice>();
    auto b = std::make_shared<midi::DoneNotice>();
    auto port = g_midiOut.Get();
    const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 0, 1);
    ASSERT_TRUE(port->SendLong(request, a->Ticket()));
    ASSERT_TRUE(port->SendLong(request, b->Ticket()));
    // Both messages are logged, yet neither wait can end until the port releases the held notices.
    ASSERT_TRUE(m_driver->WaitUntilIdle(5s));
    EXPECT_EQ(a->Wait(20ms), midi::DoneNotice::Outcome::TimedOut);
    EXPECT_EQ(b->Wait(20ms), midi::DoneNotice::Outcome::TimedOut);
    a.reset();     // a's sender gave up: its notice, when it comes, is nobody's
    port->Reset(); // hands back the held notices
    // b's wait ends Done even though a's notice arrives for nobody, and the relay still saw both
    // notices.
    EXPECT_EQ(b->Wait(5s), midi::DoneNotice::Outcome::Done);
    EXPECT_EQ(m_relay.sent, 2);
}

TEST_F(SysexBufferTest, MessageLongerThanTheDataAreaGoesOutWholeFromTheCallersBytes) {
    OpenOutput();
    // 3000 bytes counting up, masked to 7-bit data and framed by 0xF0 and 0xF7 as one SysEx
    // message.
    protocol::Bytes message(3000);
    std::iota(message.begin(), message.end(), 0);
    for (auto& b : message)
        b &= 0x7F;
    message.front() = 0xF0;
    message.back() = 0xF7;
    ASSERT_TRUE(AllocSysexBuffer(static_cast<int>(message.size())));
    // The buffer is pointed at the caller's bytes, and the log shows that all 3000 went out as one
    // message.
    PointSysexBufferAt(message);
    EXPECT_TRUE(SendSysexBuffer());
    ASSERT_TRUE(m_driver->WaitUntilIdle(5s));
    const auto log = m_driver->Model().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, message);
}

TEST_F(SysexBufferTest, RequestAndAnswerRoundTripThroughBothPorts) {
    // The instrument's memory is filled randomly before the output opens; the expected answer is
    // rebuilt with RandomPatch below.
    m_driver->Model().FillRandomMemory(5);
    OpenOutput();
    g_midiInName = instrument::kInProcessInstrumentName;
    // The answer buffer spans the whole data area and is queued on the input before the request
    // goes out, so the reply has somewhere to land.
    std::array<std::uint8_t, kSysexDataAreaSize> answer{};
    midi::InputBuffer buffer{answer};
    bool sent = false;
    bool received = false;
    test::RunAsWorker([&] {
        // The take, send and wait all run on the worker, which owns g_sysexReceivedEvent, so the
        // wait on that event happens on its owning thread.
        ASSERT_TRUE(TakeMidiInput(InputUser::Receive, &m_relay));
        ASSERT_TRUE(g_midiIn.Get()->AddBuffer(&buffer));
        const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 5, 2);
        ASSERT_TRUE(AllocSysexBuffer(static_cast<int>(request.size())));
        std::copy(request.begin(), request.end(), SysexData().begin());
        sent = SendSysexBuffer();
        received = g_sysexReceivedEvent.Wait(2000ms) == midi::WaitResult::Signalled;
        ReleaseMidiInput(InputUser::Receive);
    });
    g_midiInName = kNoPortName;
    EXPECT_TRUE(sent);
    ASSERT_TRUE(received);
    // The reply is exactly one part's message length, and its bytes match a data set built for the
    // same patch.
    ASSERT_EQ(buffer.bytesRecorded, protocol::Part(2).messageLength);
    const auto expected =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 5, 2,
                               instrument::RandomPatch(5, 5));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer.begin()));
}

TEST_F(SysexBufferTest, InputResetHandsBackQueuedBuffersEmpty) {
    auto input = m_driver->OpenInput(0, &m_relay).port;
    std::array<std::uint8_t, 16> a{}, b{};
    midi::InputBuffer first{a}, second{b};
    input->Start();
    input->AddBuffer(&first);
    input->AddBuffer(&second);
    // A reset with nothing received hands both queued buffers back through the relay, each with
    // zero bytes recorded.
    input->Reset();
    EXPECT_TRUE(test::PumpUntil([&] { return m_relay.received == 2; }, 5s));
    EXPECT_EQ(first.bytesRecorded, 0u);
    EXPECT_EQ(second.bytesRecorded, 0u);
}

TEST_F(SysexBufferTest, ShortInputMessagesReachTheRecorderPacked) {
    auto input = m_driver->OpenInput(0, &m_relay).port;
    const std::array<std::uint8_t, 3> before = {0x90, 1, 1};
    m_driver->InjectInput(before); // not started yet: dropped
    ASSERT_TRUE(m_driver->WaitUntilIdle(5s));
    input->Start();
    const std::array<std::uint8_t, 3> noteOn = {0x91, 60, 100};
    const std::array<std::uint8_t, 2> program = {0xC1, 7};
    m_driver->InjectInput(noteOn);
    m_driver->InjectInput(program);
    ASSERT_TRUE(test::PumpUntil([&] { return m_target.shortMessages.size() == 2; }, 5s));
    // Short messages are packed low byte first: {0x91, 60, 100} gives 0x91 | 0x3C << 8 | 0x64 <<
    // 16 = 0x643C91, and {0xC1, 7} gives 0x07C1.
    EXPECT_EQ(m_target.shortMessages, (std::vector<std::uint32_t>{0x643C91u, 0x07C1u}));
}

// Two senders racing for the buffer: never two holders, and each holder's bytes stay its own.
// Run under ThreadSanitizer with -DTESSALOOM_TSAN=ON.
TEST(SysexBufferRace, OnlyOneThreadEverHoldsTheBuffer) {
    std::atomic<int> holders{0};
    std::atomic<int> maxHolders{0};
    std::atomic<int> takes{0};
    std::atomic<bool> go{false};
    auto sender = [&](std::uint8_t mark) {
        // Spin until go is set, so the two loops start together and overlap.
        while (!go) {
        }
        for (int i = 0; i < 20000; ++i) {
            // A failed allocation means the other thread holds the buffer; the loop simply tries
            // again.
            if (!AllocSysexBuffer(8))
                continue;
            const int now = ++holders;
            int seen = maxHolders.load();
            // maxHolders keeps the largest count ever seen, raised by compare-and-swap because
            // both threads may update it.
            while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
            }
            auto data = SysexData();
            std::fill_n(data.begin(), 8, mark);
            const auto message = SysexMessage();
            const bool intact =
                std::all_of(message.begin(), message.end(), [&](auto b) { return b == mark; });
            EXPECT_TRUE(intact);
            ++takes;
            // holders drops before the free, so the count is never above the true number of
            // holders.
            --holders;
            FreeSysexBuffer();
        }
    };
    std::thread a(sender, std::uint8_t{0x11});
    std::thread b(sender, std::uint8_t{0x22});
    go = true;
    a.join();
    b.join();
    // A maximum of one means no moment had two holders; takes above zero means at least one
    // allocation succeeded.
    EXPECT_EQ(maxHolders, 1);
    EXPECT_GT(takes, 0);
    EXPECT_FALSE(SysexBufferHeld());
}

} // namespace
} // namespace tessaloom
