#pragma once

// A short note on the main window's status bar, for what the musician meets while browsing
// (a refused audition, a file that cannot be read): no message box interrupts the browsing, and
// the progress bar shows progress only. ClearBrowsingNote takes the note away again.

#include <QDialog>
#include <QString>

namespace tessaloom::ui {

void ShowBrowsingNote(QDialog* window, const QString& note);
void ClearBrowsingNote(QDialog* window);
QString BrowsingNote(const QDialog* window);

} // namespace tessaloom::ui
