// Tessaloom: a patch librarian for the Roland JD-990.

#include "app/librarian_app.h"
#include "base/program_paths.h"
#include "midi/precise_timing.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_endSignalPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_endSignalPipe[1], &byte, 1);
}

// A session that ends (logout, shutdown) asks the program to end with SIGTERM, a terminal with
// SIGINT or SIGHUP. The window then closes as when the user closes it: a running transfer is
// stopped, the settings are written and the ports are closed.
void CloseWindowOnEndSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_endSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_endSignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_endSignalPipe[0], &byte, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaloom"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALOOM_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(tessaloom::kApplicationId));
    CloseWindowOnEndSignals();
    // Inside the application's scope: it ends the MIDI driver and the prompter before Qt goes.
    tessaloom::ui::CLibrarianApp app;
    app.InitInstance();
    return 0;
}
