#pragma once

// A session that ends (logout, shutdown) asks the program to end with SIGTERM, a terminal with
// SIGINT or SIGHUP. The program then ends as when the user closes the window: a running transfer
// is stopped, the settings are written and the ports are closed. The request is kept, so that one
// that comes while the window is not shown yet (a start-up message is up) still ends the program
// once the window is there.

#include <QObject>
#include <QWidget>

namespace tessaloom::ui {

// Catches the three signals while it lives; the handlers before it come back when it goes. One at
// a time, on the GUI thread, inside the QApplication's scope.
class EndSignalHandler {
public:
    EndSignalHandler();
    ~EndSignalHandler();
    EndSignalHandler(const EndSignalHandler&) = delete;
    EndSignalHandler& operator=(const EndSignalHandler&) = delete;
};

// Whether an end has been asked for in this run. Set on the GUI thread when the signal's notice is
// served there, which also closes every window then shown (a message box among them).
bool EndRequested();

// Closes `window` as soon as it is shown once an end has been asked for: a signal that came
// during its start-up, while a message box was up, closed only that box.
void CloseWhenShownAfterEndRequest(QWidget& window);

} // namespace tessaloom::ui
