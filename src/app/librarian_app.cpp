#include "app/librarian_app.h"

#include "app/end_signals.h"
#include "app/librarian_dlg.h"
#include "app/qt_prompter.h"
#include "base/profile_file.h"
#include "instrument/builtin_driver.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>

#include <memory>

namespace tessaloom::ui {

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
    return false;
}

} // namespace tessaloom::ui
