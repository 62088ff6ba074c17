#include "base/ui/browsing_note.h"

#include "base/control_ids.h"
#include "base/ui/dialog_builder.h"

#include <QProgressBar>

namespace tessaloom::ui {

namespace {
const char* const kNoteProperty = "tessaloomBrowsingNote";
} // namespace

void ShowBrowsingNote(QDialog* window, const QString& note) {
    auto* bar = FindControl<QProgressBar>(window, ids::kProgress);
    bar->setProperty(kNoteProperty, note);
    bar->setFormat(note);
    bar->setTextVisible(true);
}

void ClearBrowsingNote(QDialog* window) {
    auto* bar = FindControl<QProgressBar>(window, ids::kProgress);
    if (bar->property(kNoteProperty).toString().isEmpty())
        return;
    // Only the note goes: whatever else the progress area shows stays.
    if (bar->format() == bar->property(kNoteProperty).toString())
        bar->resetFormat();
    bar->setProperty(kNoteProperty, QString());
}

QString BrowsingNote(const QDialog* window) {
    return FindControl<QProgressBar>(window, ids::kProgress)->property(kNoteProperty).toString();
}

} // namespace tessaloom::ui
