/*
 * Tests the Transfers object on TransferFixture: a send or receive runs on the worker thread
 * against the in-process instrument, while the test thread serves events. The tests check that
 * only one transfer runs at a time. They check that the preview is stopped before each start, and
 * that ports that cannot be freed block every start. A stop, or destroying the object, must end a
 * transfer quickly even inside its long waits and leave no port, notice, event or buffer behind.
 * The finished callback and a device loss must report the outcome. A pause counts from a message's
 * end. The progress positions RecordingView records show that a transfer is under way before a
 * test acts.
 */
#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "transfer/transfers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class TransfersTest : public ::testing::Test, public TransferFixture {
protected:
    // Writes a dump of `records` records to bank.syx in the temporary directory and lists it in
    // the view, so SendDumpFile sends it; returns the path.
    std::string ListDump(int records) {
        const std::string path = (dir / "bank.syx").string();
        WriteBytes(path, MakeNamedDump(records));
        view.SetListedFile(path);
        return path;
    }

    // Waits up to 20 s until the latest recorded progress position is at least `atLeast`; only the
    // last position is checked.
    bool WaitForProgress(int atLeast) {
        return PumpUntil(
            [&] {
                const auto positions = view.ProgressPositions();
                return !positions.empty() && positions.back() >= atLeast;
            },
            20s);
    }
};

TEST_F(TransfersTest, SendAndReceiveAreRefusedWhileATransferRuns) {
    ListDump(16);
    // A 20 ms pause per message keeps the 16-record send running while the two refused starts are
    // tried.
    SetPause(20ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForProgress(1));
    // Set before the refused receive, so the test can show that the refusal opened no save dialog
    // and wrote no file.
    prompter.saveAnswer = (dir / "other.syx").string();

    EXPECT_FALSE(transfers->SendDumpFile());
    EXPECT_FALSE(transfers->ReceiveDump());
    EXPECT_EQ(prompter.Warnings(), (std::vector<std::string>{transfer::kTransferRunningText,
                                                             transfer::kTransferRunningText}));
    EXPECT_TRUE(prompter.SaveDialogs().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "other.syx"));
    EXPECT_TRUE(transfers->IsRunning());

    // Once it has ended, the next transfer starts.
    ASSERT_TRUE(WaitForEnd());
    // With no pause the receive ends quickly. It writes other.syx, which must equal what the
    // instrument's memory amounts to.
    SetPause(0ms);
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadBytes(dir / "other.syx"), InstrumentDump(*driver));
    // Still the two warnings from the refusals; the receive after the end added none.
    EXPECT_EQ(prompter.Warnings().size(), 2u);
}

TEST_F(TransfersTest, PreviewIsStoppedBeforeEachTransfer) {
    int stops = 0;
    // A callback returning true means the ports became free; it is counted once for the send and
    // once for the receive.
    transfers->SetStopPreview([&] {
        ++stops;
        return true;
    });
    ListDump(1);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    prompter.saveAnswer = (dir / "in.syx").string();
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(stops, 2);
}

// Ports that do not become free (an audition still writing) keep every transfer from starting.
TEST_F(TransfersTest, NoTransferStartsWhileThePortsAreNotFree) {
    // A callback returning false means the ports stay busy. Send, receive with a dialog, and
    // receive to a given path are all refused, and no file is made.
    transfers->SetStopPreview([] { return false; });
    ListDump(1);
    prompter.saveAnswer = (dir / "in.syx").string();
    EXPECT_FALSE(transfers->SendDumpFile());
    EXPECT_FALSE(transfers->ReceiveDump());
    EXPECT_FALSE(transfers->ReceiveDumpTo((dir / "in.syx").string()));
    EXPECT_FALSE(transfers->IsRunning());
    EXPECT_FALSE(std::filesystem::exists(dir / "in.syx"));
}

TEST_F(TransfersTest, QuittingDuringAReceiveSavesNothingAndClosesEverything) {
    SetPause(10ms);
    const std::string path = (dir / "dump.syx").string();
    prompter.saveAnswer = path;
    ASSERT_TRUE(transfers->ReceiveDump());
    // With a 10 ms pause, waiting for position 20 puts the stop in the middle of the receive.
    ASSERT_TRUE(WaitForProgress(20));

    EXPECT_TRUE(transfers->StopAndJoin(5s));
    EXPECT_FALSE(transfers->IsRunning());
    // The directory is empty: the partial receive left no dump.syx or any other file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_TRUE(prompter.Warnings().empty());
    // Everything the receive opened or held is gone: the input port, waiting notices, the received
    // event and the SysEx buffer.
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
    EXPECT_FALSE(g_sysexReceivedEvent.Exists());
    EXPECT_FALSE(SysexBufferHeld());
    EXPECT_FALSE(transfers->LastResult().completed);
}

// Each case leaves the worker inside one of its long waits when the program quits.
struct QuitCase {
    // The name is the test's name suffix and what PrintTo prints; `receive` picks ReceiveDump over
    // SendDumpFile; `arrange` runs before the start.
    const char* name;
    bool receive;
    std::function<void(TransferFixture&)> arrange;

    friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitDuringWaitTest : public TransfersTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringWaitTest, EndsWithoutWaitingOutTheTimeout) {
    GetParam().arrange(*this);
    if (GetParam().receive) {
        prompter.saveAnswer = (dir / "dump.syx").string();
        ASSERT_TRUE(transfers->ReceiveDump());
    } else {
        ListDump(64);
        ASSERT_TRUE(transfers->SendDumpFile());
    }
    // Position 0 means any progress at all; the further 100 ms of serving lets the worker reach
    // the wait the case sets up.
    ASSERT_TRUE(WaitForProgress(0));
    PumpUntil([] { return false; }, 100ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(transfers->StopAndJoin(5s));
    // Far below the 2000 ms a port is given: the waits were cut short, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_FALSE(SysexBufferHeld());
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, QuitDuringWaitTest,
    ::testing::Values(QuitCase{"SilentInstrument", true,
                               [](TransferFixture& f) {
                                   // Cases: a silent instrument that never answers, held done
                                   // notices during a receive or a send, and a 10 s pause during a
                                   // send or a receive.
                                   auto s = f.driver->Model().Switches();
                                   s.silent = true;
                                   f.driver->Model().SetSwitches(s);
                               }},
                      QuitCase{"ReceiveOutputNeverDone", true,
                               [](TransferFixture& f) { f.driver->SetHoldDoneNotices(true); }},
                      QuitCase{"SendOutputNeverDone", false,
                               [](TransferFixture& f) { f.driver->SetHoldDoneNotices(true); }},
                      QuitCase{"LongPause", false, [](TransferFixture& f) { f.SetPause(10s); }},
                      QuitCase{"ReceiveLongPause", true,
                               [](TransferFixture& f) { f.SetPause(10s); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TransfersTest, DestroyingTheTransfersStopsARunningOne) {
    ListDump(64);
    SetPause(50ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForProgress(1));
    // Destroying the Transfers stops the running send, leaving no done notice waiting. A new one
    // is made because the fixture's destructor calls transfers->StopAndJoin.
    transfers.reset();
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
    transfers = std::make_unique<transfer::Transfers>(&view, relay);
}

TEST_F(TransfersTest, FinishedCallbackGetsTheOutcome) {
    std::vector<transfer::TransferResult> results;
    std::mutex mutex;
    // `results` is read and written under the same mutex, so the callback may be called from any
    // thread.
    transfers->SetFinished([&](const transfer::TransferResult& result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
    });
    ListDump(2);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].completed);
    EXPECT_TRUE(results[0].error.empty());
}

// A device in use that goes away (the window's device watcher publishes the loss) ends a running
// transfer with the loss's message, rather than a send into nothing or a "not responding".
class DeviceLossTest : public TransfersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceLossTest, EndsTheTransferWithTheLossMessage) {
    const bool receive = GetParam();
    const std::string gone = "The MIDI device \"Test Device\" has gone away.";
    const std::string received = (dir / "received.syx").string();
    SetPause(20ms);
    if (receive) {
        ASSERT_TRUE(transfers->ReceiveDumpTo(received));
    } else {
        ListDump(16);
        // Set beforehand, so the test shows that the loss clears g_lastSentFile to empty.
        g_lastSentFile = "/earlier.syx";
        ASSERT_TRUE(transfers->SendDumpFile());
    }
    // The loss is reported only after the transfer has got this far: position 2 for the receive,
    // 400 for the send.
    ASSERT_TRUE(WaitForProgress(receive ? 2 : 400));
    ReportMidiDeviceLoss(gone);
    ASSERT_TRUE(WaitForEnd());

    EXPECT_FALSE(transfers->LastResult().completed);
    const auto warnings = prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    // rfind from position 0 returning 0 means the warning begins with the loss message.
    EXPECT_EQ(warnings[0].rfind(gone, 0), 0u) << warnings[0];
    EXPECT_EQ(g_lastSentFile, "");
    if (receive) {
        EXPECT_NE(warnings[0].find("Nothing was saved"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(received));
    } else {
        // Stopped at the next message: not all of the 48 went out.
        EXPECT_LT(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 48u);
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, DeviceLossTest, ::testing::Values(true, false),
                         [](const auto& testCase) { return testCase.param ? "Receive" : "Send"; });

// The pause after a message counts from the message's end, which the port's notice carries, not
// from the moment the worker learnt of it; a stop still ends it at once.
TEST(TransferPause, CountsFromTheMessagesEndAndEndsAtAStop) {
    using Clock = std::chrono::steady_clock;
    transfer::TransferTimings timings;
    timings.pause = 2000ms;
    // No waiter is given, so the waits below pass in real time.
    transfer::TransferControl control(nullptr, timings);

    auto start = Clock::now();
    EXPECT_TRUE(control.PauseAfter(start - 2500ms)); // over before the worker got to it
    // A pause already over returns at once.
    EXPECT_LT(Clock::now() - start, 1000ms);

    start = Clock::now();
    EXPECT_TRUE(control.PauseAfter(start - 1800ms)); // what is left of it: 200 ms
    // Only the remaining 200 ms or so is waited, within these bounds.
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_LT(Clock::now() - start, 1500ms);

    start = Clock::now();
    // A stop from another thread after 50 ms ends the 2000 ms pause, which then returns false.
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        control.RequestStop();
    });
    EXPECT_FALSE(control.PauseAfter(start));
    EXPECT_LT(Clock::now() - start, 1500ms);
    stopper.join();
    EXPECT_FALSE(control.PauseAfter(Clock::now() - 5s)); // and every later one
}

} // namespace
} // namespace tessaloom::test
