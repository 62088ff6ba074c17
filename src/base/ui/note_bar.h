#pragma once

// The status bar under the main window: the notes of browsing (a file that cannot be read, an
// audition refused during a transfer) and of transfers (how the last one ended, the MIDI system
// gone). The newest note is shown; when it is taken away, the other one, if any, shows again. A
// note is one line: longer than the bar, it ends in "..." and its tooltip holds the whole text.

#include <QLabel>
#include <QStatusBar>
#include <QString>

#include <array>

namespace tessaloom::ui {

enum class NoteSource { Browsing, Transfer };

class NoteBar : public QStatusBar {
public:
    explicit NoteBar(QWidget* parent);

    // An empty text takes the source's note away.
    void SetNote(NoteSource source, const QString& text);
    // The note shown, whole.
    QString Note() const { return m_shown; }
    // The note as the bar shows it now (ending in "..." when it is longer than the bar).
    QString ShownText() const;
    // The whole note while the bar shows it shortened; empty otherwise.
    QString ShownToolTip() const;

private:
    void ShowNewest();

    QLabel* m_label;
    std::array<QString, 2> m_notes;
    NoteSource m_newest = NoteSource::Browsing;
    QString m_shown;
};

// The note bar of `window`; null for a window without one (the other dialogs).
NoteBar* FindNoteBar(const QWidget* window);

} // namespace tessaloom::ui
