#include "app/end_signals.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace tessaloom::ui {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_endSignalPipe[2] = {-1, -1};
bool g_endRequested = false;

extern "C" void OnEndSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_endSignalPipe[1], &byte, 1);
}

// Served on the GUI thread: the window closes as the user would close it.
class EndNotice : public QObject {
public:
    EndNotice() : m_notifier(g_endSignalPipe[0], QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(g_endSignalPipe[0], &byte, 1);
            g_endRequested = true;
            QApplication::closeAllWindows();
        });
    }

private:
    QSocketNotifier m_notifier;
};

struct sigaction g_previousActions[std::size(kEndSignals)];
std::unique_ptr<EndNotice> g_notice;

class CloseWhenShown : public QObject {
public:
    explicit CloseWhenShown(QWidget& window) : QObject(&window), m_window(&window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show && g_endRequested) {
            // Once the window's own event loop runs: closing it inside its show would leave
            // exec() waiting for a window that is no longer there.
            QMetaObject::invokeMethod(
                this,
                [window = m_window] {
                    if (window)
                        window->close();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

EndSignalHandler::EndSignalHandler() {
    g_endRequested = false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_endSignalPipe) != 0)
        return;
    g_notice = std::make_unique<EndNotice>();
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
        ::sigaction(kEndSignals[i], &action, &g_previousActions[i]);
}

EndSignalHandler::~EndSignalHandler() {
    // A request belongs to the run that caught it; a later window (a test's) is not ending.
    g_endRequested = false;
    if (!g_notice)
        return;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
        ::sigaction(kEndSignals[i], &g_previousActions[i], nullptr);
    g_notice.reset();
    for (int& fd : g_endSignalPipe) {
        ::close(fd);
        fd = -1;
    }
}

bool EndRequested() {
    return g_endRequested;
}

void CloseWhenShownAfterEndRequest(QWidget& window) {
    window.installEventFilter(new CloseWhenShown(window));
}

} // namespace tessaloom::ui
