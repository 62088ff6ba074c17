// A full receive and a full send through the program's RtMidi driver, against the standalone
// virtual JD-990 on a private JACK server, at the fastest timing.

#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/library_paths.h"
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
        g_prompter = &m_prompter;
        g_deviceId = 17;
        g_midiChannel = 1;
        g_midiTiming = 8;
        ASSERT_TRUE(m_jack.StartProgramSide(m_driver, {"--random-memory", std::to_string(kSeed)},
                                            m_relay.get()))
            << m_jack.Error();
        m_transfers = std::make_unique<library::Transfers>(&m_view, m_relay);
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

// The instrument goes away in the middle of a receive (a JACK client ended, an interface
// unplugged): the receive stops with a message, the backup it was to replace stays whole, and no
// half-received file is left behind.
TEST_F(TransferE2eTest, InstrumentGoingAwayMidReceiveLeavesTheOldBackupWhole) {
    const auto path = m_dir / "backup.syx";
    const Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);
    m_transfers->SetTimings({2000ms, 300ms, std::nullopt});
    ASSERT_TRUE(m_transfers->ReceiveDumpTo(path.string()));
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto positions = m_view.ProgressPositions();
            return !positions.empty() && positions.back() >= 10;
        },
        60s));
    m_jack.StopInstrument();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_FALSE(m_transfers->LastResult().completed);
    const auto warnings = m_prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Nothing was saved: " + path.string() + " is unchanged."),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(ReadBytes(path), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"backup.syx"});
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_FALSE(g_midiIn.IsOpen());
}

} // namespace
} // namespace tessaloom::test
