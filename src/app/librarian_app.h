#pragma once

// The application object: settles where the program's files live, makes "tessaloom.ini" the
// settings file, installs the MIDI driver and the prompter, and runs the main window modally.
// What it installs it also ends, when it is destroyed: main() keeps it inside the scope of the
// QApplication, so the driver and the prompter never outlive Qt.

#include "base/program_paths.h"
#include "midi/program_services.h"

#include <filesystem>
#include <optional>

namespace tessaloom::ui {

class QtPrompter;

class CLibrarianApp {
public:
    // Without a directory, the program's own directory follows the executable's location; tests
    // give one of their own so that no test touches the user's settings.
    explicit CLibrarianApp(std::optional<std::filesystem::path> programDir = std::nullopt);

    // Everything before the window opens: paths, settings file, driver (unless one is installed
    // already) and prompter (likewise).
    void Prepare();

    // Runs the whole program; returns false, as the program ends when its window closes.
    bool InitInstance();

private:
    std::optional<std::filesystem::path> m_programDir;
    ProgramServices m_services;
    QtPrompter* m_prompter = nullptr; // owned by m_services
};

} // namespace tessaloom::ui
