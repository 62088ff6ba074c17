// The real main window (offscreen) with its ports open on a private JACK server, through the
// program's RtMidi driver, when that server ends: idle, and in the middle of a send. The window
// stays, its status line says that the MIDI system stopped, a send in progress ends with that
// reason, and the ports open again by name once a server runs again.

#include "jack_fixture.h"
#include "midi_test_support.h"

#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "base/control_ids.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class MidiSystemWindowE2eTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_jack.StartServer()) << m_jack.Error();
        m_driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
        ASSERT_TRUE(m_jack.StartInstrument({}, *m_driver)) << m_jack.Error();
        g_midiDriver = m_driver;
        g_prompter = &m_prompter;
        std::vector<protocol::PatchBody> bodies;
        for (int i = 0; i < protocol::kBankSlots; ++i)
            bodies.push_back(MakeBody("SERVER " + std::to_string(i), 7 * i + 1));
        WriteBytes(m_library / "bank.syx", MakeDump(bodies));
        m_app = std::make_unique<ui::CLibrarianApp>(m_programDir.Path());
        m_app->Prepare();
        g_profile.WriteString("device", "PathDef", m_library.Path().string());
        g_profile.WriteString("device", "MidiOut", JackFixture::InstrumentInputName());
        g_profile.WriteString("device", "MidiIn", JackFixture::InstrumentOutputName());
        g_profile.WriteString("device", "MidiTiming", "8");
        m_window = std::make_unique<ui::CLibrarianDlg>();
        m_window->show();
        ASSERT_TRUE(g_midiOut.IsOpen());
    }
    void TearDown() override {
        m_window.reset();
        CloseMidiPorts();
        QCoreApplication::processEvents();
        g_midiDriver.reset();
        m_driver.reset();
        g_prompter = nullptr;
    }

    std::string StatusLine() const {
        return ui::FindControl<QLabel>(m_window.get(), ids::kTransferStatus)->text().toStdString();
    }

    // The server ends (killed: the harder case, no word from the server to its clients) and
    // starts again with the instrument: the window drops its output meanwhile, says why on its
    // status line, and has the output open again afterwards, by itself.
    void KillAndRestartServer() {
        m_jack.KillServer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !g_midiOut.IsOpen(); }, 10000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return StatusLine() == ui::kMidiSystemStoppedStatus; }, 10000))
            << StatusLine();
        ASSERT_TRUE(m_jack.StartServer()) << m_jack.Error();
        ASSERT_TRUE(m_jack.StartInstrument({}, *m_driver)) << m_jack.Error();
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_midiOut.IsOpen(); }, 15000));
        EXPECT_NE(StatusLine().find("runs again"), std::string::npos) << StatusLine();
        // And it carries again (among the window's own messages: an audition may follow).
        SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, 1), 12));
        EXPECT_TRUE(m_jack.WaitForLog(
            [](const auto& log) {
                return std::any_of(log.begin(), log.end(), [](const LogLine& line) {
                    return line.bytes == Bytes{0xC0, 12};
                });
            },
            10s));
    }

    JackFixture m_jack; // first: stopped last
    TempDir m_programDir;
    TempDir m_library;
    RecordingPrompter m_prompter{true}; // says Yes to the send's question
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    std::unique_ptr<ui::CLibrarianApp> m_app;
    std::unique_ptr<ui::CLibrarianDlg> m_window;
};

TEST_F(MidiSystemWindowE2eTest, IdleWindowSurvivesTheServersEndAndGetsItsPortsBack) {
    KillAndRestartServer();
    // Said on the status line, not in a message box for each port.
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

TEST_F(MidiSystemWindowE2eTest, SendInProgressEndsWithTheMidiSystemsReason) {
    ui::FindControl<QListWidget>(m_window.get(), ids::kFileList)->setCurrentRow(0);
    ui::FindControl<QPushButton>(m_window.get(), ids::kSendButton)->click();
    ASSERT_TRUE(m_window->Transfers().IsRunning());
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 6; }, 15s));

    KillAndRestartServer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->Transfers().IsRunning(); }, 10000));
    const auto result = m_window->Transfers().LastResult();
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.error, midi::kJackServerStoppedText);
    const auto warnings = m_prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], midi::kJackServerStoppedText);
}

} // namespace
} // namespace tessaloom::test
