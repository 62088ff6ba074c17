// A full receive and a full send through the program's RtMidi driver, against the standalone
// virtual JD-990 on a private JACK server, at the fastest timing; and the instrument going away in
// the middle of one and coming back. The program's device watcher looks at the devices all the
// while, as the window has it do.

#include "base/ui/qt_thread_mailbox.h"
#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "instrument/jd990_model.h"
#include "midi/device_watcher.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"
#include "midi/sysex_buffer.h"
#include "transfer/dump_receiver.h"
#include "transfer/transfers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// The instrument's memory: every byte different, so a part written to the wrong place shows.
constexpr std::uint32_t kSeed = 1990;

Bytes InstrumentDump() {
    Bytes dump;
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        const auto record = protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p,
                                                       instrument::RandomPatch(p, kSeed));
        dump.insert(dump.end(), record.begin(), record.end());
    }
    return dump;
}

class TransferE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_prompter = &m_prompter;
        g_deviceId = 17;
        g_midiChannel = 1;
        g_midiTiming = 8;
        std::vector<std::string> options = {"--random-memory", std::to_string(kSeed)};
        options.insert(options.end(), m_instrumentOptions.begin(), m_instrumentOptions.end());
        ASSERT_TRUE(m_jack.StartProgramSide(m_driver, options, m_relay.get(), m_serverMode))
            << m_jack.Error();
        m_transfers = std::make_unique<transfer::Transfers>(&m_view, m_relay);
    }

    void TearDown() override {
        if (m_transfers)
            m_transfers->StopAndJoin(5s);
        m_transfers.reset();
        JackFixture::StopProgramSide(m_driver);
        g_prompter = nullptr;
    }

    bool Receive(const std::filesystem::path& path) {
        return m_transfers->ReceiveDumpTo(path.string()) && WaitForEnd();
    }

    bool WaitForEnd() {
        const bool ended = PumpWatching([this] { return !m_transfers->IsRunning(); }, 120s);
        QCoreApplication::processEvents();
        return ended;
    }

    // Serves the main thread's events until `done` holds, the device watcher comparing the
    // devices now and then meanwhile (whatever makes the window call it, it runs on the main
    // thread between events); false on time-out.
    bool PumpWatching(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        auto lastCheck = std::chrono::steady_clock::now();
        return PumpUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastCheck >= 50ms) {
                    lastCheck = now;
                    for (DeviceChange& change : m_watcher.Check())
                        m_changes.push_back(std::move(change));
                }
                return done();
            },
            timeout);
    }

    std::string FirstWarning() const {
        const auto warnings = m_prompter.Warnings();
        return warnings.empty() ? std::string() : warnings.front();
    }

    // Set by a test class's constructor, before the server and the instrument start.
    std::vector<std::string> m_instrumentOptions;
    ServerMode m_serverMode = ServerMode::Synchronous;
    JackFixture m_jack; // first: stopped last
    TempDir m_dir;
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    ScriptedPrompter m_prompter;
    QtThreadMailbox m_context;
    midi::DefaultMidiTarget m_target;
    std::shared_ptr<midi::MainThreadRelay> m_relay =
        std::make_shared<midi::MainThreadRelay>(&m_context, &m_target);
    RecordingView m_view{&m_context};
    std::unique_ptr<transfer::Transfers> m_transfers;
    DeviceWatcher m_watcher{m_relay.get()};
    std::vector<DeviceChange> m_changes;
};

TEST_F(TransferE2eTest, FullReceiveHoldsTheInstrumentsMemoryByteForByte) {
    const auto path = m_dir / "received.syx";
    ASSERT_TRUE(Receive(path));
    EXPECT_TRUE(m_prompter.Warnings().empty()) << FirstWarning();
    EXPECT_TRUE(m_transfers->LastResult().completed);
    EXPECT_EQ(ReadBytes(path), InstrumentDump());

    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 192u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto request = protocol::BuildDataRequest(
            protocol::kFactoryDeviceByte, static_cast<int>(i / 3), static_cast<int>(i % 3) + 1);
        ASSERT_EQ(log[i].bytes, Bytes(request.begin(), request.end())) << "request " << i;
    }
    EXPECT_FALSE(g_midiIn.IsOpen());
}

// A backup of the whole instrument restores it: the memory of one instrument received, sent to a
// second one that holds its demo memory, and received from that again, byte for byte. Both
// instruments are standalone programs on the same server, the second under a name of its own.
TEST_F(TransferE2eTest, WholeBackupSentToASecondInstrumentComesBackTheSame) {
    const auto first = m_dir / "first.syx";
    ASSERT_TRUE(
        m_transfers->ReceiveDumpTo(first.string(), transfer::ReceiveScope::WholeInstrument) &&
        WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed) << FirstWarning();
    instrument::Jd990Model random;
    random.FillRandomMemory(kSeed);
    ASSERT_EQ(ReadBytes(first), BlocksDump(random, protocol::InternalBackupBlocks()));

    const std::string second = "Second JD-990";
    ChildProcess instrument;
    ASSERT_TRUE(instrument.Start({TESSALOOM_VIRTUAL_JD990_PATH, "--api", "jack", "--name", second},
                                 m_dir / "second.out"));
    const std::string secondIn = second + " In:MIDI In";
    const std::string secondOut = second + " Out:MIDI Out";
    ASSERT_TRUE(PumpWatching(
        [&] {
            const auto outputs = m_driver->OutputNames();
            const auto inputs = m_driver->InputNames();
            return std::find(outputs.begin(), outputs.end(), secondIn) != outputs.end() &&
                   std::find(inputs.begin(), inputs.end(), secondOut) != inputs.end();
        },
        20s));
    CloseMidiPorts();
    g_midiOutName = secondIn;
    g_midiInName = secondOut;
    OpenMidiOut(g_midiOutName, g_midiOut, m_relay.get());
    ASSERT_TRUE(g_midiOut.IsOpen());

    // The second instrument holds other contents until the send.
    const auto before = m_dir / "before.syx";
    ASSERT_TRUE(
        m_transfers->ReceiveDumpTo(before.string(), transfer::ReceiveScope::WholeInstrument) &&
        WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed) << FirstWarning();
    EXPECT_EQ(ReadBytes(before),
              BlocksDump(instrument::Jd990Model(), protocol::InternalBackupBlocks()));
    EXPECT_NE(ReadBytes(before), ReadBytes(first));

    m_view.SetListedFile(first.string());
    ASSERT_TRUE(m_transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed) << FirstWarning();

    const auto back = m_dir / "back.syx";
    ASSERT_TRUE(
        m_transfers->ReceiveDumpTo(back.string(), transfer::ReceiveScope::WholeInstrument) &&
        WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed) << FirstWarning();
    EXPECT_EQ(ReadBytes(back), ReadBytes(first));
    EXPECT_TRUE(m_prompter.Warnings().empty()) << FirstWarning();
}

// The memory card over the wire: an instrument started with one gives the card's blocks; one
// without says nothing to the card's requests, and the receive says so and saves nothing.
class CardE2eTest : public TransferE2eTest {
protected:
    CardE2eTest() { m_instrumentOptions = {"--card"}; }
};

TEST_F(CardE2eTest, CardReceiveHoldsTheCardByteForByte) {
    const auto path = m_dir / "card.syx";
    ASSERT_TRUE(m_transfers->ReceiveDumpTo(path.string(), transfer::ReceiveScope::Card) &&
                WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed) << FirstWarning();
    instrument::Jd990Model random;
    random.FillRandomMemory(kSeed);
    random.SetCardInserted(true); // a card's memory reads as nothing without it
    EXPECT_EQ(ReadBytes(path), BlocksDump(random, protocol::CardBlocks()));
}

TEST_F(TransferE2eTest, CardReceiveWithoutACardSaysSoAndSavesNothing) {
    const auto path = m_dir / "card.syx";
    ASSERT_TRUE(m_transfers->ReceiveDumpTo(path.string(), transfer::ReceiveScope::Card) &&
                WaitForEnd());
    EXPECT_FALSE(m_transfers->LastResult().completed);
    EXPECT_EQ(FirstWarning().rfind(transfer::kNoCardText, 0), 0u) << FirstWarning();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The system settings, then the card's first block.
    EXPECT_EQ(m_jack.ReadLog().size(), 2u);
}

TEST_F(TransferE2eTest, FullSendGoesOverTheWireAndIsStoredByteForByte) {
    std::vector<protocol::PatchBody> bodies;
    for (int p = 0; p < protocol::kBankSlots; ++p)
        bodies.push_back(MakeBody("E2E " + std::to_string(p + 1), 500 + p));
    const Bytes dump = MakeDump(bodies);
    const auto path = m_dir / "bank.syx";
    WriteBytes(path, dump);
    m_view.SetListedFile(path.string());

    ASSERT_TRUE(m_transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(m_prompter.Warnings().empty()) << FirstWarning();
    EXPECT_TRUE(m_transfers->LastResult().completed);
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 193; }, 10s));

    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 193u);
    Bytes wire;
    for (std::size_t i = 0; i < 192; ++i) {
        ASSERT_EQ(log[i].bytes.size(), protocol::kPartMessageLengths[i % 3]) << "message " << i;
        wire.insert(wire.end(), log[i].bytes.begin(), log[i].bytes.end());
    }
    EXPECT_EQ(wire, dump);
    EXPECT_EQ(log.back().bytes, (Bytes{0xC0, 0x00}));

    // The instrument now holds the file: receiving it back gives the same bytes.
    const auto back = m_dir / "back.syx";
    ASSERT_TRUE(Receive(back));
    EXPECT_EQ(ReadBytes(back), dump);
}

// What a user meets: JACK as it runs by default (asynchronous: a late client's MIDI is dropped, not
// waited for), and an instrument that loses every 50th Data Set besides. The verified send reads
// every patch back, writes again those that differ, and the instrument ends up holding the file,
// as a receive afterwards shows.
class VerifyE2eTest : public TransferE2eTest {
protected:
    VerifyE2eTest() {
        m_instrumentOptions = {"--lose-every", "50"};
        m_serverMode = ServerMode::Asynchronous;
    }
};

TEST_F(VerifyE2eTest, LostDataSetsAreWrittenAgainAndTheInstrumentHoldsTheFile) {
    std::vector<protocol::PatchBody> bodies;
    for (int p = 0; p < protocol::kBankSlots; ++p)
        bodies.push_back(MakeBody("VERIFY " + std::to_string(p + 1), 700 + p));
    const Bytes dump = MakeDump(bodies);
    const auto path = m_dir / "bank.syx";
    WriteBytes(path, dump);
    m_view.SetListedFile(path.string());

    ASSERT_TRUE(m_transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(m_prompter.Warnings().empty()) << FirstWarning();
    EXPECT_TRUE(m_transfers->LastResult().completed);
    EXPECT_EQ(m_transfers->LastResult().summary, "All 64 patches verified");
    EXPECT_EQ(g_lastSentFile, path.string());
    EXPECT_FALSE(g_midiIn.IsOpen());

    // Data Sets 50, 100 and 150 were lost, at least: their patches went out twice.
    const auto log = m_jack.ReadLog();
    const auto dataSets = std::count_if(log.begin(), log.end(), [](const LogLine& line) {
        return line.bytes.size() > 4 && line.bytes[4] == protocol::kDataSetCommand;
    });
    EXPECT_GE(dataSets, 192 + 3 * 3);

    const auto back = m_dir / "back.syx";
    ASSERT_TRUE(Receive(back)) << FirstWarning();
    EXPECT_EQ(ReadBytes(back), dump);
}

// The program never gives the instrument a message sooner than a DIN cable would let it: each one
// comes at least the wire times and pauses of those before it after the first. The times are the
// instrument's, when it took each message in, and so carry JACK's delivery on a loaded machine,
// which can hold one message back by tens of milliseconds while the next comes on time: pair by
// pair a gap would then look short. Counted from the first message such a delay does not add up,
// while a fault of pacing does: a pause counted from the hand-over instead of the message's end
// falls short by each message's whole wire time (39 ms at least), past the allowance by the third
// message. The allowance covers the first message's own delay and the log's whole milliseconds.
TEST_F(TransferE2eTest, SendPacesEachMessageByTheWireTimeAndThePauseBeforeIt) {
    constexpr std::chrono::milliseconds kPause{60};
    constexpr long long kAllowanceMs = 60;
    const auto path = m_dir / "paced.syx";
    WriteBytes(path, MakeNamedDump(4));
    m_view.SetListedFile(path.string());
    m_transfers->SetTimings({2000ms, 2000ms, kPause});

    ASSERT_TRUE(m_transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(m_transfers->LastResult().completed) << FirstWarning();
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 13; }, 10s));
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 13u); // 12 parts and the program change
    std::chrono::microseconds due{0};
    for (std::size_t i = 1; i < 12; ++i) {
        due += std::chrono::duration_cast<std::chrono::microseconds>(
                   midi::WireTime(log[i - 1].bytes.size())) +
               kPause;
        const long long dueMs = std::chrono::duration_cast<std::chrono::milliseconds>(due).count();
        EXPECT_GE(log[i].ms - log[0].ms, dueMs - kAllowanceMs) << "message " << i;
    }
}

// The instrument goes away in the middle of a transfer (a JACK client ended, an interface
// unplugged) and comes back under the same names.
enum class Cut { MidSend, MidReceive };

struct CutCase {
    const char* name;
    Cut cut;
};

void PrintTo(const CutCase& cutCase, std::ostream* out) {
    *out << cutCase.name;
}

class TransferE2eCutTest : public TransferE2eTest, public ::testing::WithParamInterface<CutCase> {};

// The transfer stops with the message naming the device, never as a success; the file sent, or
// the backup a receive was to replace, stays whole, nothing half-received is left behind, and no
// file is taken to be in the instrument. Once the instrument is back, the output is open again
// and a whole transfer goes through, without anyone opening Midi Settings.
TEST_P(TransferE2eCutTest, StopsWithTheDevicesNameAndTheNextTransferWorksOnceItIsBack) {
    const bool sending = GetParam().cut == Cut::MidSend;
    const auto path = m_dir / "bank.syx";
    const Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);
    // Left over from an earlier send: after this transfer no file is known to be in the instrument.
    g_lastSentFile = (m_dir / "earlier.syx").string();

    if (sending) {
        m_view.SetListedFile(path.string());
        ASSERT_TRUE(m_transfers->SendDumpFile());
    } else {
        ASSERT_TRUE(m_transfers->ReceiveDumpTo(path.string()));
    }
    // A tenth of the way: bytes of the file for a send, parts for a receive.
    ASSERT_TRUE(PumpWatching(
        [&] {
            const auto positions = m_view.ProgressPositions();
            return m_view.ProgressRange() > 0 && !positions.empty() &&
                   positions.back() >= m_view.ProgressRange() / 10;
        },
        60s));
    m_jack.StopInstrument();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_FALSE(m_transfers->LastResult().completed);
    auto warnings = m_prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u) << FirstWarning();
    // A receive stops at whichever of its two ports is seen gone first.
    const std::string outputGone = DeviceGoneText(true, JackFixture::InstrumentInputName());
    const std::string inputGone = DeviceGoneText(false, JackFixture::InstrumentOutputName());
    EXPECT_TRUE(warnings[0].rfind(outputGone, 0) == 0 ||
                (!sending && warnings[0].rfind(inputGone, 0) == 0))
        << warnings[0];
    if (!sending) {
        EXPECT_NE(warnings[0].find("Nothing was saved: " + path.string() + " is unchanged."),
                  std::string::npos)
            << warnings[0];
    }
    EXPECT_EQ(ReadBytes(path), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"bank.syx"});
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_FALSE(g_midiIn.IsOpen());
    ASSERT_FALSE(m_changes.empty());
    EXPECT_EQ(m_changes.front().kind, DeviceChange::Kind::OutputLost);

    // Back under the same names, with the same memory as before.
    ASSERT_TRUE(m_jack.StartInstrument({"--random-memory", std::to_string(kSeed)}, *m_driver))
        << m_jack.Error();
    ASSERT_TRUE(PumpWatching([] { return g_midiOut.IsOpen(); }, 10s));
    EXPECT_EQ(m_changes.back().kind, DeviceChange::Kind::OutputBack);

    if (sending) {
        ASSERT_TRUE(m_transfers->SendDumpFile());
        ASSERT_TRUE(WaitForEnd());
        EXPECT_TRUE(m_transfers->LastResult().completed) << m_transfers->LastResult().error;
        EXPECT_EQ(g_lastSentFile, path.string());
        // The output's reset on reopening silenced every channel before the send began.
        const auto wireOf = [](const std::vector<LogLine>& log) {
            Bytes wire;
            for (const LogLine& line : log)
                if (!line.bytes.empty() && line.bytes.front() == protocol::kExclusiveStart)
                    wire.insert(wire.end(), line.bytes.begin(), line.bytes.end());
            return wire;
        };
        ASSERT_TRUE(m_jack.WaitForLog(
            [&](const auto& log) { return wireOf(log).size() >= before.size(); }, 10s));
        EXPECT_EQ(wireOf(m_jack.ReadLog()), before);
        // What the instrument stored is the file, byte for byte.
        const auto back = m_dir / "back.syx";
        ASSERT_TRUE(Receive(back));
        EXPECT_EQ(ReadBytes(back), before);
    } else {
        ASSERT_TRUE(Receive(path));
        EXPECT_TRUE(m_transfers->LastResult().completed) << m_transfers->LastResult().error;
        EXPECT_EQ(ReadBytes(path), InstrumentDump());
        EXPECT_EQ(g_lastSentFile, path.string());
    }
    warnings = m_prompter.Warnings();
    EXPECT_EQ(warnings.size(), 1u) << warnings.back();
}

INSTANTIATE_TEST_SUITE_P(InstrumentGoesAwayAndComesBack, TransferE2eCutTest,
                         ::testing::Values(CutCase{"MidSend", Cut::MidSend},
                                           CutCase{"MidReceive", Cut::MidReceive}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace tessaloom::test
