#include "base/ui/browsing_note.h"

#include "base/ui/note_bar.h"

#include <QVariant>

namespace tessaloom::ui {

namespace {

// Kept on the window itself, so that the note is known also where no bar shows it.
const char* const kNoteProperty = "tessaloomBrowsingNote";

void ShowOnBar(QDialog* window, const QString& note) {
    if (NoteBar* bar = FindNoteBar(window))
        bar->SetNote(NoteSource::Browsing, note);
}

} // namespace

void ShowBrowsingNote(QDialog* window, const QString& note) {
    window->setProperty(kNoteProperty, note);
    ShowOnBar(window, note);
}

void ClearBrowsingNote(QDialog* window) {
    if (BrowsingNote(window).isEmpty())
        return;
    window->setProperty(kNoteProperty, QString());
    ShowOnBar(window, QString());
}

QString BrowsingNote(const QDialog* window) {
    return window->property(kNoteProperty).toString();
}

} // namespace tessaloom::ui
