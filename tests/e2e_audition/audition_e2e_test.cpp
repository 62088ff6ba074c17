// Previews and motifs over real MIDI ports: the program's RtMidi driver and the standalone virtual
// JD-990 on a private JACK server, a JACK port of the test's own as the keyboard, and
// tessaloom-cli against the same instrument. The instrument's log stamps arrival in milliseconds,
// quantised by the JACK period (5.3 ms here), so spacing is checked within loose bounds only.

#include "base/ui/qt_thread_mailbox.h"
#include "jack_fixture.h"
#include "midi_test_support.h"

#include "audition/motif_recorder.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "base/program_paths.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"

#include <gtest/gtest.h>

#include <rtmidi/RtMidi.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <vector>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// How late a busy JACK server may deliver one message, beyond the others of the same run.
constexpr long long kDeliveryJitterMs = 120;

// How far the arrivals stray from a grid of `step` ms at the best fitting start: the largest
// minus the smallest of arrival - i * step. Notes sent all at once stray by the whole length.
long long GridSpread(const std::vector<long long>& arrivals, long long step) {
    std::vector<long long> offsets;
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        offsets.push_back(arrivals[i] - static_cast<long long>(i) * step);
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    return *high - *low;
}

class KeyboardTarget : public midi::DefaultMidiTarget {
public:
    audition::MotifRecorder* recorder = nullptr;
    void RecordShortMessage(std::uint32_t packed) override {
        if (recorder)
            recorder->RecordShortMessage(packed);
    }
};

class AuditionE2eTest : public testing::Test {
protected:
    void SetUp() override {
        g_prompter = &m_prompter;
        g_programPaths = ProgramPaths{m_dir.Path(), m_dir.Path()};
        g_midiChannel = 1;
        g_previewSettings.range = 1;
        g_previewSettings.velocity = 100;
        g_previewSettings.tempo = 200;
        for (int motif = 0; motif < kCustomMotifCount; ++motif)
            EmptyCustomMotif(motif);
        ASSERT_TRUE(m_jack.StartProgramSide(m_driver, {}, &m_relay)) << m_jack.Error();
    }

    void TearDown() override {
        m_player.Join();
        m_target.recorder = nullptr;
        JackFixture::StopProgramSide(m_driver);
        g_prompter = nullptr;
    }

    JackFixture m_jack; // first: stopped last
    TempDir m_dir;
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    RecordingPrompter m_prompter;
    QtThreadMailbox m_context;
    KeyboardTarget m_target;
    midi::MainThreadRelay m_relay{&m_context, &m_target};
    // The real-time player of the program, on real ports.
    audition::PreviewPlayer m_player{g_previewSettings};
};

TEST_F(AuditionE2eTest, ArpeggioNotesArriveInOrderWithTheirSpacing) {
    g_previewSettings.type = 1;
    m_player.Start();
    ASSERT_TRUE(m_player.WaitForEnd(10s));
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 20; }, 5s));
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 20u);
    const int expected[] = {60, 64, 65, 69, 72, 69, 65, 64, 60};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(log[2 * i].bytes, (Bytes{0x90, static_cast<protocol::Byte>(expected[i]), 100}));
        EXPECT_EQ(log[2 * i + 1].bytes,
                  (Bytes{0x80, static_cast<protocol::Byte>(expected[i]), 100}));
    }
    EXPECT_EQ(log[18].bytes, (Bytes{0xB0, 0x7B, 0}));
    EXPECT_EQ(log[19].bytes, (Bytes{0xB0, 0x78, 0}));
    // Steps of 75 ms at tempo 200, notes of 50 ms. A busy server delivers a note late now and
    // then, which lengthens the step before it and shortens the one after by as much: the notes
    // are checked against their places on the beat grid, each late by no more than a loose bound.
    std::vector<long long> notes;
    for (std::size_t i = 0; i < 9; ++i)
        notes.push_back(log[2 * i].ms);
    EXPECT_LE(GridSpread(notes, 75), kDeliveryJitterMs);
    for (std::size_t i = 1; i < 9; ++i)
        EXPECT_LE(notes[i] - notes[i - 1], 200) << "step " << i;
    EXPECT_LE(notes[8] - notes[0], 8 * 75 * 2);
}

TEST_F(AuditionE2eTest, MotifFromAJackKeyboardPlaysBackWithItsSpacing) {
    RtMidiOut keyboard(RtMidi::UNIX_JACK, "Test Keyboard");
    keyboard.openVirtualPort("Keys");
    std::string keyboardName;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const std::string& name : m_driver->InputNames())
                if (name.find("Test Keyboard") != std::string::npos)
                    keyboardName = name;
            return !keyboardName.empty();
        },
        5s));
    g_midiInName = keyboardName;
    audition::MotifRecorder recorder(nullptr, &m_relay);
    m_target.recorder = &recorder;
    g_previewSettings.type = 4; // Custom 3
    recorder.StartRecording();
    ASSERT_TRUE(g_midiIn.IsOpen());

    // Played on channel 5, 120 ms apart.
    const std::vector<std::vector<unsigned char>> played = {
        {0x94, 60, 90}, {0x84, 60, 0}, {0x94, 67, 90}, {0x84, 67, 0}};
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < played.size(); ++k) {
        PumpUntil([&] { return std::chrono::steady_clock::now() >= start + k * 120ms; }, 2s);
        keyboard.sendMessage(&played[k]);
    }
    ASSERT_TRUE(PumpUntil([&] { return recorder.RecordCount() == 4; }, 5s));
    recorder.StopRecording();
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_GE(g_customTimes[2][k] - g_customTimes[2][k - 1], 90) << k;
        EXPECT_LE(g_customTimes[2][k] - g_customTimes[2][k - 1], 200) << k;
    }
    EXPECT_EQ(std::filesystem::file_size(m_dir / "custom.dat"), 64000u);

    m_player.Start();
    ASSERT_TRUE(m_player.WaitForEnd(10s));
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 8; }, 5s));
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 8u);
    for (std::size_t k = 0; k < 4; ++k) {
        Bytes onChannel1(played[k].begin(), played[k].end());
        onChannel1[0] &= 0xF0;
        EXPECT_EQ(log[k].bytes, onChannel1) << k;
    }
    EXPECT_EQ(log[7].bytes, (Bytes{0xB0, 0x07, 0x7F}));
    // Played back at the recorded times: each message at its recorded place, late by no more
    // than a busy server's delivery.
    std::vector<long long> offsets;
    for (std::size_t k = 0; k < 4; ++k)
        offsets.push_back(log[k].ms - static_cast<long long>(g_customTimes[2][k]));
    const auto [early, late] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LE(*late - *early, kDeliveryJitterMs);
    for (std::size_t k = 1; k < 4; ++k) {
        const long long gap = log[k].ms - log[k - 1].ms;
        const long long recorded = g_customTimes[2][k] - g_customTimes[2][k - 1];
        EXPECT_LE(gap, recorded + 60) << k;
    }
}

std::string Errors(const TempDir& dir) {
    const Bytes text = ReadBytes(dir / "stderr.txt");
    return std::string(text.begin(), text.end());
}

int RunCli(const std::string& arguments, const TempDir& dir) {
    const std::string command = std::string("'") + TESSALOOM_CLI_PATH + "' " + arguments +
                                " --api jack --program-dir '" + dir.Path().string() +
                                "' >/dev/null 2>'" + (dir / "stderr.txt").string() + "'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST_F(AuditionE2eTest, CommandLineAuditionAndPreviewReachTheStandaloneInstrument) {
    // The test's own output is not needed here. Closing an output (this one, and each command's at
    // its end) sends All Notes Off and All Sound Off on the 16 channels: 32 messages.
    constexpr std::size_t kSilence = 32;
    CloseMidiPorts();
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 16; ++i)
        bodies.push_back(MakeBody("CLI " + std::to_string(i), i));
    WriteBytes(m_dir / "bank.syx", MakeDump(bodies));

    const std::string out = " --out '" + JackFixture::InstrumentInputName() + "'";
    ASSERT_EQ(
        RunCli("audition '" + (m_dir / "bank.syx").string() + "' 23" + out + " --timing 8", m_dir),
        0)
        << Errors(m_dir);
    ASSERT_EQ(RunCli("preview --type note --range 4 --velocity 90 --tempo 200" + out, m_dir), 0)
        << Errors(m_dir);

    constexpr std::size_t kAll = kSilence + 3 + kSilence + 4 + kSilence;
    // Two programs start and end on a busy machine: the wait is generous, and a message that never
    // comes still fails (the count says how many did).
    const bool arrived = m_jack.WaitForLog([](const auto& log) { return log.size() >= kAll; }, 15s);
    const auto all = m_jack.ReadLog();
    ASSERT_TRUE(arrived) << all.size() << " of " << kAll << " messages arrived";
    ASSERT_EQ(all.size(), kAll);
    // The audition's three Data Sets, then the preview's four messages, each command's own.
    std::vector<LogLine> log(all.begin() + kSilence, all.begin() + kSilence + 3);
    log.insert(log.end(), all.begin() + 2 * kSilence + 3, all.begin() + 2 * kSilence + 7);
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(log[static_cast<std::size_t>(part - 1)].bytes,
                  protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                         protocol::kTemporaryPatchArea, 0, part, bodies[10]));
    EXPECT_EQ(log[3].bytes, (Bytes{0x90, 60, 90}));
    EXPECT_EQ(log[4].bytes, (Bytes{0x80, 60, 90}));
    EXPECT_EQ(log[6].bytes, (Bytes{0xB0, 0x78, 0}));
    EXPECT_GE(log[4].ms - log[3].ms, 300 - 12);
}

} // namespace
} // namespace tessaloom::test
