// A full receive and a full send through the program's RtMidi driver, against the standalone
// virtual JD-990 on a private JACK server, at the fastest timing.

#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/midi_settings.h"
#include "instrument/jd990_model.h"
#include "library/transfers.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"
#include "midi/sysex_buffer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// The instrument's memory: every byte different, so a part written to the wrong place shows.
constexpr std::uint32_t kSeed = 1990;

Bytes InstrumentDump() {
    Bytes dump;
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        const auto record = protocol::BuildPatchRecord(p, instrument::RandomPatch(p, kSeed));
        dump.insert(dump.end(), record.begin(), record.end());
    }
    return dump;
}

class TransferE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_jack.StartServer()) << m_jack.Error();
        m_driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
        ASSERT_EQ(m_driver->ApiName(), "jack") << m_driver->StartupError();
        ASSERT_TRUE(m_jack.StartInstrument({"--random-memory", std::to_string(kSeed)}, *m_driver))
            << m_jack.Error();
        g_midiDriver = m_driver;
        g_prompter = &m_prompter;
        g_deviceId = 17;
        g_midiChannel = 1;
        g_midiTiming = 8;
        g_midiOutName = JackFixture::InstrumentInputName();
        g_midiInName = JackFixture::InstrumentOutputName();
        OpenMidiOut(g_midiOutName, g_midiOut, m_relay.get());
        ASSERT_TRUE(g_midiOut.IsOpen());
        m_transfers = std::make_unique<library::Transfers>(&m_view, m_relay);
    }

    void TearDown() override {
        if (m_transfers)
            m_transfers->StopAndJoin(5s);
        m_transfers.reset();
        CloseMidiPorts();
        QCoreApplication::processEvents();
        g_midiInName = kNoPortName;
        g_midiOutName = kNoPortName;
        g_midiDriver.reset();
        m_driver.reset(); // the JACK clients close before the server stops
        g_prompter = nullptr;
    }

    bool Receive(const std::filesystem::path& path) {
        return m_transfers->ReceiveDumpTo(path.string()) && WaitForEnd();
    }

    bool WaitForEnd() {
        const bool ended = PumpUntil([this] { return !m_transfers->IsRunning(); }, 120s);
        QCoreApplication::processEvents();
        return ended;
    }

    std::string FirstWarning() const {
        const auto warnings = m_prompter.Warnings();
        return warnings.empty() ? std::string() : warnings.front();
    }

    JackFixture m_jack; // first: stopped last
    TempDir m_dir;
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    ScriptedPrompter m_prompter;
    QObject m_context;
    midi::DefaultMidiTarget m_target;
    std::shared_ptr<midi::MainThreadRelay> m_relay =
        std::make_shared<midi::MainThreadRelay>(&m_context, &m_target);
    RecordingView m_view{&m_context};
    std::unique_ptr<library::Transfers> m_transfers;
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
        const auto request =
            protocol::BuildDataRequest(static_cast<int>(i / 3), static_cast<int>(i % 3) + 1);
        ASSERT_EQ(log[i].bytes, Bytes(request.begin(), request.end())) << "request " << i;
    }
    EXPECT_FALSE(g_midiIn.IsOpen());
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

} // namespace
} // namespace tessaloom::test
