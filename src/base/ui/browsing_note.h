#pragma once

// A short note in the main window's progress area, for what the musician meets while browsing
// (a refused audition, a file that cannot be read): no message box interrupts the browsing. The
// progress itself stays the bar's; ClearBrowsingNote takes the note away again.

#include <QDialog>
#include <QString>

namespace tessaloom::ui {

void ShowBrowsingNote(QDialog* window, const QString& note);
void ClearBrowsingNote(QDialog* window);
QString BrowsingNote(const QDialog* window);

} // namespace tessaloom::ui
