#include "base/ui/note_bar.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tessaloom::ui {

namespace {

const char* const kNoteBarName = "noteBar";

// A label of one line that never asks for more width than it is given: a long note would
// otherwise widen the whole window.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
    }

    void SetWholeText(const QString& text) {
        m_whole = text;
        Elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide() {
        // Notes of several lines (a file's name and why it cannot be read) become one line.
        QString line = m_whole;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown =
            fontMetrics().elidedText(line, Qt::ElideRight, std::max(1, contentsRect().width()));
        setText(shown);
        setToolTip(shown == line ? QString() : m_whole);
    }

    QString m_whole;
};

} // namespace

NoteBar::NoteBar(QWidget* parent) : QStatusBar(parent), m_label(new ElidedLabel(this)) {
    setObjectName(QString::fromLatin1(kNoteBarName));
    // The window's own corner grip is enough; the bar's would be a second one.
    setSizeGripEnabled(false);
    addWidget(m_label, 1);
}

void NoteBar::SetNote(NoteSource source, const QString& text) {
    m_notes[static_cast<std::size_t>(source)] = text;
    if (!text.isEmpty())
        m_newest = source;
    ShowNewest();
}

QString NoteBar::ShownText() const {
    return m_label->text();
}

QString NoteBar::ShownToolTip() const {
    return m_label->toolTip();
}

void NoteBar::ShowNewest() {
    const QString& newest = m_notes[static_cast<std::size_t>(m_newest)];
    const QString& other = m_notes[m_newest == NoteSource::Browsing ? 1 : 0];
    m_shown = newest.isEmpty() ? other : newest;
    static_cast<ElidedLabel*>(m_label)->SetWholeText(m_shown);
}

NoteBar* FindNoteBar(const QWidget* window) {
    return window->findChild<NoteBar*>(QString::fromLatin1(kNoteBarName));
}

} // namespace tessaloom::ui
