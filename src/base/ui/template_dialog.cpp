#include "base/ui/template_dialog.h"

#include <QtGlobal>

namespace tessaloom::ui {

TemplateDialog::TemplateDialog(int templateId, QWidget* parent) : QDialog(parent) {
    const std::optional<DialogTemplate> dialogTemplate = LoadDialogTemplate(templateId);
    // The templates are compiled into the program: a missing one is a build fault.
    if (!dialogTemplate)
        qFatal("dialog template %d is missing from the program's resources", templateId);
    m_units = BuildDialog(this, *dialogTemplate);
}

void TemplateDialog::setVisible(bool visible) {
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
    picture->resize(pixmap.width() + 2 * frame, pixmap.height() + 2 * frame);
}

} // namespace tessaloom::ui
