// The program asked to end by a signal (a session's logout, a terminal's Ctrl-C or hang-up) at
// any moment of its start: the application runs its window as the program does, with the real
// message boxes, and must end cleanly with its settings written.

#include "app_test_support.h"

#include "app/end_signals.h"
#include "app/librarian_app.h"
#include "base/prompter.h"
#include "midi/midi_ports.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <sstream>

namespace tessaloom::test {
namespace {

// Records the text of every message box shown in the application.
class MessageBoxSpy : public QObject {
public:
    MessageBoxSpy() { qApp->installEventFilter(this); }
    ~MessageBoxSpy() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                texts.push_back(box->text().toStdString());
        return false;
    }

    std::vector<std::string> texts;
};

enum class Moment {
    BeforeStart,        // before the window is built: served in the first event loop that runs
    DuringStartMessage, // while the first start-up message is shown
    WindowShown,        // once the window is up
};

struct EndCase {
    const char* name;
    int signal;
    Moment moment;
    bool noMidiSystem;        // start-up says that no MIDI system runs
    const char* storedOutput; // a stored output that is not there: one more start-up message
    std::size_t messages;     // message boxes shown in the run
};

void PrintTo(const EndCase& endCase, std::ostream* out) {
    *out << endCase.name;
}

class EndSignalTest : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override {
        // The application installs the program's own prompter, whose message boxes are real.
        g_prompter = nullptr;
        driver->startupError =
            "No MIDI system is running. Start JACK, then open \"Midi Settings\".";
        g_midiDriver = driver;
    }

    void TearDown() override {
        CloseMidiPorts();
        g_midiDriver.reset();
        g_prompter = nullptr;
    }

    std::string SettingsFile() const {
        std::ifstream in(programDir / "tessaloom.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir programDir;
    std::shared_ptr<CountingDriver> driver = std::make_shared<CountingDriver>();
};

TEST_P(EndSignalTest, EndsCleanlyWithItsSettingsWrittenWhicheverMomentTheSignalComes) {
    const EndCase& c = GetParam();
    if (!c.noMidiSystem)
        driver->startupError.clear();
    if (c.storedOutput)
        std::ofstream(programDir / "tessaloom.ini")
            << "[device]\nMidiOut=" << c.storedOutput << "\n";

    ui::EndSignalHandler endSignals;
    MessageBoxSpy spy;

    // Raises the signal once the moment has come.
    bool raised = false;
    QTimer trigger;
    trigger.setInterval(10);
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (raised || !modal || !modal->isVisible())
            return;
        const bool isMessage = qobject_cast<QMessageBox*>(modal) != nullptr;
        if ((c.moment == Moment::DuringStartMessage && isMessage) ||
            (c.moment == Moment::WindowShown && !isMessage)) {
            raised = true;
            std::raise(c.signal);
        }
    });
    trigger.start();
    if (c.moment == Moment::BeforeStart) {
        raised = true;
        std::raise(c.signal);
    }

    // Should the program not end, everything still open is closed after a while, so that the
    // test fails instead of hanging.
    bool stuck = false;
    QTimer watchdog;
    watchdog.setInterval(20000);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        watchdog.setInterval(500);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
    });
    watchdog.start();

    ui::CLibrarianApp app(programDir.Path());
    app.InitInstance();

    EXPECT_TRUE(raised);
    EXPECT_FALSE(stuck) << "the program kept running after the signal";
    EXPECT_TRUE(ui::EndRequested());
    EXPECT_NE(SettingsFile().find("par_Range="), std::string::npos) << SettingsFile();
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_EQ(spy.texts.size(), c.messages) << ::testing::PrintToString(spy.texts);
    if (c.noMidiSystem && !spy.texts.empty()) {
        EXPECT_EQ(spy.texts.front(), driver->startupError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndSignalTest,
    // A stored port of the MIDI system makes the start-up say that none runs,
    // then name the missing device: that second message is not shown once
    // the end is asked for, since nobody would answer it.
    ::testing::Values(EndCase{"TermDuringNoMidiSystemMessage", SIGTERM, Moment::DuringStartMessage,
                              true, "Gone Interface", 1},
                      EndCase{"IntDuringNoMidiSystemMessage", SIGINT, Moment::DuringStartMessage,
                              true, "Gone Interface", 1},
                      EndCase{"HupDuringNoMidiSystemMessage", SIGHUP, Moment::DuringStartMessage,
                              true, "Gone Interface", 1},
                      EndCase{"TermBeforeTheWindowIsBuilt", SIGTERM, Moment::BeforeStart, true,
                              "Gone Interface", 1},
                      EndCase{"TermOnceTheWindowIsShown", SIGTERM, Moment::WindowShown, false,
                              nullptr, 0},
                      // A first run needs no MIDI system: nothing to say.
                      EndCase{"TermOnAFirstRunWithoutAMidiSystem", SIGTERM, Moment::WindowShown,
                              true, nullptr, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace tessaloom::test
