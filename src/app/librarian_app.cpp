#include "app/librarian_app.h"

#include "app/end_signals.h"
#include "app/librarian_dlg.h"
#include "app/qt_prompter.h"
#include "base/atomic_file.h"
#include "base/profile_file.h"
#include "base/settings_keys.h"
#include "instrument/builtin_driver.h"
#include "midi/midi_ports.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <iostream>
#include <memory>

namespace tessaloom::ui {

namespace {

// A failed settings write is told once: in a message box while the window is there to answer it,
// otherwise (the program is ending) on stderr as it ends.
bool TellSettingsNotSaved(const std::string& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (EndRequested() || !g_prompter || !app || QThread::currentThread() != app->thread())
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }))
        return false;
    g_prompter->ShowWarning(text);
    return true;
}

} // namespace

CLibrarianApp::CLibrarianApp(std::optional<std::filesystem::path> programDir)
    : m_programDir(std::move(programDir)) {}

void CLibrarianApp::Prepare() {
    if (m_programDir) {
        g_programPaths = ProgramPaths{*m_programDir, *m_programDir};
    } else {
        const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
        g_programPaths = ProgramPathsForExecutable(exeDir);
    }
    std::error_code ec;
    std::filesystem::create_directories(g_programPaths.programDir, ec);
    g_profile.SetPath(ProgramFilePath("tessaloom.ini"));
    g_profile.SetFailureReport(TellSettingsNotSaved);
    // What a killed run of the program left half written in its two directories.
    RemoveStaleTemporaryFiles(g_programPaths.programDir);
    RemoveStaleTemporaryFiles(
        settings::Read(settings::kLibraryDir, g_programPaths.defaultLibraryDir.string()));

    if (!g_prompter) {
        auto prompter = std::make_unique<QtPrompter>();
        m_prompter = prompter.get();
        m_services.InstallPrompter(std::move(prompter));
    }
    if (!g_midiDriver)
        m_services.InstallDriver(midi::MakeProgramMidiDriver());
}

bool CLibrarianApp::InitInstance() {
    Prepare();
    CLibrarianDlg window;
    if (m_prompter)
        m_prompter->SetParentWindow(&window);
    // An end asked for during start-up, while a message was up, closes the window once it is
    // there.
    CloseWhenShownAfterEndRequest(window);
    window.exec();
    if (m_prompter)
        m_prompter->SetParentWindow(nullptr);
    g_profile.SetFailureReport(nullptr);
    // Settings that could not be written as the program ended, with nobody left to see a message.
    if (const std::string untold = g_profile.TakeUntoldWriteFailure(); !untold.empty())
        std::cerr << untold << '\n';
    return false;
}

} // namespace tessaloom::ui
