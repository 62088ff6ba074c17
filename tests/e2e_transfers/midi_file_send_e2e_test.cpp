// A Standard MIDI File sent to the standalone virtual JD-990 through the program's RtMidi driver:
// the instrument gets the SysEx messages the file carries, in their own split (never the file's
// own bytes), and afterwards holds exactly the file's patches where their messages put them,
// every other patch as it was.

#include "base/ui/qt_thread_mailbox.h"
#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/midi_settings.h"
#include "instrument/jd990_model.h"
#include "midi/main_thread_relay.h"
#include "midi/rtmidi_driver.h"
#include "transfer/transfers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Byte;
using protocol::Bytes;
using protocol::PatchBody;

constexpr std::uint32_t kSeed = 1990;

Bytes DataSet(Byte patch, Byte hi, Byte lo, std::span<const Byte> data) {
    Bytes m = {0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, patch, hi, lo};
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(protocol::RolandChecksum(std::span<const Byte>(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

Bytes Varlen(std::size_t value) {
    Bytes out = {static_cast<Byte>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<Byte>(0x80 | (value & 0x7F)));
    return out;
}

void Append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A SysEx packet (F0 or F7) of a track, `delta` ticks after the event before it.
void AppendPacket(Bytes& track, std::size_t delta, Byte status, std::span<const Byte> bytes) {
    Append(track, Varlen(delta));
    track.push_back(status);
    Append(track, Varlen(bytes.size()));
    track.insert(track.end(), bytes.begin(), bytes.end());
}

class MidiFileSendE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_prompter = &m_prompter;
        g_deviceId = 17;
        g_midiChannel = 1;
        g_midiTiming = 8;
        ASSERT_TRUE(m_jack.StartProgramSide(m_driver, {"--random-memory", std::to_string(kSeed)},
                                            m_relay.get()))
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

    bool WaitForEnd() {
        const bool ended = PumpUntil([this] { return !m_transfers->IsRunning(); }, 120s);
        QCoreApplication::processEvents();
        return ended;
    }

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
};

TEST_F(MidiFileSendE2eTest, LeavesExactlyTheFilesPatchesInTheInstrument) {
    // Patches 11 and 12 as 256 + 230 bytes, the first of them split over an F0 and an F7 packet
    // with a note between (in running status, too), in a format 1 file whose first track holds
    // only the tempo.
    const PatchBody first = MakeBody("MIDI ONE", 700);
    const PatchBody second = MakeBody("MIDI TWO", 701);
    const std::span<const Byte> a(first), b(second);
    const std::vector<Bytes> messages = {
        DataSet(0, 0, 0, a.first(256)), DataSet(0, 2, 0, a.subspan(256)),
        DataSet(1, 0, 0, b.first(256)), DataSet(1, 2, 0, b.subspan(256))};
    Bytes events;
    const std::span<const Byte> split(messages[0]);
    AppendPacket(events, 0, 0xF0, split.subspan(1, 100));
    Append(events, {0x00, 0x90, 60, 100, 0x08, 60, 0});
    AppendPacket(events, 0, 0xF7, split.subspan(101));
    for (std::size_t m = 1; m < messages.size(); ++m)
        AppendPacket(events, 10, 0xF0, std::span<const Byte>(messages[m]).subspan(1));
    Append(events, {0x00, 0xFF, 0x2F, 0x00});
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};

    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
    for (const Bytes* track : {&tempo, static_cast<const Bytes*>(&events)}) {
        const auto size = static_cast<std::uint32_t>(track->size());
        Append(file,
               {'M', 'T', 'r', 'k', static_cast<Byte>(size >> 24), static_cast<Byte>(size >> 16),
                static_cast<Byte>(size >> 8), static_cast<Byte>(size)});
        Append(file, *track);
    }
    const auto path = m_dir / "two patches.mid";
    WriteBytes(path, file);
    m_view.SetListedFile(path.string());

    ASSERT_TRUE(m_transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(m_prompter.Warnings().empty());
    EXPECT_TRUE(m_transfers->LastResult().completed);
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 5; }, 10s));

    // On the wire: the four messages as the file carries them, then the Program Change.
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 5u);
    for (std::size_t m = 0; m < messages.size(); ++m)
        EXPECT_EQ(log[m].bytes, messages[m]) << "message " << m;
    EXPECT_EQ(log.back().bytes, (Bytes{0xC0, 0x00}));

    // The instrument's memory, received back: patches 11 and 12 are the file's, the other 62
    // are what the instrument held before.
    const auto back = m_dir / "back.syx";
    ASSERT_TRUE(m_transfers->ReceiveDumpTo(back.string()));
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(m_transfers->LastResult().completed);
    Bytes expected;
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        const PatchBody body = p == 0 ? first : p == 1 ? second : instrument::RandomPatch(p, kSeed);
        const auto record = protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p, body);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(ReadBytes(back), expected);
}

} // namespace
} // namespace tessaloom::test
