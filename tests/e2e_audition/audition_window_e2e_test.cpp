// Browsing in the real main window (offscreen) against the standalone virtual JD-990 on a private
// JACK server, through the program's own RtMidi driver: ten quick selections leave the instrument's
// temporary area holding the tenth patch, whole, and its preview's first note follows it.

#include "jack_fixture.h"
#include "midi_test_support.h"

#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "base/control_ids.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

#include <memory>
#include <optional>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class QuietPrompter : public Prompter {
public:
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }
    std::vector<std::string> warnings;
};

class AuditionWindowE2eTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_jack.StartServer()) << m_jack.Error();
        m_driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
        ASSERT_TRUE(m_jack.StartInstrument({}, *m_driver)) << m_jack.Error();
        g_midiDriver = m_driver;
        g_prompter = &m_prompter;
    }
    void TearDown() override {
        m_window.reset();
        CloseMidiPorts();
        QCoreApplication::processEvents();
        g_midiDriver.reset();
        m_driver.reset();
        g_prompter = nullptr;
    }

    // The window on a library of one file of `count` patches, its ports on the instrument.
    ui::CLibrarianDlg& Open(int timing) {
        m_app = std::make_unique<ui::CLibrarianApp>(m_programDir.Path());
        m_app->Prepare();
        g_profile.WriteString("device", "PathDef", m_library.Path().string());
        g_profile.WriteString("device", "MidiOut", JackFixture::InstrumentInputName());
        g_profile.WriteString("device", "MidiIn", JackFixture::InstrumentOutputName());
        g_profile.WriteString("device", "MidiTiming", std::to_string(timing));
        m_window = std::make_unique<ui::CLibrarianDlg>();
        m_window->show();
        return *m_window;
    }

    JackFixture m_jack; // first: stopped last
    TempDir m_programDir;
    TempDir m_library;
    QuietPrompter m_prompter;
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    std::unique_ptr<ui::CLibrarianApp> m_app;
    std::unique_ptr<ui::CLibrarianDlg> m_window;
};

TEST_F(AuditionWindowE2eTest, TenQuickSelectionsLeaveTheTenthPatchInTheTemporaryAreaAndItsNote) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 12; ++i)
        bodies.push_back(MakeBody("BROWSE " + std::to_string(i), 11 * i + 5));
    WriteBytes(m_library / "browse.syx", MakeDump(bodies));
    ui::CLibrarianDlg& window = Open(2);
    ASSERT_TRUE(g_midiOut.IsOpen());
    auto* files = ui::FindControl<QListWidget>(&window, ids::kFileList);
    auto* patches = ui::FindControl<QListWidget>(&window, ids::kPatchList);
    ASSERT_EQ(files->count(), 1);
    files->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Audition().Worker().Busy(); }, 10000));
    ASSERT_TRUE(window.Preview().Player().WaitForEnd(5s));
    const std::size_t before = m_jack.ReadLog().size();

    for (int row = 0; row < 10; ++row) {
        patches->setCurrentRow(row);
        QTest::qWait(40);
    }
    const auto isNoteOn = [](const LogLine& line) {
        return line.bytes.size() == 3 && (line.bytes[0] & 0xF0) == 0x90;
    };
    ASSERT_TRUE(m_jack.WaitForLog(
        [&](const auto& log) {
            return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                               isNoteOn);
        },
        15s));
    const auto all = m_jack.ReadLog();
    const std::vector<LogLine> log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());

    // What the temporary area holds at the first note: the last Data Set of each part before it.
    std::array<std::optional<Bytes>, 3> held;
    std::size_t dataSets = 0;
    const auto note = std::find_if(log.begin(), log.end(), isNoteOn);
    for (auto it = log.begin(); it != note; ++it) {
        ASSERT_GT(it->bytes.size(), 8u);
        ASSERT_EQ(it->bytes[5], protocol::kTemporaryPatchArea);
        for (int part = 1; part <= 3; ++part)
            if (it->bytes.size() == protocol::Part(part).messageLength)
                held[static_cast<std::size_t>(part - 1)] = it->bytes;
        ++dataSets;
    }
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(held[static_cast<std::size_t>(part - 1)],
                  protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                         protocol::kTemporaryPatchArea, 0, part, bodies[9]))
            << "part " << part;
    // The tenth patch's three messages are the last before the note, and far fewer than ten
    // patches' were written.
    ASSERT_GE(dataSets, 3u);
    EXPECT_EQ(note - log.begin(), static_cast<std::ptrdiff_t>(dataSets));
    EXPECT_LT(dataSets, 3u * 10u / 2u);
    EXPECT_EQ(note->bytes, (Bytes{0x90, 60, 100}));
    EXPECT_TRUE(m_prompter.warnings.empty());

    // Each pause counts from the end of its message on the wire (DIN: 320 us a byte), so the next
    // message comes a wire time and a pause (180 ms at timing 2) after the one before, and the
    // note a wire time and one pause after the third; loose bounds for the log's quantisation
    // and a loaded machine.
    const auto third = note - 1;
    const auto after = [](std::vector<LogLine>::const_iterator it) {
        return (it + 1)->ms - it->ms;
    };
    const auto wireMs = [](std::size_t bytes) {
        return static_cast<long long>(bytes * 320 / 1000);
    };
    EXPECT_GE(after(third - 2), wireMs(129) + 180 - 12);
    EXPECT_GE(after(third - 1), wireMs(267) + 180 - 12);
    // The third message's own arrival can be a little late in the log (a loaded machine): from
    // the second message to the note is the steadier measure.
    EXPECT_GE(after(third - 1) + after(third), wireMs(267) + 180 + wireMs(123) + 180 - 12);
    // Not held back any longer than that: well before a second and a third pause could pass.
    EXPECT_LT(after(third), wireMs(123) + 3 * 180);
}

} // namespace
} // namespace tessaloom::test
