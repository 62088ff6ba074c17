// The window and its files at the edges: settings that cannot be written are said once (a message
// box while the window is there to answer it, stderr when the program is ended by a signal), and
// the start clears what a killed run left half written.

#include "app_test_support.h"

#include "app/end_signals.h"
#include "app/librarian_app.h"
#include "base/atomic_file.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "file_failures.h"
#include "midi/midi_ports.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace tessaloom::test {
namespace {

pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class SettingsSaveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_prompter = &prompter;
        g_midiDriver = driver;
    }
    void TearDown() override {
        CloseMidiPorts();
        g_midiDriver.reset();
        g_prompter = nullptr;
    }

    ScriptedPrompter prompter;
    TempDir programDir;
    std::shared_ptr<CountingDriver> driver = std::make_shared<CountingDriver>();
};

TEST_F(SettingsSaveWindowTest, SettingsThatCannotBeSavedAreSaidOnceAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        bool bySignal;     // ended by SIGHUP rather than closed by the user
        std::size_t boxes; // message boxes
        bool onStderr;
    };
    const Case cases[] = {
        {"closed by the user", false, 1, false},
        {"ended by a hang-up", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir / "tessaloom.ini") << "[device]\nMidiID=17\n";
        prompter.warnings.clear();
        ui::EndSignalHandler endSignals;
        std::optional<ReadOnlyDirectory> readOnly;
        bool acted = false;
        QTimer trigger;
        trigger.setInterval(10);
        QObject::connect(&trigger, &QTimer::timeout, [&] {
            QWidget* window = QApplication::activeModalWidget();
            if (acted || !window || !window->isVisible())
                return;
            acted = true;
            // On this thread, the one that writes the settings.
            readOnly.emplace(dir.Path());
            if (c.bySignal)
                std::raise(SIGHUP);
            else
                window->close();
        });
        trigger.start();
        ::testing::internal::CaptureStderr();
        ui::CLibrarianApp app(dir.Path());
        app.InitInstance();
        const std::string said = ::testing::internal::GetCapturedStderr();
        readOnly.reset();
        ASSERT_TRUE(acted);

        const auto boxes = prompter.warnings.Items();
        EXPECT_EQ(boxes.size(), c.boxes) << ::testing::PrintToString(boxes);
        for (const std::string& box : boxes)
            EXPECT_NE(box.find("The settings could not be saved to"), std::string::npos) << box;
        EXPECT_EQ(said.find("The settings could not be saved to") != std::string::npos, c.onStderr)
            << said;
        std::ifstream in(dir / "tessaloom.ini");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "[device]\nMidiID=17\n");
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1u);
        CloseMidiPorts();
    }
}

TEST_F(SettingsSaveWindowTest, TheStartRemovesWhatAKilledRunLeftHalfWritten) {
    TempDir library;
    std::ofstream(programDir / "tessaloom.ini")
        << "[device]\nPathDef=" << library.Path().string() << "\n";
    // Left for more than an hour by a process that has ended; a young one may be another
    // namespace's writer at work, and stays.
    const std::string stale = ".tessaloom-" + std::to_string(EndedProcess()) + "-0.tmp";
    const std::string young = ".tessaloom-" + std::to_string(EndedProcess()) + "-1.tmp";
    for (const std::filesystem::path& dir : {programDir.Path(), library.Path()}) {
        std::ofstream(dir / stale) << "half";
        std::filesystem::last_write_time(
            dir / stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
        std::ofstream(dir / young) << "half";
    }
    ui::CLibrarianApp app(programDir.Path());
    app.Prepare();
    for (const std::filesystem::path& dir : {programDir.Path(), library.Path()}) {
        EXPECT_FALSE(std::filesystem::exists(dir / stale));
        EXPECT_TRUE(std::filesystem::exists(dir / young));
    }
    g_profile.SetFailureReport(nullptr);
}

} // namespace
} // namespace tessaloom::test
