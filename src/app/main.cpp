// Tessaloom: a patch librarian for the Roland JD-990.

#include "app/librarian_app.h"
#include "midi/precise_timing.h"

#include <QApplication>

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaloom"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALOOM_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tessaloom"));
    tessaloom::ui::CLibrarianApp app;
    app.InitInstance();
    return 0;
}
