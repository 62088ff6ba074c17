/*
 * Builds a QDialog from a numbered dialog template and keeps the list of placed controls that the
 * builder fills in. Resizing, tab-order restoring and per-control template sizes all read that
 * list. With Template placement, each resize passes the window's growth past the template's pixel
 * size to FollowSize; with Layouts placement, the window's own layouts place the controls.
 * OnInitDialog runs from setVisible the first time the dialog becomes visible.
 */
#include "base/ui/template_dialog.h"

#include <QResizeEvent>
#include <QtGlobal>

namespace tessaloom::ui {

TemplateDialog::TemplateDialog(int templateId, QWidget* parent, Placement placement)
    : QDialog(parent), m_placement(placement) {
    const std::optional<DialogTemplate> dialogTemplate = LoadDialogTemplate(templateId);
    // The templates are compiled into the program: a missing one is a build fault.
    if (!dialogTemplate)
        qFatal("dialog template %d is missing from the program's resources", templateId);
    m_units = BuildDialog(this, *dialogTemplate, &m_placed);
    m_templateSize =
        QSize(m_units.X(dialogTemplate->size.width()), m_units.Y(dialogTemplate->size.height()));
    // The layouts give the smallest size: all that their controls need.
    if (m_placement == Placement::Layouts)
        setMinimumSize(0, 0);
}

void TemplateDialog::resizeEvent(QResizeEvent* event) {
    if (m_placement == Placement::Template)
        FollowSize(m_placed, size() - m_templateSize);
    QDialog::resizeEvent(event);
}

void TemplateDialog::RestoreTabOrder() {
    QWidget* previous = nullptr;
    for (const PlacedControl& c : m_placed) {
        // Controls without a tab stop are skipped; each tab stop is chained after the one before
        // it, in template order.
        if (!c.tabStop)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, c.widget);
        previous = c.widget;
    }
}

QSize TemplateDialog::TemplateSizeOfControl(int id) const {
    for (const PlacedControl& c : m_placed)
        if (c.widget->property("ctrlId").toInt() == id)
            return c.rect.size();
    return {};
}

void TemplateDialog::setVisible(bool visible) {
    // The flag keeps OnInitDialog to one run, even when the dialog is hidden and shown again.
    if (visible && !m_initialized) {
        m_initialized = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

void SetPicture(QLabel* picture, const QPixmap& pixmap) {
    if (!picture)
        return;
    picture->setPixmap(pixmap);
    const int frame = picture->frameWidth();
    // The frame shows on both sides: a 32x32 pixmap in a label with a 1-pixel frame gives a 34x34
    // label.
    picture->resize(pixmap.width() + 2 * frame, pixmap.height() + 2 * frame);
}

} // namespace tessaloom::ui
