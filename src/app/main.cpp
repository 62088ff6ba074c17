// Tessaloom: a patch librarian for the Roland JD-990.

#include "app/end_signals.h"
#include "app/librarian_app.h"
#include "base/program_paths.h"
#include "midi/precise_timing.h"

#include <QApplication>

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaloom"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALOOM_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(tessaloom::kApplicationId));
    // SIGTERM, SIGINT and SIGHUP end the program as closing its window does.
    tessaloom::ui::EndSignalHandler endSignals;
    // Inside the application's scope: it ends the MIDI driver and the prompter before Qt goes.
    tessaloom::ui::CLibrarianApp app;
    app.InitInstance();
    return 0;
}
