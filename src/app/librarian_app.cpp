#include "app/librarian_app.h"

#include "app/librarian_dlg.h"
#include "app/qt_prompter.h"
#include "base/profile_file.h"
#include "instrument/builtin_driver.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>

#include <memory>

namespace tessaloom::ui {

namespace {

std::unique_ptr<QtPrompter>& OwnPrompter() {
    static std::unique_ptr<QtPrompter> prompter;
    return prompter;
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

    if (!g_prompter) {
        OwnPrompter() = std::make_unique<QtPrompter>();
        g_prompter = OwnPrompter().get();
    }
    if (!g_midiDriver)
        g_midiDriver = midi::MakeProgramMidiDriver();
}

bool CLibrarianApp::InitInstance() {
    Prepare();
    CLibrarianDlg window;
    if (OwnPrompter())
        OwnPrompter()->SetParentWindow(&window);
    window.exec();
    if (OwnPrompter())
        OwnPrompter()->SetParentWindow(nullptr);
    return false;
}

} // namespace tessaloom::ui
